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

std::vector<std::string> PropertyNodes(const Xmp& xmp, const char* schema, const char* path) {
  std::vector<std::string> nodes;
  XmpIterator it(xmp_iterator_new(xmp.get(), schema, path, XMP_ITER_PROPERTIES));
  XmpText nodeSchema = NewText(), nodePath = NewText(), value = NewText();
  uint32_t options = 0;
  while (it && xmp_iterator_next(it.get(), nodeSchema.get(), nodePath.get(), value.get(), &options))
    nodes.push_back(TextOf(nodeSchema) + '\n' + TextOf(nodePath) + '\n' + TextOf(value) + '\n' +
                    std::to_string(options));
  return nodes;
}

}  // namespace kxmpmeta::cli
