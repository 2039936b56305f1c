// The job parser alone: what each key becomes, and what each mistake reports.
#include "job/job.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "job/keys.hpp"
#include "job/parse.hpp"
#include "job/timecodes.hpp"
#include "program.hpp"

namespace kxmpmeta::cli {
namespace {

using namespace Kelmaran;
using ::testing::HasSubstr;
using ::testing::Not;

// The single item a one-key job yields.
JobItem OnlyItem(const JobParse& parsed) {
  // The streamed text is evaluated only when the check fails, that is when there is a problem, so
  // front() is not called on an empty list.
  EXPECT_TRUE(parsed.problems.empty()) << parsed.problems.front().place << ": " << parsed.problems.front().message;
  EXPECT_EQ(parsed.job.items.size(), 1u);
  // at(0) throws on an empty list, which fails the calling test instead of reading past the end.
  return parsed.job.items.at(0);
}

// Joins the problems one per line. Comparing the result with an empty string checks that there are
// none and, on failure, prints what they were.
std::string Problems(const JobParse& parsed) {
  std::string out;
  for (const auto& p : parsed.problems) out += p.place + ": " + p.message + "\n";
  return out;
}

TEST(JobParser, takesEachKeyToItsIdentifier) {
  struct Case {
    const char* key;
    MetadataId id;
    const char* value;
  };
  // The identifiers stand as plain numbers, so a renumbered constant fails here. They have gaps,
  // such as 1037 to 1039 and 1050 to 1052, so a row's identifier cannot be worked out from its
  // position.
  const Case cases[] = {
      {"title", 1001, R"("text")"},
      {"creator", 1002, R"("text")"},
      {"description", 1003, R"("text")"},
      {"captionWriter", 1004, R"("text")"},
      {"subject", 1005, R"("text")"},
      {"marked", 1006, "true"},
      {"rights", 1007, R"("text")"},
      {"webStatement", 1008, R"("text")"},
      {"createDate", 1009, R"("2024-01-02")"},
      {"modifyDate", 1010, R"("2024-01-02")"},
      {"creatorTool", 1011, R"("text")"},
      {"format", 1012, R"("text")"},
      {"metadataDate", 1013, R"("2024-01-02")"},
      {"documentID", 1014, R"("text")"},
      {"versionID", 1015, R"("text")"},
      {"renditionClass", 1016, R"("text")"},
      {"lastURL", 1017, R"("text")"},
      {"derivedFrom", 1018, R"("text")"},
      {"saveID", 1019, R"("text")"},
      {"manageTo", 1020, R"("text")"},
      {"manager", 1021, R"("text")"},
      {"managedFrom", 1022, R"("text")"},
      {"manifest", 1023, R"("text")"},
      {"packetOffset", 1024, R"("text")"},
      {"dateCreated", 1025, R"("2024-01-02")"},
      {"city", 1026, R"("text")"},
      {"state", 1027, R"("text")"},
      {"country", 1028, R"("text")"},
      {"credit", 1029, R"("text")"},
      {"source", 1030, R"("text")"},
      {"headline", 1031, R"("text")"},
      {"instructions", 1032, R"("text")"},
      {"transmissionReference", 1033, R"("text")"},
      {"urgency", 1034, R"("text")"},
      {"category", 1035, R"("text")"},
      {"supplementalCategories", 1036, R"("text")"},
      {"duration", 1037, R"({"format": 6, "time": "0:0:1:0"})"},
      {"markers", 1039, "[]"},
      {"captureTimecodes", 1040, "[]"},
      {"sourceProjectPath", 1041, R"("text")"},
      {"videoBitrate", 1042, "7"},
      {"frameSize", 1043, R"({"width": 2, "height": 1})"},
      {"videoType", 1044, R"("text")"},
      {"frameRate", 1045, "7"},
      {"videoCompression", 1046, R"("text")"},
      {"videoStandard", 1047, R"("text")"},
      {"videoFormat", 1048, R"("text")"},
      {"audioChannels", 1049, R"("text")"},
      {"audioCompression", 1050, R"("text")"},
      {"audioSampleSize", 1052, "7"},
      {"audioFormat", 1053, R"("text")"},
      {"summary", 1054, R"("text")"},
      {"audioBitrate", 1079, "7"},
      {"audioSampleRate", 1080, "7"},
      {"timecodeFormat", 1081, "7"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.key);
    // Each value is already JSON text, quotes included, so joining the parts gives a whole job
    // such as {"title": "text"}.
    const JobItem item = OnlyItem(ParseJob(std::string("{\"") + c.key + "\": " + c.value + "}"));
    EXPECT_EQ(item.id, c.id);
    EXPECT_EQ(item.key, c.key);
  }
  // The table above is the whole vocabulary: the help lists the same keys, and "custom".
  EXPECT_EQ(JobKeys().size(), std::size(cases) + 1);
}

TEST(JobParser, ordersItemsByIdentifierWhateverTheKeyOrder) {
  // The keys are written as 1080, 1001, 1045 and must come out as 1001, 1045, 1080.
  const JobParse parsed = ParseJob(R"({"audioSampleRate": 48000, "title": "T", "frameRate": 25})");
  ASSERT_EQ(Problems(parsed), "");
  ASSERT_EQ(parsed.job.items.size(), 3u);
  EXPECT_EQ(parsed.job.items[0].key, "title");
  EXPECT_EQ(parsed.job.items[1].key, "frameRate");
  EXPECT_EQ(parsed.job.items[2].key, "audioSampleRate");
}

TEST(JobParser, keepsNonAsciiTextAsUtf16) {
  // The emoji lies outside the 16-bit range and takes two UTF-16 units, so the comparison also
  // covers surrogate pairs.
  const JobItem item = OnlyItem(ParseJob(R"({"title": "Kraków — 夏 😀"})"));
  EXPECT_EQ(std::get<std::u16string>(item.value), u"Kraków — 夏 😀");
}

TEST(JobParser, fillsTheDateRecordFromEachDateForm) {
  struct Case {
    const char* text;
    // The fraction counts hundred-thousandths of a second: .5 becomes 50000 and .00005 becomes 5.
    // Digits are therefore padded on the right to five places, not read as a plain number.
    std::uint32_t date, time, fraction;
  };
  // The expected dates and times go through the same packing helpers that define the record, so
  // the rows check which parts were read and not the bit layout. A form without a time, or without
  // seconds, leaves the absent parts at zero.
  const Case cases[] = {
      {"2024-02-29", KMetaPackDate(2024, 2, 29), 0, 0},
      {"2007-12-31T23:30", KMetaPackDate(2007, 12, 31), KMetaPackTime(23, 30, 0), 0},
      {"2007-12-31T23:30:59", KMetaPackDate(2007, 12, 31), KMetaPackTime(23, 30, 59), 0},
      {"2007-12-31T23:30:59.00005", KMetaPackDate(2007, 12, 31), KMetaPackTime(23, 30, 59), 5},
      {"2007-12-31T23:30:59.5", KMetaPackDate(2007, 12, 31), KMetaPackTime(23, 30, 59), 50000},
      {"2000-01-01T00:00:00.12345", KMetaPackDate(2000, 1, 1), 0, 12345},
      {"2000-01-01T00:00:00.65535", KMetaPackDate(2000, 1, 1), 0, 65535},  // the largest the record holds
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const JobItem item = OnlyItem(ParseJob(std::string(R"({"createDate": ")") + c.text + "\"}"));
    const auto& d = std::get<KMetaDate>(item.value);
    EXPECT_EQ(d.date, c.date);
    EXPECT_EQ(d.time, c.time);
    EXPECT_EQ(d.fraction, c.fraction);
  }
}

TEST(JobParser, readsTimecodesByFormatNameOrCode) {
  struct Case {
    const char* json;
    std::int32_t format, hours, minutes, seconds, frames;
  };
  // Codes 4 and 15 have no name and can be given only as numbers; code 4 takes frame 99 here,
  // while 25Timecode stops at 24. The drop-frame row is valid because every tenth minute keeps its
  // first frames. The last row shows that leading zeros do not count against the range: the hours
  // are still 2147483647, the largest the field holds.
  const Case cases[] = {
      {R"({"format": "25Timecode", "time": "1:02:03:04"})", 6, 1, 2, 3, 4},
      {R"({"format": "2997DropTimecode", "time": "00:10:00;00"})", 7, 0, 10, 0, 0},
      {R"({"format": "23976Timecode", "time": "100:59:59:23"})", 14, 100, 59, 59, 23},
      {R"({"format": 4, "time": "0:0:0:99"})", 4, 0, 0, 0, 99},
      {R"({"format": 15, "time": "0:0:0:0"})", 15, 0, 0, 0, 0},
      {R"({"format": 6, "time": "0000000000002147483647:00000000059:0:0"})", 6, 2147483647, 59, 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.json);
    const JobItem item = OnlyItem(ParseJob(std::string(R"({"duration": )") + c.json + "}"));
    const auto& tc = std::get<KMetaTimecode>(item.value);
    EXPECT_EQ(tc.format, c.format);
    EXPECT_EQ(tc.hours, c.hours);
    EXPECT_EQ(tc.minutes, c.minutes);
    EXPECT_EQ(tc.seconds, c.seconds);
    EXPECT_EQ(tc.frames, c.frames);
  }
}

TEST(JobParser, warnsWhenATimecodeFormatGivesNoTimecodeText) {
  // "Unknown" is a known name, for code 2, so the job is accepted and the remark goes to the
  // warnings, not the problems.
  const JobParse parsed = ParseJob(R"({"duration": {"format": "Unknown", "time": "0:0:1:0"}})");
  EXPECT_EQ(Problems(parsed), "");
  ASSERT_EQ(parsed.warnings.size(), 1u);
  EXPECT_EQ(parsed.warnings[0].place, "duration.format");
  EXPECT_THAT(parsed.warnings[0].message, HasSubstr("empty timecode"));
}

TEST(JobParser, takesNumbersInTheirKinds) {
  // The sample size takes the full signed 32-bit range, unlike the bit rates, which start at 1 as
  // the table of mistakes shows.
  EXPECT_EQ(std::get<std::int32_t>(OnlyItem(ParseJob(R"({"audioSampleSize": -2147483648})")).value), INT32_MIN);
  EXPECT_EQ(std::get<std::int32_t>(OnlyItem(ParseJob(R"({"audioBitrate": 2147483647})")).value), INT32_MAX);
  // An integer is judged by its value, not its spelling: 4.8e4 is 48000 and is taken, while 16.5
  // is among the mistakes below.
  EXPECT_EQ(std::get<std::int32_t>(OnlyItem(ParseJob(R"({"audioSampleRate": 4.8e4})")).value), 48000);
  EXPECT_EQ(std::get<double>(OnlyItem(ParseJob(R"({"frameRate": 29.97})")).value), 29.97);
  // std::get throws if the variant holds another type, so this also checks that a frame rate
  // written as an integer is stored as a double.
  EXPECT_EQ(std::get<double>(OnlyItem(ParseJob(R"({"frameRate": 25})")).value), 25.0);
  // The JSON names the height first; the array must still hold the width at index 0 and the height
  // at index 1.
  const auto size = std::get<std::array<std::int32_t, 2>>(
      OnlyItem(ParseJob(R"({"frameSize": {"height": 1080, "width": 1920}})")).value);
  EXPECT_EQ(size[0], 1920);
  EXPECT_EQ(size[1], 1080);
  EXPECT_EQ(std::get<std::int32_t>(OnlyItem(ParseJob(R"({"timecodeFormat": "5994DropTimecode"})")).value), 11);
  EXPECT_EQ(std::get<std::int32_t>(OnlyItem(ParseJob(R"({"timecodeFormat": 0})")).value), 0);
}

TEST(JobParser, leavesAbsentMarkerTextsOutAndKeepsEmptyOnes) {
  const JobItem item = OnlyItem(ParseJob(R"({"markers": [
      {"time": {"format": 6, "time": "0:0:1:0"}},
      {"time": {"format": 6, "time": "0:0:2:0"}, "comment": "", "chapter": "Zwei", "type": "Chapter"}]})"));
  const auto& markers = std::get<std::vector<JobMarker>>(item.value);
  ASSERT_EQ(markers.size(), 2u);
  // The three texts are optionals, so absent and empty are different states. The first marker has
  // none of them; the second has an empty comment, which an absent optional would not equal.
  EXPECT_FALSE(markers[0].comment || markers[0].chapter || markers[0].type);
  EXPECT_EQ(markers[1].comment, std::u16string());
  EXPECT_EQ(markers[1].chapter, u"Zwei");
  EXPECT_EQ(markers[1].type, u"Chapter");
  EXPECT_EQ(markers[1].time.seconds, 2);
}

TEST(JobParser, readsCaptureTimecodesAndCustomPairsInOrder) {
  const JobParse parsed = ParseJob(R"({
      "captureTimecodes": [{"captureTime": {"format": 6, "time": "10:0:0:0"}, "time": {"format": 6, "time": "0:0:0:1"},
                            "comment": "Reel"}],
      "custom": [{"name": "b", "value": "2"}, {"name": "a", "value": ""}, {"name": "b", "value": "3"}]})");
  ASSERT_EQ(Problems(parsed), "");
  // The custom pairs are kept apart from the items, so the capture timecodes are item 0 and the
  // only one.
  const auto& captures = std::get<std::vector<JobCaptureTimecode>>(parsed.job.items.at(0).value);
  ASSERT_EQ(captures.size(), 1u);
  EXPECT_EQ(captures[0].captureTime.hours, 10);
  EXPECT_EQ(captures[0].time.frames, 1);
  EXPECT_EQ(captures[0].comment, u"Reel");
  // Pairs keep the order they were written in, and the repeated name "b" is allowed: a name here
  // is a value, not a JSON key, so the duplicate key rule does not touch it.
  ASSERT_EQ(parsed.job.custom.size(), 3u);
  EXPECT_EQ(parsed.job.custom[0].name, u"b");
  EXPECT_EQ(parsed.job.custom[1].value, u"");
  EXPECT_EQ(parsed.job.custom[2].value, u"3");
}

