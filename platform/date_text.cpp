// Dates made text by the toolkit.
#include <exempi/xmp.h>
#include <exempi/xmpconsts.h>

#include <mutex>

#include "platform/toolkit_internal.hpp"

namespace Kelmaran {

namespace {

// The C interface has no date-to-text conversion: the toolkit's date setter
// on a scratch document makes the text, which is read back. Each thread has
// a scratch document of its own, so conversions on many threads do not wait
// for each other; it is made on the thread's first conversion while the
// toolkit runs and kept, each date replacing the last. The toolkit must not
// end with documents alive, so every scratch document is also on one list,
// through which the end of the toolkit frees them all (their threads hold
// nothing then, so none is in use); a thread that ends first frees its own.
// The list and the links change only under the state mutex; a thread reads
// its own document without it while it holds the toolkit.
struct DateScratch {
  XmpPtr document = nullptr;  // null until made, and again once freed
  DateScratch* next = nullptr;
  DateScratch* previous = nullptr;
  ~DateScratch();
};

DateScratch* scratchList = nullptr;  // under the state mutex

thread_local DateScratch threadScratch;

// Caller holds the state mutex.
void Unlink(DateScratch& scratch) {
  (scratch.previous != nullptr ? scratch.previous->next : scratchList) = scratch.next;
  if (scratch.next != nullptr) scratch.next->previous = scratch.previous;
  scratch.next = scratch.previous = nullptr;
}

DateScratch::~DateScratch() {
  std::lock_guard<std::mutex> lock(Toolkit::StateMutex());
  if (document == nullptr) return;
  xmp_free(document);  // on the list, so the toolkit still runs
  document = nullptr;
  Unlink(*this);
}

/// The calling thread's scratch document, made if needed. Caller holds the toolkit.
XmpPtr ScratchDocument() {
  DateScratch& scratch = threadScratch;
  if (scratch.document == nullptr) {
    XmpPtr document = xmp_new_empty();
    if (document == nullptr) Toolkit::ThrowToolkitError();
    std::lock_guard<std::mutex> lock(Toolkit::StateMutex());
    scratch.document = document;
    scratch.next = scratchList;
    if (scratchList != nullptr) scratchList->previous = &scratch;
    scratchList = &scratch;
  }
  return scratch.document;
}

}  // namespace

void Toolkit::FreeDateDocuments() noexcept {
  while (scratchList != nullptr) {
    DateScratch& scratch = *scratchList;
    xmp_free(scratch.document);
    scratch.document = nullptr;
    Unlink(scratch);
  }
}

void TXMPMeta::ConvertFromDate(const XMPDateTime& date, std::string* text) {
  using namespace Toolkit;
  CheckFault("ConvertFromDate");
  const XmpDateTime value{date.year,   date.month,  date.day,    date.hour,     date.minute,
                          date.second, date.tzSign, date.tzHour, date.tzMinute, date.nanoSecond};
  ToolkitString out;
  // Held like a document while the conversion runs: a conversion while
  // nothing else holds the toolkit starts it for itself and ends it again.
  AddHold(kDocumentHold);
  struct DropAfter {
    ~DropAfter() { DropHold(kDocumentHold); }
  } dropAfter;
  const XmpPtr scratch = ScratchDocument();
  Require(xmp_set_property_date(scratch, NS_XAP, "CreateDate", &value, 0));
  uint32_t options = 0;
  Require(xmp_get_property(scratch, NS_XAP, "CreateDate", out.get(), &options));
  out.CopyTo(text);
}

}  // namespace Kelmaran
