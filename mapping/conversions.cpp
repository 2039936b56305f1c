#include "mapping/conversions.hpp"

#include <array>
#include <charconv>
#include <cstdio>
#include <string_view>
#include <system_error>

#include "platform/host_utils.hpp"
#include "platform/xmp_toolkit.hpp"

namespace Kelmaran {

namespace {

constexpr std::uint32_t FormatCode(std::uint32_t word) { return word & 0xFu; }

// Names by format code; codes 0, 1, 3, 4 and 15 have none.
constexpr std::array<std::string_view, 16> kFormatNames = {
    "",
    "",
    "Unknown",
    "",
    "",
    "24Timecode",
    "25Timecode",
    "2997DropTimecode",
    "2997NonDropTimecode",
    "30Timecode",
    "50Timecode",
    "5994DropTimecode",
    "5994NonDropTimecode",
    "60Timecode",
    "23976Timecode",
    "",
};

void AppendInteger(std::string& out, std::int32_t value) {
  char digits[12];
  const auto end = std::to_chars(digits, digits + sizeof digits, value).ptr;
  out.append(digits, end);
}

}  // namespace

std::string FormatTimecode(KMetaTimecode timecode) {
  std::string text;
  const std::uint32_t code = FormatCode(static_cast<std::uint32_t>(timecode.format));
  if (code >= 4 && code <= 14) {
    text.reserve(47);
    AppendInteger(text, timecode.hours);
    text.push_back(':');
    AppendInteger(text, timecode.minutes);
    text.push_back(':');
    AppendInteger(text, timecode.seconds);
    text.push_back(':');
    AppendInteger(text, timecode.frames);
  }
  return text;
}

std::string TimecodeFormatName(std::uint32_t word) { return std::string(kFormatNames[FormatCode(word)]); }

std::string FormatInteger(std::int32_t value) {
  std::string text;
  AppendInteger(text, value);
  return text;
}

std::string FormatDecimal(double value) {
  // The longest fixed-point text of a double with three decimals is about
  // 313 characters; snprintf tells the length, so nothing is cut.
  char small[64];
  const int length = std::snprintf(small, sizeof small, "%.03f", value);
  if (length < 0) return std::string();
  if (static_cast<std::size_t>(length) < sizeof small) return std::string(small, static_cast<std::size_t>(length));
  std::string text(static_cast<std::size_t>(length), '\0');
  std::snprintf(text.data(), text.size() + 1, "%.03f", value);
  return text;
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