TEST(JobParser, takesAnEmptyJob) {
  const JobParse parsed = ParseJob("{}");
  EXPECT_EQ(Problems(parsed), "");
  EXPECT_TRUE(parsed.job.items.empty());
  EXPECT_TRUE(parsed.job.custom.empty());
}

// Each mistake: the job, where the report must point and what it must say.
struct Mistake {
  const char* job;
  // A path through the job, such as markers[1].comment, with array positions counted from 0. It is
  // empty when the whole job is wrong, and a line and column when the text is not valid JSON.
  const char* place;
  // Only a part of the message, so the wording around it can change without breaking the row.
  const char* says;
};

// Names the case in test listings by the place it points at.
void PrintTo(const Mistake& m, std::ostream* os) { *os << (*m.place ? m.place : "(whole job)"); }

class JobMistake : public ::testing::TestWithParam<Mistake> {};

TEST_P(JobMistake, isReportedAtItsPlaceWithWhatWasExpected) {
  const Mistake& m = GetParam();
  const JobParse parsed = ParseJob(m.job);
  // One mistake must give exactly one problem, so a follow-up report caused by the first would
  // fail here.
  ASSERT_EQ(parsed.problems.size(), 1u) << Problems(parsed);
  EXPECT_EQ(parsed.problems[0].place, m.place);
  EXPECT_THAT(parsed.problems[0].message, HasSubstr(m.says));
  // A problem empties the items, also those that were read well: in the row with "title" twice,
  // the valid "creator" is not kept either.
  EXPECT_TRUE(parsed.job.items.empty());
}

