// Large and extreme values through the whole path: SetMetadata, the packet
// getters, and the packet parsed again by the toolkit.
#include <exempi/xmp.h>
#include <gtest/gtest.h>

#include <cfloat>
#include <climits>
#include <cmath>
#include <cstdio>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "mapping/namespaces.hpp"
#include "platform/xmp_toolkit.hpp"
#include "robustness/full_encode.hpp"
#include "support/encode.hpp"
#include "support/packets.hpp"

using namespace Kelmaran;
using namespace Kelmaran::Robustness;
using Kelmaran::Testing::Encode;
using Kelmaran::Testing::ParsedPacket;
using Kelmaran::Testing::ToUtf8;

namespace {

class OpenEncode : public testing::Test {
 protected:
  MetaResult Set(MetadataId id, ValueKind kind, const void* value, std::uint32_t count = 1) {
    return object_->SetMetadata(id, kind, value, count);
  }

  // The checks in here do not stop the test: after a failed getter the empty text is still parsed
  // and the result is never null, which is why callers dereference it without looking.
  std::unique_ptr<ParsedPacket> Parse(MetaResult (IKXMPMetadata::*getter)(char16_t*, std::uint32_t*)) {
    std::u16string packet;
    EXPECT_EQ(FetchPacket(*object_, getter, packet), kMetaOK);
    auto parsed = std::make_unique<ParsedPacket>(ToUtf8(packet));
    EXPECT_TRUE(parsed->ok());
    return parsed;
  }
  std::unique_ptr<ParsedPacket> File() { return Parse(&IKXMPMetadata::GetFileXMP); }
  std::unique_ptr<ParsedPacket> Video() { return Parse(&IKXMPMetadata::GetVideoXMP); }
  std::unique_ptr<ParsedPacket> Audio() { return Parse(&IKXMPMetadata::GetAudioXMP); }

