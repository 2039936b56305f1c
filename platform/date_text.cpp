// Dates made text by the toolkit.
#include <exempi/xmp.h>
#include <exempi/xmpconsts.h>

#include <mutex>

#include "platform/toolkit_internal.hpp"

namespace Kelmaran {

namespace {

XmpPtr dateDocument = nullptr;  // where dates become text; not a hold on the toolkit; under the state mutex

}  // namespace

void Toolkit::FreeDateDocument() noexcept {
  if (dateDocument != nullptr) xmp_free(dateDocument);
  dateDocument = nullptr;
}

void TXMPMeta::ConvertFromDate(const XMPDateTime& date, std::string* text) {
  using namespace Toolkit;
  CheckFault("ConvertFromDate");
  // The C interface has no date-to-text conversion: the toolkit's date
  // setter on a scratch document makes the text, which is read back. The
  // scratch document stays while the toolkit runs, each date replacing the
  // last; a conversion while nothing holds the toolkit starts it for itself
  // and ends it again.
  const XmpDateTime value{date.year,   date.month,  date.day,    date.hour,     date.minute,
                          date.second, date.tzSign, date.tzHour, date.tzMinute, date.nanoSecond};
  ToolkitString out;
  {
    std::lock_guard<std::mutex> lock(StateMutex());
    struct EndAfter {
      ~EndAfter() { EndIfUnheld(); }
    } endAfter;
    EnsureRunning();
    if (dateDocument == nullptr) dateDocument = xmp_new_empty();
    if (dateDocument == nullptr) ThrowToolkitError();
    Require(xmp_set_property_date(dateDocument, NS_XAP, "CreateDate", &value, 0));
    uint32_t options = 0;
    Require(xmp_get_property(dateDocument, NS_XAP, "CreateDate", out.get(), &options));
  }
  out.CopyTo(text);
}

}  // namespace Kelmaran