// Some rows turn on a boundary. The fraction .7 means 70000 and exceeds 65535, so it is refused
// although it has one digit. 0:01:00;01 names a frame that drop-frame counting skips, whereas
// 0:10:00;00 is accepted above. An unclosed {"title": "a" has 13 characters, so its error is at
// column 14. When the text is not valid JSON, that is the one problem reported, even if a wrong
// title and a wrong marker stand before it.
INSTANTIATE_TEST_SUITE_P(
    Table, JobMistake,
    ::testing::Values(
        Mistake{"[1, 2]", "", "expected a JSON object"},
        Mistake{"{\n  \"title\": \"a\",\n  \"creator\" \"b\"\n}", "line 3, column 13", "invalid JSON"},
        Mistake{"{\"title\": \"a\"", "line 1, column 14", "invalid JSON"},
        Mistake{R"({"title": "a", "creator": "b", "title": "c"})", "title", R"(duplicate key "title")"},
        Mistake{R"({"markers": [{"time": {"format": 6, "time": "0:0:0:0"}},
                                {"time": {"format": 6, "time": "0:0:0:0"}, "comment": "a", "comment": "b"}]})",
                "markers[1].comment", "duplicate key"},
        Mistake{R"({"custom": [{"name": "a", "value": "b"}, {"name": "a", "value": "b", "name": "c"}]})",
                "custom[1].name", "duplicate key"},
        Mistake{R"({"titel": "a"})", "titel", R"(unknown key "titel"; did you mean "title"?)"},
        Mistake{R"({"FrameRate": 25})", "FrameRate", R"(did you mean "frameRate"?)"},
        Mistake{R"({"title": 5})", "title", "expected a string, got 5"},
        Mistake{R"({"title": "a\u0000b"})", "title", "U+0000"},
        Mistake{R"({"videoBitrate": "12000000"})", "videoBitrate", R"(got the string "12000000")"},
        Mistake{R"({"videoBitrate": 2147483648})", "videoBitrate", "from 1 to 2147483647"},
        Mistake{R"({"audioSampleSize": -2147483649})", "audioSampleSize", "from -2147483648 to 2147483647"},
        Mistake{R"({"audioSampleSize": 16.5})", "audioSampleSize", "expected an integer"},
        Mistake{R"({"frameRate": "25"})", "frameRate", "expected a positive number"},
        Mistake{R"({"frameSize": [1920, 1080]})", "frameSize", "expected a frame size"},
        Mistake{R"({"frameSize": {"width": 1920}})", "frameSize.height", "missing"},
        Mistake{R"({"frameSize": {"width": 1920, "height": 1080, "depth": 8}})", "frameSize.depth", "unknown key"},
        Mistake{R"({"frameSize": {"width": 1920, "height": true}})", "frameSize.height", "expected an integer"},
        Mistake{R"({"createDate": "2024-06-21 19:45"})", "createDate", "expected a date"},
        Mistake{R"({"createDate": "2024-06-21T19:45:07Z"})", "createDate", "no zone"},
        Mistake{R"({"createDate": "2024-06-21T19:45:07.123456"})", "createDate", "expected a date"},
        Mistake{R"({"createDate": 20240621})", "createDate", "expected a date"},
        Mistake{R"({"metadataDate": "2024-01-01T00:00:00.65536"})", "metadataDate", "at most .65535 s"},
        Mistake{R"({"metadataDate": "2024-01-01T00:00:00.7"})", "metadataDate", "does not fit the date record"},
        Mistake{R"({"modifyDate": "2023-02-29"})", "modifyDate", "not a calendar date"},
        Mistake{R"({"modifyDate": "2024-13-01"})", "modifyDate", "not a calendar date"},
        Mistake{R"({"modifyDate": "2024-04-31"})", "modifyDate", "not a calendar date"},
        Mistake{R"({"dateCreated": "2024-01-01T24:00"})", "dateCreated", "not a time of day"},
        Mistake{R"({"dateCreated": "2024-01-01T12:00:60"})", "dateCreated", "not a time of day"},
        Mistake{R"({"duration": "0:12:03:10"})", "duration", "expected a timecode"},
        Mistake{R"({"duration": {"time": "0:0:0:0"}})", "duration.format", "missing"},
        Mistake{R"({"duration": {"format": "25fps", "time": "0:0:0:0"}})", "duration.format",
                R"(unknown timecode format "25fps"; did you mean "25Timecode"?)"},
        Mistake{R"({"duration": {"format": 16, "time": "0:0:0:0"}})", "duration.format", "code from 0 to 15"},
        Mistake{R"({"duration": {"format": "25Timecode", "time": "0:0:0"}})", "duration.time", "h:m:s:f"},
        Mistake{R"({"duration": {"format": "25Timecode", "time": "0:60:0:0"}})", "duration.time",
                "minutes and seconds 0 to 59"},
        Mistake{R"({"duration": {"format": "25Timecode", "time": "0:0:0:25"}})", "duration.time", "frames 0 to 24"},
        Mistake{R"({"duration": {"format": "2997DropTimecode", "time": "0:01:00;01"}})", "duration.time",
                "dropped at the start of every minute"},
        Mistake{R"({"duration": {"format": "25Timecode", "time": "0:0:0:0", "rate": 25}})", "duration.rate",
                R"(did you mean "time"?)"},
        Mistake{R"({"timecodeFormat": "NTSC"})", "timecodeFormat", "unknown timecode format"},
        Mistake{R"({"timecodeFormat": -1})", "timecodeFormat", "code from 0 to 15"},
        Mistake{R"({"markers": {"time": {"format": 6, "time": "0:0:0:0"}}})", "markers", "expected an array"},
        Mistake{R"({"markers": [{"time": {"format": 6, "time": "0:0:0:0"}}, "x"]})", "markers[1]", "expected a marker"},
        Mistake{R"({"markers": [{"comment": "no time"}]})", "markers[0].time", "missing"},
        Mistake{R"({"markers": [{"time": {"format": 6, "time": "0:0:0:0"}}, {"time": {"format": 6, "time": "x"}}]})",
                "markers[1].time.time", "h:m:s:f"},
        Mistake{R"({"markers": [{"time": {"format": 6, "time": "0:0:0:0"}, "coment": "x"}]})", "markers[0].coment",
                R"(did you mean "comment"?)"},
        Mistake{R"({"markers": [{"time": {"format": 6, "time": "0:0:0:0"}, "chapter": 3}]})", "markers[0].chapter",
                "expected a string"},
        Mistake{R"({"captureTimecodes": [{"time": {"format": 6, "time": "0:0:0:0"}}]})",
                "captureTimecodes[0].captureTime", "missing"},
        Mistake{R"({"custom": [{"name": "a"}]})", "custom[0].value", "missing"},
        Mistake{R"({"custom": [{"name": "a", "value": 1}]})", "custom[0].value", "expected a string"},
        Mistake{R"({"custom": {"a": "b"}})", "custom", "expected an array"},
        Mistake{R"({"marked": "V"})", "marked", R"(expected true, false, "True" or "False", got the string "V")"},
        Mistake{R"({"marked": 1})", "marked", "got 1"},
        Mistake{R"({"marked": "true"})", "marked", "expected true, false"},
        Mistake{R"({"frameSize": {"width": 1920, "height": 0}})", "frameSize.height", "from 1 to 2147483647, got 0"},
        Mistake{R"({"frameRate": 0})", "frameRate", "expected a positive number, got 0"},
        Mistake{R"({"audioBitrate": -1})", "audioBitrate", "from 1 to 2147483647"},
        Mistake{R"({"videoBitrate": 0.0})", "videoBitrate", "from 1 to 2147483647"},
        Mistake{R"({"creator": "a\ufffeb"})", "creator", "U+FFFE is not allowed in XMP text"},
        Mistake{R"({"markers": [{"time": {"format": 6, "time": "0:0:0:0"}, "chapter": "\uffff"}]})",
                "markers[0].chapter", "U+FFFF is not allowed"},
        Mistake{R"({"custom": [{"name": "\ufffe", "value": ""}]})", "custom[0].name", "U+FFFE"},
        Mistake{R"({"t\u001b[31mitle": 1})", "t\\u001b[31mitle", R"(unknown key "t\u001b[31mitle")"},
        Mistake{R"({"frameSize": {"w\u0085": 1, "width": 1, "height": 1}})", "frameSize.w\\u0085", "unknown key"},
        Mistake{R"({"duration": {"format": 6, "time": "0:0:0:0", "time": "1:0:0:0"}})", "duration.time",
                R"(duplicate key "time")"},
        Mistake{R"({"duration": {"format": 6, "time": "99999999999:0:0:0"}})", "duration.time", "not a time"},
        Mistake{R"({"duration": {"format": 6, "time": "1:0:0:"}})", "duration.time", "h:m:s:f"},
        Mistake{R"({"duration": {"format": 6, "time": "-1:0:0:0"}})", "duration.time", "h:m:s:f"},
        Mistake{R"({"title": 5, "markers": [{"x": 1}], "creator")", "line 1, column 46", "invalid JSON"},
        Mistake{R"({"markers": [{"time": {"format": 6, "time": "0:0:0:0"}}], "markers": [{"x": 1}]})", "markers",
                R"(duplicate key "markers")"},
        Mistake{R"({"custom": [{"name": "a", "value": "b"}, null]})", "custom[1]", "expected a custom pair"},
        Mistake{R"({"createDate": "02024-01-01"})", "createDate", "expected a date"},
        Mistake{R"({"createDate": "2024-01-01T"})", "createDate", "expected a date"},
        Mistake{R"({"createDate": "2024-01-01T10:00:00."})", "createDate", "expected a date"}));

