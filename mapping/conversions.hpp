// Text forms of the values a host hands over as numbers and records.
// Free functions without state.
#pragma once

#include <cstdint>
#include <string>

#include "kxmpmeta/kxmpmeta.h"

namespace Kelmaran {

/// "h:m:s:f" for the format codes with a time (4 to 14, low 4 bits of the format word), else empty.
std::string FormatTimecode(KMetaTimecode timecode);
/// Name of a timecode format code ("25Timecode"), empty for codes without a name.
std::string TimecodeFormatName(std::uint32_t word);
/// Decimal text as "%d" gives it.
std::string FormatInteger(std::int32_t value);
/// Fixed-point text with three decimals as "%.03f" gives it in the C locale, never truncated.
std::string FormatDecimal(double value);
/// 1 for "mono", 2 for "stereo", 0 for "unknown" (ASCII case-blind), else the number of space-separated words.
std::int32_t CountChannels(const char16_t* description);
/// The toolkit's XMP date text for a date record.
std::string FormatDateTime(KMetaDate date);

}  // namespace Kelmaran
