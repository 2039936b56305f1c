#include "base/test_stop.hpp"

#include <signal.h>

#include <atomic>
#include <cstdlib>

namespace kxmpmeta::cli {

void StopHereForTests(std::string_view step) {
  // Once only: a run continued after the stop goes on to its end.
  static std::atomic<bool> stopped{false};
  const char* wanted = ::secure_getenv(kTestStopVariable);
  if (wanted == nullptr || step != wanted || stopped.exchange(true)) return;
  ::raise(SIGSTOP);
}

}  // namespace kxmpmeta::cli