TEST(JobParser, reportsEveryMistakeOfAJobInFileOrder) {
  // The keys are not in identifier order, and markers and custom hold nested mistakes, so the list
  // of places shows that reports follow the text. The first marker is valid and gives no report,
  // and both faults of the one custom pair are listed.
  const JobParse parsed = ParseJob(R"({
      "titel": "a",
      "videoBitrate": "fast",
      "markers": [{"time": {"format": 6, "time": "0:0:0:0"}}, {"time": {"format": "x", "time": "0:0:0:0"}}],
      "custom": [{"name": 1, "value": 2}]})");
  std::vector<std::string> places;
  for (const auto& p : parsed.problems) places.push_back(p.place);
  EXPECT_EQ(places, (std::vector<std::string>{"titel", "videoBitrate", "markers[1].time.format", "custom[0].name",
                                              "custom[0].value"}));
  // Neither list keeps anything, although the job contains a valid marker.
  EXPECT_TRUE(parsed.job.items.empty());
  EXPECT_TRUE(parsed.job.custom.empty());
}

TEST(JobParser, pointsAtTheCharacterOfInvalidJsonCountingCharactersNotBytes) {
  // The second comma is the 20th character. The ó takes two bytes in UTF-8, so counting bytes
  // would give column 21.
  const JobParse parsed = ParseJob("{\"title\": \"Kraków\",, }");
  ASSERT_EQ(parsed.problems.size(), 1u);
  EXPECT_EQ(parsed.problems[0].place, "line 1, column 20");
}

