// The toolkit's process-wide start and end, and the documents that hold it.
#include <exempi/xmp.h>

#include <mutex>

#include "platform/toolkit_internal.hpp"

namespace Kelmaran {

namespace Toolkit {

namespace {

// The toolkit's start, end and namespace registry are process-wide and not
// safe to call from two threads at once. exempi counts nested starts, but
// ending it while a document lives crashes the next write to that document,
// and one end too many breaks every later start. So the adapter keeps its own
// count of the starts and documents it holds and ends the toolkit only when
// both are gone.
struct Holds {
  std::mutex mutex;
  unsigned starts = 0;
  unsigned documents = 0;
  bool running = false;
};

// At namespace scope, so asking for it costs nothing; std::mutex's
// constructor is constexpr, so it is ready before any caller.
Holds holds;

}  // namespace

std::mutex& StateMutex() { return holds.mutex; }

bool Running() { return holds.running; }

void EndIfUnheld() {
  if (holds.running && holds.starts == 0 && holds.documents == 0) {
    FreeDateDocument();
    xmp_terminate();
    holds.running = false;
    ForgetPrefixes();
  }
}

// A start that fails half-way (exempi answers false when memory runs out)
// still counts inside exempi with its tables half built, and every later
// start would report success over them; ending it at once makes the next
// start whole. The failure is thrown like any other toolkit failure.
void EnsureRunning() {
  if (!holds.running && !xmp_init()) {
    const int error = xmp_get_error();
    xmp_terminate();
    throw XMP_Error(error, kToolkitFailure);
  }
  holds.running = true;
}

void* AcquireDocument() {
  {
    std::lock_guard<std::mutex> lock(holds.mutex);
    EnsureRunning();
    ++holds.documents;
  }
  XmpPtr doc = nullptr;
  try {
    doc = xmp_new_empty();
    if (doc == nullptr) ThrowToolkitError();
  } catch (...) {
    // exempi answers null for its own failures but lets a failed allocation
    // of the document out as std::bad_alloc: either way the hold goes back.
    std::lock_guard<std::mutex> lock(holds.mutex);
    --holds.documents;
    EndIfUnheld();
    throw;
  }
  return doc;
}

void ReleaseDocument(void* handle) noexcept {
  xmp_free(Doc(handle));
  std::lock_guard<std::mutex> lock(holds.mutex);
  --holds.documents;
  EndIfUnheld();
}

}  // namespace Toolkit

bool InitializeToolkit(std::uint32_t, std::uint32_t) {
  Toolkit::CheckFault("InitializeToolkit");
  std::lock_guard<std::mutex> lock(Toolkit::holds.mutex);
  Toolkit::EnsureRunning();
  ++Toolkit::holds.starts;
  return true;
}

void TerminateToolkit() noexcept {
  std::lock_guard<std::mutex> lock(Toolkit::holds.mutex);
  if (Toolkit::holds.starts == 0) return;
  --Toolkit::holds.starts;
  Toolkit::EndIfUnheld();
}

ToolkitHolds CurrentToolkitHolds() {
  std::lock_guard<std::mutex> lock(Toolkit::holds.mutex);
  return {Toolkit::holds.starts, Toolkit::holds.documents, Toolkit::holds.running};
}

}  // namespace Kelmaran
