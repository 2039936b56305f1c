// The text forms of timecodes, format codes, integers, decimals, dates and
// channel layouts, each checked alone at its edges.
#include "mapping/conversions.hpp"

#include <gtest/gtest.h>

#include <clocale>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <limits>
#include <random>
#include <string>

#include "platform/xmp_toolkit.hpp"

using namespace Kelmaran;

namespace {

/// What each format code gives: its name, and whether a timecode of that code has text.
struct FormatCode {
  // Low four bits of the format word; the tests add higher bits themselves.
  std::uint32_t code;
  const char* name;
  // Separate from the name because the two differ: code 4 has timecode text but no name, and code
  // 2 has a name but no timecode text.
  bool hasTimecodeText;
};

// Lists all sixteen values of the low four bits, so codes without a name or text are checked as
// well.
constexpr FormatCode kFormatCodes[] = {
    {0, "", false},
    {1, "", false},
    {2, "Unknown", false},
    {3, "", false},
    {4, "", true},
    {5, "24Timecode", true},
    {6, "25Timecode", true},
    {7, "2997DropTimecode", true},
    {8, "2997NonDropTimecode", true},
    {9, "30Timecode", true},
    {10, "50Timecode", true},
    {11, "5994DropTimecode", true},
    {12, "5994NonDropTimecode", true},
    {13, "60Timecode", true},
    {14, "23976Timecode", true},
    {15, "", false},
};

// Bits above the low four that must not change the code.
constexpr std::uint32_t kHighBits[] = {0x0u, 0x10u, 0x20u, 0xF0u, 0x12340u, 0x80000000u, 0xFFFFFFF0u};

KMetaTimecode Timecode(std::uint32_t format, std::int32_t h, std::int32_t m, std::int32_t s, std::int32_t f) {
  return {static_cast<std::int32_t>(format), 0, h, m, s, f};
}

/// The toolkit's own text for a date record, to compare FormatDateTime's field mapping against.
std::string ToolkitDate(const XMPDateTime& date) {
  std::string text;
  TXMPMeta::ConvertFromDate(date, &text);
  return text;
}

// The last argument is in nanoseconds, while a KMetaDate fraction counts steps of ten
// microseconds: a fraction of 5 is expected here as 50000.
XMPDateTime Date(int year, int month, int day, int hour, int minute, int second, int nanoSecond) {
  XMPDateTime date;
  date.year = year;
  date.month = month;
  date.day = day;
  date.hour = hour;
  date.minute = minute;
  date.second = second;
  date.nanoSecond = nanoSecond;
  return date;
}

std::string Printf(double value) {
  // The largest double needs a sign, 309 digits, a point, three decimals and the terminator, 315
  // characters in all, so the reference text is never cut.
  char text[400];
  std::snprintf(text, sizeof text, "%.03f", value);
  return text;
}

/// Switches LC_ALL for one scope; `active` says whether the locale exists here.
class ScopedLocale {
 public:
  // A null name only queries the current locale. The result is copied into a string before the
  // switch, because a later setlocale call may overwrite the text it points to.
  explicit ScopedLocale(const char* name) : old_(std::setlocale(LC_ALL, nullptr)) {
    // setlocale returns null and changes nothing when the locale cannot be set.
    active_ = std::setlocale(LC_ALL, name) != nullptr;
  }
  // Runs on a skip or a failed assertion too, so later tests do not inherit the locale.
  ~ScopedLocale() { std::setlocale(LC_ALL, old_.c_str()); }
  ScopedLocale(const ScopedLocale&) = delete;
  ScopedLocale& operator=(const ScopedLocale&) = delete;
  bool active() const { return active_; }

 private:
  std::string old_;
  bool active_;
};

}  // namespace

TEST(FormatTimecode, writesTheFourNumbersOnlyForCodesFourToFourteenWhateverTheHighBits) {
  for (const FormatCode& c : kFormatCodes)
    for (std::uint32_t high : kHighBits)
      EXPECT_EQ(FormatTimecode(Timecode(c.code | high, 1, 2, 3, 4)), c.hasTimecodeText ? "1:2:3:4" : "")
          << "format word 0x" << std::hex << (c.code | high);
}

TEST(FormatTimecode, printsTheNumbersAsTheyAreWithoutPaddingOrRangeChecks) {
  struct Case {
    KMetaTimecode timecode;
    const char* text;
  };
  // Minutes of 61 and a frame of -3 must come out as given. The last case is the longest possible
  // text: 11 + 10 + 11 + 10 characters and three colons make 45.
  const Case cases[] = {
      {Timecode(12, 10, 0, 59, 29), "10:0:59:29"},
      {Timecode(12, -1, 0, 59, 29), "-1:0:59:29"},
      {Timecode(7, 0, 0, 0, 0), "0:0:0:0"},
      {Timecode(11, 25, 61, 99, -3), "25:61:99:-3"},
      {Timecode(4, INT32_MIN, INT32_MAX, INT32_MIN, INT32_MAX), "-2147483648:2147483647:-2147483648:2147483647"},
  };
  for (const Case& c : cases) EXPECT_EQ(FormatTimecode(c.timecode), c.text);
}