TEST(JobParser, takesMarkedAsAnXmpBoolean) {
  // A boolean and its capitalized text end up as the same stored string, "True" or "False". The
  // lower-case string "true" is refused in the table of mistakes.
  const std::pair<const char*, const char16_t*> cases[] = {
      {"true", u"True"}, {"false", u"False"}, {R"("True")", u"True"}, {R"("False")", u"False"}};
  for (const auto& [json, written] : cases) {
    SCOPED_TRACE(json);
    EXPECT_EQ(std::get<std::u16string>(OnlyItem(ParseJob(std::string(R"({"marked": )") + json + "}")).value), written);
  }
}

// Invalid JSON, pointed at the first character of the token where it goes wrong.
TEST(JobParser, pointsAtTheTokenWhereJsonGoesWrong) {
  struct Case {
    std::string json;
    const char* place;
    const char* says;
  };
  // The column depends on the fault. A bad escape is placed at the character that breaks it: in
  // {"a": "x\q"} the string opens at column 7 and the q stands at 10. An unclosed string is placed
  // at its opening quote, column 11 in the "title" row. For nesting it is the first bracket too
  // many: {"a": takes five characters and one level, so the 64th [ makes level 65 at column 69.
  const Case cases[] = {
      {R"({"a" "b"})", "line 1, column 6", "unexpected string literal"},
      {R"({"a": "x\q"})", "line 1, column 10", "invalid string"},
      {"[1.e5]", "line 1, column 2", "invalid number"},
      {"[true false]", "line 1, column 7", "unexpected false literal"},
      {"{\n  \"frameRate\": 1e400}", "line 2, column 16", "number overflow parsing '1e400'"},
      {R"({"title": "a\"})", "line 1, column 11", "missing closing quote"},
      {std::string(65, '['), "line 1, column 65", "nested deeper than 64 levels"},
      {"{\"a\":" + std::string(64, '[') + std::string(64, ']') + "}", "line 1, column 69", "nested deeper"},
      {"", "line 1, column 1", "unexpected end of input"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.json);
    const JobParse parsed = ParseJob(c.json);
    // Parsing stops at the first error in the JSON, so one problem is expected however much text
    // follows it.
    ASSERT_EQ(parsed.problems.size(), 1u) << Problems(parsed);
    EXPECT_EQ(parsed.problems[0].place, c.place);
    EXPECT_THAT(parsed.problems[0].message, HasSubstr("invalid JSON: "));
    EXPECT_THAT(parsed.problems[0].message, HasSubstr(c.says));
  }
}