  Encode encode_;
  // Must stay below encode_, because members are initialized in the order of declaration and this
  // one asks encode_ for its pointer.
  IKXMPMetadata* object_ = encode_.get();
};

// An empty name gives just the prefix and its colon, which the marker test uses to match the start
// of a field name.
std::string Path(Ns ns, const std::string& name) { return NamespacePrefix(NamespaceUri(ns)) + ":" + name; }

std::optional<std::string> Read(const ParsedPacket& packet, Ns ns, const std::string& name) {
  return packet.Get(NamespaceUri(ns), Path(ns, name));
}

TEST_F(OpenEncode, takesATenMegabyteTitleAndHandsItBackWhole) {
  // Mostly ASCII, with two-byte and four-byte characters spread through it.
  constexpr std::size_t kBytes = 10u << 20;
  // The UTF-16 input and the expected UTF-8 are built side by side, so the comparison does not
  // lean on a converter. The last character can take utf8 at most three bytes past kBytes, within
  // the eight spare bytes reserved.
  std::u16string title;
  std::string utf8;
  title.reserve(kBytes);
  utf8.reserve(kBytes + 8);
  while (utf8.size() < kBytes) {
    const std::size_t i = title.size();
    // This test has to come before the one for 64: 1023 is 15 * 64 + 63, so both hold there and
    // the four-byte character would otherwise never be added. It takes two UTF-16 units, so i
    // moves on by two.
    if (i % 1024 == 1023) {
      title += u"\U0001F3AC";
      utf8 += "\xF0\x9F\x8E\xAC";
    } else if (i % 64 == 63) {
      title += u'\u00e9';
      utf8 += "\xC3\xA9";
    } else {
      title += static_cast<char16_t>(u'a' + i % 26);
      utf8 += static_cast<char>('a' + i % 26);
    }
  }
  ASSERT_EQ(Set(kMetaIdTitle, kMetaValueText, title.c_str()), kMetaOK);

  std::uint32_t size = 0;
  ASSERT_EQ(object_->GetFileXMP(nullptr, &size), kMetaOK);
  EXPECT_GT(size, kBytes);
  EXPECT_EQ(File()->Get(NamespaceUri(Ns::DublinCore), "dc:title[1]"), utf8);
}

TEST_F(OpenEncode, writesAndCountsAHundredThousandMarkersOfOneCall) {
  constexpr int kMarkers = 100000;
  std::vector<std::u16string> comments;
  std::vector<KMetaMarker> markers;
  // The markers keep pointers into these strings. Without the reservation a growing vector would
  // move them, and text stored inside a string object would leave its marker with a dangling
  // pointer.
  comments.reserve(kMarkers);
  for (int i = 0; i < kMarkers; ++i) {
    const std::string text = "marker " + std::to_string(i);
    comments.emplace_back(text.begin(), text.end());
    // The time is i counted in frames at 25 a second, so 1500 frames make a minute and 90000 an
    // hour. The last marker, 99999, gets 1:6:39:24.
    markers.push_back({nullptr,
                       comments.back().c_str(),
                       nullptr,
                       0,
                       {kMetaTimecode25, 0, i / 90000, i / 1500 % 60, i / 25 % 60, i % 25}});
  }
  ASSERT_EQ(Set(kMetaIdMarkers, kMetaValueMarkers, markers.data(), kMarkers), kMetaOK);

  const auto video = Video();
  EXPECT_EQ(Read(*video, Ns::Marker, "NMarkers"), std::to_string(kMarkers));
  // Every item, read from the parsed packet: its index, its time, its comment.
  const std::string item = Path(Ns::Marker, "MarkerInfo") + "[";
  // Closes the index and opens the field name. A leaf is the item text, a number, this text and
  // then a name such as "comment", so the number and the name can be cut out by position.
  const std::string field = "]/" + Path(Ns::Marker, "");
  int comment = 0, index = 0, time = 0, other = 0;
  for (const auto& [path, value] : video->Leaves()) {
    if (path.compare(0, item.size(), item) != 0) continue;
    const std::size_t close = path.find(field);
    ASSERT_NE(close, std::string::npos) << path;
    // Array items in XMP count from 1 and the vector from 0, so item 7 belongs to markers[6].
    const int n = std::stoi(path.substr(item.size(), close - item.size())) - 1;
    const std::string name = path.substr(close + field.size());
    const KMetaTimecode& t = markers[n].time;
    if (name == "comment") {
      ++comment;
      EXPECT_EQ(value, "marker " + std::to_string(n));
    } else if (name == "index") {
      ++index;
      EXPECT_EQ(value, std::to_string(n));
    } else if (name == "time") {
      ++time;
      EXPECT_EQ(value, std::to_string(t.hours) + ":" + std::to_string(t.minutes) + ":" + std::to_string(t.seconds) +
                           ":" + std::to_string(t.frames));
    } else {
      // The first and third texts of each marker are null and must leave no field behind; anything
      // written for them is counted here.
      ++other;
    }
    // One bad marker ends the loop, since a common fault would otherwise print up to a hundred
    // thousand reports. The totals below then fail as well.
    if (HasFailure()) break;
  }
  EXPECT_EQ(comment, kMarkers);
  EXPECT_EQ(index, kMarkers);
  EXPECT_EQ(time, kMarkers);
  EXPECT_EQ(other, 0);
}

TEST_F(OpenEncode, writesIntegersAtTheEndsOfTheirRangeInFull) {
  const struct {
    MetadataId id;
    Ns ns;
    const char* name;
    bool video;
  } rows[] = {{kMetaIdVideoBitrate, Ns::DynVideo, "Bitrate", true},
              {kMetaIdAudioSampleSize, Ns::DynAudio, "SampleSize", false},
              {kMetaIdAudioBitrate, Ns::DynAudio, "Bitrate", false},
              {kMetaIdAudioSampleRate, Ns::DynAudio, "SampleRate", false}};
  // All four rounds use the same documents without a new BeginMetadata, so each value must also
  // replace the one from the round before.
  for (const std::int32_t value : {INT_MIN, INT_MAX, -1, 0}) {
    for (const auto& row : rows) ASSERT_EQ(Set(row.id, kMetaValueInteger, &value), kMetaOK) << row.id;
    // The height is the opposite end of the range: INT_MIN is paired with INT_MAX, and the other
    // values with INT_MIN. Width and height therefore always differ, and a swap would show.
    const std::int32_t frameSize[2] = {value, value == INT_MIN ? INT_MAX : INT_MIN};
    ASSERT_EQ(Set(kMetaIdFrameSize, kMetaValueInteger, frameSize, 2), kMetaOK);
    // The second field also takes the extreme value but has no place in the expected text, which
    // holds only hours, minutes, seconds and frames.
    const KMetaTimecode duration{kMetaTimecode25, value, value, INT_MAX, INT_MIN, value};
    ASSERT_EQ(Set(kMetaIdDuration, kMetaValueTimecode, &duration), kMetaOK);

    const auto video = Video(), audio = Audio(), file = File();
    for (const auto& row : rows)
      EXPECT_EQ(Read(row.video ? *video : *audio, row.ns, row.name), std::to_string(value)) << row.id;
    EXPECT_EQ(Read(*video, Ns::Dimensions, "Width"), std::to_string(frameSize[0]));
    EXPECT_EQ(Read(*video, Ns::Dimensions, "Height"), std::to_string(frameSize[1]));
    EXPECT_EQ(Read(*file, Ns::Dyn, "Duration"),
              std::to_string(value) + ":2147483647:-2147483648:" + std::to_string(value));
  }
}

TEST_F(OpenEncode, writesEveryDecimalAsPrintfsThreeDecimalsWouldGiveIt) {
  for (const double value :
       {std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity(),
        -std::numeric_limits<double>::infinity(), 1e300, -1e300, DBL_MAX, DBL_TRUE_MIN, -0.0, 0.0005, 2.0005, 29.97}) {
    // The longest text is that of DBL_MAX: 309 digits, the point and three decimals, 313
    // characters and a terminator. The signs count too, so -0.0 has to come out as "-0.000", while
    // 0.0005 rounds up to "0.001".
    char expected[400];
    std::snprintf(expected, sizeof expected, "%.3f", value);
    ASSERT_EQ(Set(kMetaIdFrameRate, kMetaValueDecimal, &value), kMetaOK) << expected;
    EXPECT_EQ(Read(*Video(), Ns::DynVideo, "NaturalRate"), expected);
  }
}

// What the toolkit itself writes for a date: the text, or nothing when it refuses the date.
std::optional<std::string> ToolkitDateText(const XmpDateTime& date) {
  // The date goes into an empty document and is read back as text. The property name differs from
  // the one under test, which does not matter because only the text is compared. The characters
  // belong to the toolkit's string, so they are copied into text before that string is freed.
  XmpPtr scratch = xmp_new_empty();
  std::optional<std::string> text;
  if (xmp_set_property_date(scratch, NamespaceUri(Ns::Basic), "CreateDate", &date, 0)) {
    XmpStringPtr value = xmp_string_new();
    std::uint32_t options = 0;
    if (xmp_get_property(scratch, NamespaceUri(Ns::Basic), "CreateDate", value, &options))
      text = xmp_string_cstr(value);
    xmp_string_free(value);
  }
  xmp_free(scratch);
  return text;
}

TEST_F(OpenEncode, writesDatesAtTheTopOfEveryFieldAsTheToolkitDoes) {
  const struct {
    std::uint32_t year, month, day, hour, minute, second, fraction;
  } dates[] = {
      {65535, 12, 31, 23, 59, 59, 65535},       // the largest year and fraction
      {65535, 255, 255, 255, 255, 255, 65535},  // every field at the top of its bits
      {0, 0, 0, 0, 0, 0, 0},
      {2024, 2, 29, 0, 0, 0, 1},
  };
  for (const auto& d : dates) {
    // The first word and the upper half of the fraction are filled with ones, while the expected
    // date is built without them, so the test fails if either is read as part of the date.
    const KMetaDate date{0xFFFFFFFFu, KMetaPackDate(d.year, d.month, d.day), KMetaPackTime(d.hour, d.minute, d.second),
                         d.fraction | 0xFFFF0000u};
    // The three zeros are the time zone. The last field is in nanoseconds and one unit of the
    // fraction is 10000 of them, so 65535 becomes 655350000, which still fits 32 bits.
    const XmpDateTime same{static_cast<std::int32_t>(d.year),
                           static_cast<std::int32_t>(d.month),
                           static_cast<std::int32_t>(d.day),
                           static_cast<std::int32_t>(d.hour),
                           static_cast<std::int32_t>(d.minute),
                           static_cast<std::int32_t>(d.second),
                           0,
                           0,
                           0,
                           static_cast<std::int32_t>(d.fraction) * 10000};
    const std::optional<std::string> expected = ToolkitDateText(same);
    SCOPED_TRACE(expected.value_or("refused by the toolkit"));
    ASSERT_EQ(object_->BeginMetadata(), kMetaOK);  // fresh documents: a refused date leaves no property
    // A date that the toolkit refuses has no expected text. SetMetadata must then answer
    // kMetaErrException, and the property must be absent, which the comparison with an empty
    // optional checks.
    EXPECT_EQ(Set(kMetaIdModifyDate, kMetaValueDate, &date), expected ? kMetaOK : kMetaErrException);
    EXPECT_EQ(Read(*File(), Ns::Basic, "ModifyDate"), expected);
  }
}

TEST_F(OpenEncode, namesEachOfTheSixteenFormatCodesAndWritesTimecodesOnlyForFourToFourteen) {
  // Indexed by the code. An empty name still requires the property to be there with empty text,
  // since an absent one does not compare equal to "". Code 4 has no name although its timecodes
  // are written.
  const char* const names[16] = {"",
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
                                 ""};
  for (std::int32_t code = 0; code < 16; ++code) {
    // The high bits of the word are not read.
    for (const std::int32_t word : {code, static_cast<std::int32_t>(0xABCDEF0u) | code, INT_MIN | code}) {
      SCOPED_TRACE("format word " + std::to_string(word));
      // The same word serves as the format item and inside both timecodes. For code 5 the three
      // words are 5, 0x0ABCDEF5 and 0x80000005, and all must give the same texts.
      const KMetaTimecode time{word, 0, 1, 2, 3, 4};
      const KMetaMarker marker{nullptr, nullptr, nullptr, 0, time};
      ASSERT_EQ(Set(kMetaIdTimecodeFormat, kMetaValueInteger, &word), kMetaOK);
      ASSERT_EQ(Set(kMetaIdDuration, kMetaValueTimecode, &time), kMetaOK);
      ASSERT_EQ(Set(kMetaIdMarkers, kMetaValueMarkers, &marker, 1), kMetaOK);
      const std::string text = code >= 4 && code <= 14 ? "1:2:3:4" : "";
      const auto file = File(), video = Video();
      EXPECT_EQ(Read(*file, Ns::Dyn, "TimecodeFormat"), names[code]);
      EXPECT_EQ(Read(*file, Ns::Dyn, "Duration"), text);
      // Markers pile up over the rounds, because BeginMetadata is not called in between. The count
      // is thus also the index of the newest item, the one this round wrote. Without a count the
      // path asks for item 0, which does not exist, and the comparison fails.
      const std::string last = Read(*video, Ns::Marker, "NMarkers").value_or("0");
      EXPECT_EQ(video->Get(NamespaceUri(Ns::Marker),
                           Path(Ns::Marker, "MarkerInfo[" + last + "]/") + Path(Ns::Marker, "time")),
                text);
    }
  }
}

}  // namespace