TEST(FormatTimecode, neverReadsTheSecondWord) {
  for (std::int32_t unused : {0, 1, -1, INT32_MIN, 0x12345678}) {
    // Format 6 has timecode text and the other fields stay fixed, so a different result could come
    // only from the second word.
    const KMetaTimecode timecode{6, unused, 1, 2, 3, 4};
    EXPECT_EQ(FormatTimecode(timecode), "1:2:3:4");
  }
}

TEST(TimecodeFormatName, namesCodesTwoAndFiveToFourteenByTheirLowFourBits) {
  for (const FormatCode& c : kFormatCodes)
    for (std::uint32_t high : kHighBits)
      EXPECT_EQ(TimecodeFormatName(c.code | high), c.name) << "word 0x" << std::hex << (c.code | high);
  // 0x1E ends in 14 and 0x15 in 5, while the low bits of 0xFFFFFFF0 are 0, a code without a name.
  EXPECT_EQ(TimecodeFormatName(0x1E), "23976Timecode");
  EXPECT_EQ(TimecodeFormatName(0x15), "24Timecode");
  EXPECT_EQ(TimecodeFormatName(0xFFFFFFF0u), "");
}

TEST(FormatInteger, givesSignedDecimalTextAcrossTheWholeRange) {
  struct Case {
    std::int32_t value;
    const char* text;
  };
  // INT32_MIN has no positive counterpart in 32 bits, so a conversion that negates first would
  // fail on it.
  const Case cases[] = {
      {0, "0"}, {-5, "-5"}, {7, "7"}, {1000000, "1000000"}, {INT32_MAX, "2147483647"}, {INT32_MIN, "-2147483648"},
  };
  for (const Case& c : cases) EXPECT_EQ(FormatInteger(c.value), c.text);
}

TEST(FormatDecimal, roundsToThreeDecimalsInFixedPoint) {
  struct Case {
    double value;
    const char* text;
  };
  // A negative value that rounds to zero keeps its sign. In the last case neighbouring doubles are
  // 16 apart, so the literal is already stored as 123456789012345680 before any formatting.
  const Case cases[] = {
      {29.97, "29.970"},
      {23.976023976, "23.976"},
      {0.0, "0.000"},
      {-0.5, "-0.500"},
      {1000000000.0, "1000000000.000"},
      {0.0004, "0.000"},
      {0.0006, "0.001"},
      {59.9405, "59.941"},  // just above the midpoint in binary
      {1.0005, "1.000"},    // just below it
      {0.0625, "0.062"},    // an exact midpoint rounds to even, as printf does
      {-0.0004, "-0.000"},
      {1e-300, "0.000"},
      {123456789012345678.0, "123456789012345680.000"},
  };
  for (const Case& c : cases) EXPECT_EQ(FormatDecimal(c.value), c.text) << c.value;
}

TEST(FormatDecimal, neverTruncatesAVeryLargeMagnitude) {
  for (double value : {1e250, -1e300, std::numeric_limits<double>::max(), -std::numeric_limits<double>::max()}) {
    const std::string text = FormatDecimal(value);
    EXPECT_EQ(text, Printf(value));
    // The smallest magnitude here, 1e250, has 251 digits before its point, so a text cut to a
    // short buffer would fail.
    EXPECT_GT(text.size(), 250u);
    EXPECT_EQ(text.find_first_not_of("-0123456789"), text.size() - 4) << "only digits before the point";
    EXPECT_EQ(text.substr(text.size() - 4), ".000");
  }
}

TEST(FormatDecimal, givesInfinitiesAndNotANumberAsPrintfDoes) {
  EXPECT_EQ(FormatDecimal(std::numeric_limits<double>::infinity()), "inf");
  EXPECT_EQ(FormatDecimal(-std::numeric_limits<double>::infinity()), "-inf");
  EXPECT_EQ(FormatDecimal(std::numeric_limits<double>::quiet_NaN()), "nan");
}

TEST(FormatDecimal, agreesWithPrintfOnManyValues) {
  // The fixed seed gives the same values on each run, so a failure can be repeated.
  std::mt19937_64 random(20240611);
  for (int i = 0; i < 20000; ++i) {
    // Uniform bit patterns cover every exponent; scaled integers cover the frame rates hosts pass.
    const std::uint64_t bits = random();
    double value;
    if (i % 2 == 0) {
      std::memcpy(&value, &bits, sizeof value);
      // The text printf gives for a NaN may depend on its sign and payload; the test above covers
      // the plain one.
      if (std::isnan(value)) continue;
    } else {
      // The cast to signed comes before the subtraction, which would otherwise wrap for remainders
      // below 1000000. The results lie between about -122.07 and 122.07 and include exact ties:
      // 512 / 8192 is 0.0625.
      value = static_cast<double>(static_cast<std::int64_t>(bits % 2000000) - 1000000) / 8192.0;
    }
    // Stops at the first mismatch instead of reporting thousands.
    ASSERT_EQ(FormatDecimal(value), Printf(value)) << std::hexfloat << value;
  }
}