TEST(JobParser, takesNestingUpToItsLimit) {
  // The outer object counts as one level, hence one bracket fewer than the limit: 1 + 63 = 64.
  const std::string deepest = "{\"a\":" + std::string(kMaxJobDepth - 1, '[') + std::string(kMaxJobDepth - 1, ']') + "}";
  const JobParse parsed = ParseJob(deepest);
  // The complaint is about the unknown key "a" and not about nesting, which shows that the text
  // was accepted as JSON down to its deepest level.
  ASSERT_EQ(parsed.problems.size(), 1u);
  EXPECT_EQ(parsed.problems[0].place, "a");
  EXPECT_THAT(parsed.problems[0].message, HasSubstr("unknown key"));
}

TEST(JobParser, findsARepeatedKeyInAnObjectOfManyKeys) {
  std::string job = R"({"custom": [{"name": "n", "value": "v"}, {)";
  // Writes k0 to k39 before k17 comes a second time, so the repeat is far from its first use and
  // the object is much larger than a real custom pair.
  for (int i = 0; i < 40; ++i) job += "\"k" + std::to_string(i) + "\": 1, ";
  job += R"("k17": 2}]})";
  const JobParse parsed = ParseJob(job);
  ASSERT_FALSE(parsed.problems.empty());
  // The k keys are unknown in a custom pair as well, so further problems may follow; the check is
  // that the repeated key comes first.
  EXPECT_EQ(parsed.problems[0].place, "custom[1].k17");
  EXPECT_THAT(parsed.problems[0].message, HasSubstr(R"(duplicate key "k17")"));
}

