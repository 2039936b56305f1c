// The toolkit's process-wide start and end, and the holds that keep it up.
#include <exempi/xmp.h>

#include <atomic>
#include <cstdint>
#include <mutex>

#include "platform/toolkit_internal.hpp"

namespace Kelmaran {

namespace Toolkit {

namespace {

// exempi counts nested starts, but ending it while a document lives crashes
// the next write to that document, and one end too many breaks every later
// start. So the adapter counts the starts and documents it holds and ends
// the toolkit only when both are gone.
//
// Both counts share one atomic word, so that "nothing holds the toolkit" is
// one value. While the word is not zero, a hold is taken or given back by a
// compare-and-swap alone, and encodes on many threads never wait for each
// other here. The word leaves zero and reaches zero only under the mutex:
// the lock-free steps never start from zero and never produce it. So the
// thread that takes the word to zero is the only one that may end the
// toolkit, it does so before it leaves the mutex, and no thread can take a
// new hold meanwhile (it finds zero and waits for the mutex, then starts the
// toolkit again). Whoever holds a hold therefore uses a running toolkit, and
// the start's work is seen by every later holder through the word.
struct Holds {
  std::mutex mutex;                    // the start and end transitions
  std::atomic<std::uint64_t> word{0};  // starts in the high half, documents in the low half
  bool running = false;                // under the mutex
};

// At namespace scope, so asking for it costs nothing; its constructor is
// constexpr, so it is ready before any caller.
Holds holds;

/// Whether `word` holds one of `unit`'s kind to give back.
bool HasHold(std::uint64_t word, std::uint64_t unit) {
  return unit == kStartHold ? (word >> 32) != 0 : (word & 0xFFFFFFFFu) != 0;
}

/// Takes a hold without the mutex when one is already held by anyone.
bool TryAddHold(std::uint64_t unit) {
  std::uint64_t word = holds.word.load(std::memory_order_relaxed);
  while (word != 0)
    if (holds.word.compare_exchange_weak(word, word + unit, std::memory_order_acq_rel, std::memory_order_relaxed))
      return true;
  return false;
}

/// Caller holds the mutex. Ends the toolkit: the word has just reached zero.
void End() {
  FreeDateDocuments();
  xmp_terminate();
  holds.running = false;
  ForgetPrefixes();
}

}  // namespace

std::mutex& StateMutex() { return holds.mutex; }

bool Held() noexcept { return holds.word.load(std::memory_order_acquire) != 0; }

// A start that fails half-way (exempi answers false when memory runs out)
// still counts inside exempi with its tables half built, and every later
// start would report success over them; ending it at once makes the next
// start whole. The failure is thrown like any other toolkit failure.
void AddHold(std::uint64_t unit) {
  if (TryAddHold(unit)) return;
  std::lock_guard<std::mutex> lock(holds.mutex);
  if (!holds.running && !xmp_init()) {
    const int error = xmp_get_error();
    xmp_terminate();
    throw XMP_Error(error, kToolkitFailure);
  }
  holds.running = true;
  holds.word.fetch_add(unit, std::memory_order_acq_rel);
}

bool DropHold(std::uint64_t unit) noexcept {
  std::uint64_t word = holds.word.load(std::memory_order_relaxed);
  for (;;) {
    if (!HasHold(word, unit)) return false;
    if (word == unit) break;  // the last hold: whether the toolkit ends is decided under the mutex
    if (holds.word.compare_exchange_weak(word, word - unit, std::memory_order_acq_rel, std::memory_order_relaxed))
      return true;
  }
  std::lock_guard<std::mutex> lock(holds.mutex);
  word = holds.word.load(std::memory_order_relaxed);
  while (HasHold(word, unit))
    if (holds.word.compare_exchange_weak(word, word - unit, std::memory_order_acq_rel, std::memory_order_relaxed)) {
      if (word == unit) End();
      return true;
    }
  return false;
}

void* AcquireDocument() {
  AddHold(kDocumentHold);
  XmpPtr doc = nullptr;
  try {
    doc = xmp_new_empty();
    if (doc == nullptr) ThrowToolkitError();
  } catch (...) {
    // exempi answers null for its own failures but lets a failed allocation
    // of the document out as std::bad_alloc: either way the hold goes back.
    DropHold(kDocumentHold);
    throw;
  }
  return doc;
}

void ReleaseDocument(void* handle) noexcept {
  xmp_free(Doc(handle));
  DropHold(kDocumentHold);
}

}  // namespace Toolkit

bool InitializeToolkit(std::uint32_t, std::uint32_t) {
  Toolkit::CheckFault("InitializeToolkit");
  Toolkit::AddHold(Toolkit::kStartHold);
  return true;
}

void TerminateToolkit() noexcept { Toolkit::DropHold(Toolkit::kStartHold); }

ToolkitHolds CurrentToolkitHolds() {
  std::lock_guard<std::mutex> lock(Toolkit::holds.mutex);
  const std::uint64_t word = Toolkit::holds.word.load();
  return {static_cast<unsigned>(word >> 32), static_cast<unsigned>(word & 0xFFFFFFFFu), Toolkit::holds.running};
}

}  // namespace Kelmaran
