// One value of each kind, enough for every item to write all it writes.
#pragma once

#include <cstdint>

#include "kxmpmeta/kxmpmeta.h"

namespace Kelmaran::Testing {

inline const KMetaTimecode kSampleTimecode{kMetaTimecode25, 0, 1, 2, 3, 4};
inline const KMetaDate kSampleDate{0, KMetaPackDate(2024, 5, 6), KMetaPackTime(7, 8, 9), 0};
inline const double kSampleDecimal = 25.0;
inline const std::int32_t kSampleIntegers[2] = {kMetaTimecode25, 480};  // a format code with a name, and a height
inline const KMetaMarker kSampleMarker{u"chapter", u"comment", u"type", 0, kSampleTimecode};
inline const KMetaCaptureTimecode kSampleCapture{0, u"comment", kSampleTimecode, kSampleTimecode};

/// A value of `kind` (one record for the lists, two integers, a text that is also a channel layout).
inline const void* SampleOf(ValueKind kind) {
  switch (kind) {
    case kMetaValueMarkers:
      return &kSampleMarker;
    case kMetaValueCaptureTimecodes:
      return &kSampleCapture;
    case kMetaValueTimecode:
      return &kSampleTimecode;
    case kMetaValueDate:
      return &kSampleDate;
    case kMetaValueDecimal:
      return &kSampleDecimal;
    case kMetaValueInteger:
      return kSampleIntegers;
    default:
      return u"stereo";
  }
}

}  // namespace Kelmaran::Testing