TEST(JobParser, listsFiftyProblemsThenCountsTheRest) {
  std::string job = "{";
  // The condition puts a comma before every key but the first, giving 70 different unknown keys,
  // x0 to x69, and so 70 problems.
  for (int i = 0; i < 70; ++i) job += (i ? ", \"x" : "\"x") + std::to_string(i) + "\": 1";
  const JobParse parsed = ParseJob(job + "}");
  // The limit is 50, and one closing entry without a place counts the rest: 70 - 50 = 20. Code
  // that reads the list must expect this last entry to be a count and not a mistake.
  ASSERT_EQ(parsed.problems.size(), kMaxJobProblems + 1);
  EXPECT_EQ(parsed.problems[49].place, "x49");
  EXPECT_EQ(parsed.problems[50].place, "");
  EXPECT_EQ(parsed.problems[50].message, "… and 20 more problems");
}

TEST(JobParser, listsFiftyWarningsThenCountsTheRest) {
  std::string job = R"({"markers": [)";
  // Format 2 is the one named "Unknown", so each of the 60 markers gives a warning and no problem.
  for (int i = 0; i < 60; ++i) job += (i ? ", " : "") + std::string(R"({"time": {"format": 2, "time": "0:0:0:0"}})");
  const JobParse parsed = ParseJob(job + "]}");
  EXPECT_EQ(Problems(parsed), "");
  ASSERT_EQ(parsed.warnings.size(), kMaxJobProblems + 1);
  EXPECT_EQ(parsed.warnings[49].place, "markers[49].time.format");
  EXPECT_EQ(parsed.warnings[50].message, "… and 10 more warnings");
  // The limit cuts the list of warnings, not the job: all 60 markers are kept although 10 are only
  // counted.
  EXPECT_EQ(std::get<std::vector<JobMarker>>(parsed.job.items.at(0).value).size(), 60u);
}

