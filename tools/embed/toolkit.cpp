#include "embed/toolkit.hpp"

#include <mutex>
#include <stdexcept>

namespace kxmpmeta::cli {

void StartToolkit() {
  static std::once_flag once;
  static bool started = false;
  std::call_once(once, [] { started = xmp_init(); });
  if (!started) throw std::runtime_error("the XMP toolkit cannot start");
}

}  // namespace kxmpmeta::cli
