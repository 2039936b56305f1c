#include "mapping/conversions.hpp"

#include <array>
#include <charconv>
#include <string_view>
#include <system_error>

#include "platform/host_utils.hpp"
#include "platform/xmp_toolkit.hpp"

namespace Kelmaran {

namespace {

// The codes a format word holds and those whose timecodes have a text, from
// the public list of formats.
#define KXMPMETA_TIMECODE_CODES(First, Last, FirstWithTime, LastWithTime) \
  constexpr std::uint32_t kLastCode = Last, kFirstWithTime = FirstWithTime, kLastWithTime = LastWithTime;
#include "kxmpmeta/timecode_formats.def"
static_assert(kLastCode == 0xFu, "a format word holds its code in its low 4 bits");

constexpr std::uint32_t FormatCode(std::uint32_t word) { return word & kLastCode; }

// Names by format code, from the public list of formats; codes without a
// row there have none.
constexpr auto kFormatNames = [] {
  std::array<std::string_view, kLastCode + 1> names{};
#define KXMPMETA_TIMECODE_FORMAT(Name, Code, Text, FramesPerSecond, DroppedFrames) names[Code] = Text;
#include "kxmpmeta/timecode_formats.def"
  return names;
}();

void AppendInteger(std::string& out, std::int32_t value) {
  char digits[12];
  const auto end = std::to_chars(digits, digits + sizeof digits, value).ptr;
  out.append(digits, end);
}

}  // namespace

std::string FormatTimecode(KMetaTimecode timecode) {
  const std::uint32_t code = FormatCode(static_cast<std::uint32_t>(timecode.format));
  if (code < kFirstWithTime || code > kLastWithTime) return std::string();
  // Four numbers of at most 11 characters and three colons; the text is
  // made in place and copied once (a usual "1:2:3:4" needs no allocation).
  char text[4 * 11 + 3];
  char* const end = text + sizeof text;
  char* at = std::to_chars(text, end, timecode.hours).ptr;
  *at++ = ':';
  at = std::to_chars(at, end, timecode.minutes).ptr;
  *at++ = ':';
  at = std::to_chars(at, end, timecode.seconds).ptr;
  *at++ = ':';
  at = std::to_chars(at, end, timecode.frames).ptr;
  return std::string(text, at);
}

std::string TimecodeFormatName(std::uint32_t word) { return std::string(kFormatNames[FormatCode(word)]); }

std::string FormatInteger(std::int32_t value) {
  std::string text;
  AppendInteger(text, value);
  return text;
}

std::string FormatDecimal(double value) {
  // printf's "%.03f" digits, but always with a full stop: snprintf would
  // follow the host's LC_NUMERIC and write "29,970" under many locales.
  // The longest text (-DBL_MAX) has 314 characters; nothing is cut.
  char text[320];
  const auto result = std::to_chars(text, text + sizeof text, value, std::chars_format::fixed, 3);
  if (result.ec != std::errc()) return std::string();
  return std::string(text, result.ptr);
}

std::int32_t CountChannels(const char16_t* description) {
  using StringUtils::KWIsEqual;
  if (description == nullptr) return 0;
  if (KWIsEqual(description, u"mono", 1)) return 1;
  if (KWIsEqual(description, u"stereo", 1)) return 2;
  if (KWIsEqual(description, u"unknown", 1)) return 0;
  std::int32_t words = 0;
  bool inWord = false;
  for (const char16_t* p = description; *p != 0; ++p) {
    const bool space = *p == u' ';
    if (!space && !inWord) ++words;
    inWord = !space;
  }
  return words;
}

std::string FormatDateTime(KMetaDate date) {
  XMPDateTime value;
  value.year = static_cast<std::int32_t>(date.date >> 16);
  value.month = static_cast<std::int32_t>((date.date >> 8) & 0xFFu);
  value.day = static_cast<std::int32_t>(date.date & 0xFFu);
  value.hour = static_cast<std::int32_t>(date.time & 0xFFu);
  value.minute = static_cast<std::int32_t>((date.time >> 8) & 0xFFu);
  value.second = static_cast<std::int32_t>((date.time >> 16) & 0xFFu);
  value.nanoSecond = static_cast<std::int32_t>(date.fraction & 0xFFFFu) * 10000;
  std::string text;
  TXMPMeta::ConvertFromDate(value, &text);
  return text;
}

}  // namespace Kelmaran