TEST(FormatDecimal, writesAFullStopWhateverTheHostsLocale) {
  // Hosts often switch to the user's locale; the XMP Real type has a full stop.
  ScopedLocale locale("de_DE.UTF-8");
  if (!locale.active()) GTEST_SKIP() << "the de_DE.UTF-8 locale is not installed here";
  // Proves that the switch reaches printf; without that the checks below would pass even for code
  // that follows the locale.
  ASSERT_EQ(Printf(1.5), "1,500") << "the locale has a decimal comma";
  EXPECT_EQ(FormatDecimal(29.97), "29.970");
  EXPECT_EQ(FormatDecimal(-1234567.0625), "-1234567.062");
}

TEST(CountChannels, knowsThreeLayoutNamesAndCountsWordsOtherwise) {
  struct Case {
    const char16_t* text;
    std::int32_t channels;
  };
  // The names match in any letter case but only as the whole text: "unknown" gives 0, yet "unknown
  // x" counts two words. Only the space separates words, so a tab or a no-break space leaves one
  // word, and runs of spaces add none.
  const Case cases[] = {
      {u"mono", 1},          {u"stereo", 2},    {u"unknown", 0},
      {u"Mono", 1},          {u"STEREO", 2},    {u"UnKnOwN", 0},
      {u"  L   R  ", 2},     {u"L R", 2},       {u"L R C LFE Ls Rs", 6},
      {u"5.1", 1},           {u"", 0},          {u"    ", 0},
      {u"L\tR", 1},          {u"L\u00A0R", 1},  {u"mono ", 1},  // not the name: one word
      {u"stereo stereo", 2}, {u"unknown x", 2}, {u"\u00E9t\u00E9 \U0001F600", 2},
  };
  for (const Case& c : cases) EXPECT_EQ(CountChannels(c.text), c.channels);
  EXPECT_EQ(CountChannels(nullptr), 0);
}

TEST(FormatDateTime, unpacksEachFieldFromItsBitsAndHandsItToTheToolkit) {
  // 0x07D7 is 2007, 0x0C is 12 and 0x1F is 31. The time word holds its seconds highest: 0x3B is
  // 59, 0x1E is 30 and 0x17 is 23. Five steps of ten microseconds make 50000 nanoseconds.
  const KMetaDate date{0, 0x07D70C1Fu, 0x003B1E17u, 5};
  const std::string text = FormatDateTime(date);
  EXPECT_EQ(text, ToolkitDate(Date(2007, 12, 31, 23, 30, 59, 50000)));
  // The literal text pins the result itself, which a comparison with the toolkit's own output
  // alone would not.
  EXPECT_EQ(text, "2007-12-31T23:30:59.00005");
}

TEST(FormatDateTime, ignoresTheUnusedWordAndHighBits) {
  const std::string plain = FormatDateTime({0, 0x07D70C1Fu, 0x003B1E17u, 5});
  struct Case {
    std::uint32_t word0, timeHighByte, fractionHighHalf;
  };
  // The first three cases set one unused part each, and the last sets bits in all three together.
  const Case cases[] = {
      {0xFFFFFFFFu, 0, 0}, {0, 0xFF000000u, 0}, {0, 0, 0xFFFF0000u}, {0x12345678u, 0x80000000u, 0x00010000u}};
  for (const Case& c : cases) {
    const KMetaDate date{c.word0, 0x07D70C1Fu, 0x003B1E17u | c.timeHighByte, 5u | c.fractionHighHalf};
    EXPECT_EQ(FormatDateTime(date), plain) << std::hex << c.word0 << " " << c.timeHighByte << " " << c.fractionHighHalf;
  }
}

TEST(FormatDateTime, readsTheYearUnsignedAndTheFractionInStepsOfTenMicroseconds) {
  // A year read as a signed 16-bit number would be -1 here. The largest fraction, 65535 steps of
  // 10000 nanoseconds, is 655350000 and stays below one second.
  EXPECT_EQ(FormatDateTime({0, KMetaPackDate(65535, 1, 2), KMetaPackTime(3, 4, 5), 0xFFFFu}),
            ToolkitDate(Date(65535, 1, 2, 3, 4, 5, 655350000)));
  EXPECT_EQ(FormatDateTime({0, KMetaPackDate(2024, 2, 29), KMetaPackTime(12, 0, 0), 1}),
            ToolkitDate(Date(2024, 2, 29, 12, 0, 0, 10000)));
}

TEST(FormatDateTime, passesOutOfRangeFieldsToTheToolkitUnchanged) {
  // The expected text is built from the same out-of-range fields, so this checks that they are
  // passed on unclamped, whatever text the toolkit makes of them.
  EXPECT_EQ(FormatDateTime({0, KMetaPackDate(2024, 13, 40), KMetaPackTime(24, 61, 61), 0}),
            ToolkitDate(Date(2024, 13, 40, 24, 61, 61, 0)));
}