TEST(JobParser, cutsLongTextsInItsReports) {
  const std::string longText(100000, 'x');
  // The same long text is used once as a value and once as a key, since both are quoted in
  // reports. The job reads {"videoBitrate": "xxx", "xxx": 1} with 100000 letters each time.
  const JobParse parsed = ParseJob(R"({"videoBitrate": ")" + longText + R"(", ")" + longText + R"(": 1})");
  ASSERT_EQ(parsed.problems.size(), 2u) << Problems(parsed);
  // The text is cut to 40 characters, and the ellipsis stands after the closing quote, so it
  // cannot be taken for part of the value.
  EXPECT_THAT(parsed.problems[0].message, HasSubstr("got the string \"" + std::string(40, 'x') + "\"…"));
  EXPECT_LT(parsed.problems[0].message.size(), 200u);
  EXPECT_THAT(parsed.problems[1].message, HasSubstr("unknown key \"" + std::string(40, 'x') + "\"…"));
  // No known key is near a text of this length, so no suggestion may be made.
  EXPECT_THAT(parsed.problems[1].message, Not(HasSubstr("did you mean")));
  EXPECT_LT(parsed.problems[1].message.size(), 200u);
}

TEST(JobKeyHelp, givesEachKeyItsFormMeaningUnitSidecarAndProperty) {
  std::ostringstream help;
  WriteJobKeyHelp(help);
  // Neighbouring string literals join into one, so the video bit rate entry is a single text
  // written over two lines. The entries that end in a newline also check that nothing follows on
  // that line of the help, and the spaces after videoBitrate fix the width of the key column.
  for (const char* entry :
       {"  videoBitrate            integer from 1 to 2147483647\n",
        "video bit rate, in bits per second; video.xmp "
        "xapDynV:Bitrate\n",
        "audio sample rate, in samples per second; audio.xmp xapDynA:SampleRate\n",
        "audio sample size, in bits; audio.xmp xapDynA:SampleSize\n", "credit line; file.xmp kelmaran:Creadit\n",
        "free-form name and value pairs; file.xmp stXtr:Xtras, stXtr:NXtras\n"})
    EXPECT_THAT(help.str(), HasSubstr(entry));
}

TEST(JobKeyHelp, isTheTableTheReadmeCarries) {
  // The text between the two marker comments must equal the generated table exactly. A change to a
  // key or its description therefore has to be carried over to the README, and the marker lines
  // must stay as they are to be found.
  EXPECT_EQ(kxmpmeta::program::PartBetween(
                KXMPMETA_README, "<!-- job keys: generated by JobKeyTableMarkdown(), checked by the tests -->",
                "<!-- end of job keys -->"),
            JobKeyTableMarkdown())
      << "replace the README's table with the one above";
}

TEST(TimecodeFormatNames, nameTheCodesThatHaveANameOnly) {
  EXPECT_EQ(TimecodeFormatName(2), "Unknown");
  EXPECT_EQ(TimecodeFormatName(7), "2997DropTimecode");
  EXPECT_EQ(TimecodeFormatName(14), "23976Timecode");
  // A code without a name gives an empty string, not an error. Codes 4 and 15 are still accepted
  // as numbers in a job, so a caller that prints the name has to expect an empty one.
  EXPECT_EQ(TimecodeFormatName(4), "");
  EXPECT_EQ(TimecodeFormatName(15), "");
}

}  // namespace
}  // namespace kxmpmeta::cli
