#include "base/test_stop.hpp"

#include <signal.h>
#include <sys/mman.h>

#include <atomic>
#include <cstdlib>
#include <new>

namespace kxmpmeta::cli {

namespace {

const char* WantedStep() { return ::secure_getenv(kTestStopVariable); }

// Once only: a run continued after the stop goes on to its end. Shared by the workers once the run shares it.
std::atomic<bool> ownStop{false};
std::atomic<bool>* stopped = &ownStop;
pid_t alsoStopped = 0;

}  // namespace

void StopHereForTests(std::string_view step) {
  const char* wanted = WantedStep();
  if (wanted == nullptr || step != wanted || stopped->exchange(true)) return;
  if (alsoStopped > 0) ::kill(alsoStopped, SIGSTOP);
  ::raise(SIGSTOP);
}

void ShareTestStopWithWorkers() {
  if (WantedStep() == nullptr || stopped != &ownStop) return;
  void* shared = ::mmap(nullptr, sizeof(std::atomic<bool>), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
  if (shared == MAP_FAILED) return;
  static_assert(std::atomic<bool>::is_always_lock_free, "the flag is shared between processes");
  stopped = new (shared) std::atomic<bool>(ownStop.load());
}

void StopRunWithWorker(pid_t run) { alsoStopped = run; }

}  // namespace kxmpmeta::cli
