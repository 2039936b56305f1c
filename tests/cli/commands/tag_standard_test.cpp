// The standard dynamic-media properties (xmpDM) that kxmpmeta tag writes
// beside the component's own, through the built program: ExifTool reads the
// job's and the probe's values back as XMP-xmpDM tags, in the schema's own
// words, --no-dm leaves them out and nothing else changes, and a re-tag
// replaces them.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "media_support.hpp"
#include "program.hpp"

namespace {

namespace fs = std::filesystem;
using Json = nlohmann::json;
using kxmpmeta::program::Execute;
using kxmpmeta::program::Outcome;
using kxmpmeta::testing::ReadXmp;
using kxmpmeta::testing::WriteBytes;

// Tags copies of the generated media and compares the tags read back, split by schema, with
// expected values. Group makes that split: one half holds the XMP-xmpDM tags, the other everything
// else, so a test can check that one half changes while the other stays. The fixture gives each
// test a fresh scratch folder; Copy brings a media file in, and Tag runs the program with a job
// text or, without one, on the probe's findings alone. The later tests tag a file more than once,
// and there each run works on the packet the run before it left.
const std::string kProgram = KXMPMETA_CLI_PATH;
const std::string kLibrary = KXMPMETA_LIBRARY_PATH;
const fs::path kMedia = KXMPMETA_TEST_MEDIA_DIR;

// A job with every key that has a standard counterpart.
constexpr const char* kJob = R"({
  "duration": {"format": "25Timecode", "time": "0:12:3:10"},
  "markers": [
    {"time": {"format": "25Timecode", "time": "0:0:0:0"}, "chapter": "Prolog", "type": "Chapter"},
    {"time": {"format": "25Timecode", "time": "0:2:41:12"}, "chapter": "Erster Sommer", "comment": "Blende — Brücke",
     "type": "Chapter"}],
  "captureTimecodes": [{"captureTime": {"format": "25Timecode", "time": "10:14:22:3"},
                        "time": {"format": "25Timecode", "time": "0:0:0:0"}}],
  "frameSize": {"width": 1920, "height": 1080},
  "videoType": "interlaced, upper field first",
  "frameRate": 25,
  "videoCompression": "H.264 High",
  "audioChannels": "L R C LFE Ls Rs",
  "audioCompression": "PCM signed 24-bit little-endian",
  "audioSampleSize": 24,
  "audioSampleRate": 48000
})";

// What ExifTool reads of it, as the values are written (-n).
const Json kStandardValues = {
    {"XMP-xmpDM:Duration", {{"Scale", 0.04}, {"Value", 18085}}},
    {"XMP-xmpDM:Tracks",
     Json::array({{{"TrackName", "Markers"},
                   {"FrameRate", "f25"},
                   {"Markers", Json::array({{{"Name", "Prolog"}, {"StartTime", 0}, {"Type", "Chapter"}},
                                            {{"Name", "Erster Sommer"},
                                             {"Comment", "Blende — Brücke"},
                                             {"StartTime", 4037},
                                             {"Type", "Chapter"}}})}}})},
    {"XMP-xmpDM:StartTimecode", {{"TimeFormat", "25Timecode"}, {"TimeValue", "10:14:22:03"}}},
    {"XMP-xmpDM:VideoFrameSize", {{"W", 1920}, {"H", 1080}, {"Unit", "pixel"}}},
    {"XMP-xmpDM:VideoFieldOrder", "Upper"},
    {"XMP-xmpDM:VideoFrameRate", 25},
    {"XMP-xmpDM:VideoCompressor", "H.264 High"},
    {"XMP-xmpDM:AudioChannelType", 5.1},
    {"XMP-xmpDM:AudioCompressor", "PCM signed 24-bit little-endian"},
    {"XMP-xmpDM:AudioSampleType", "24Int"},
    {"XMP-xmpDM:AudioSampleRate", 48000},
};

// The tags of the standard schema alone, or all the others.
Json Group(const Json& xmp, bool standard) {
  // Starts as an empty object, not as null, so that a file without any matching tag compares equal
  // to Json::object().
  Json part = Json::object();
  // rfind with position 0 can match only at the very start, which makes it a prefix test.
  // Comparing its result with `standard` picks the half: "XMP-xapDynV:VideoType" fails the test
  // and so lands in the part for false.
  for (const auto& [name, value] : xmp.items())
    if ((name.rfind("XMP-xmpDM:", 0) == 0) == standard) part[name] = value;
  return part;
}

class TagStandardTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // One file stands for the whole set here, so that a folder never filled is reported once with
    // the way to fill it.
    ASSERT_TRUE(fs::exists(kMedia / "h264_aac.mp4"))
        << "no test media in " << kMedia << "; ctest makes them, or run tests/media/make_media.sh " << kMedia;
  }
  void SetUp() override {
    const auto* test = ::testing::UnitTest::GetInstance()->current_test_info();
    // The process number and the test's name keep tests that run at the same time out of each
    // other's folders.
    scratch_ = fs::temp_directory_path() / ("kxmpmeta-tag-dm-" + std::to_string(::getpid()) + "-" + test->name());
    // Process numbers come round again, so a run that was cut short may have left a folder of this
    // name.
    fs::remove_all(scratch_);
    // Makes scratch_ on the way to its subfolder. The program is given "run", while the media and
    // the job lie one level up.
    fs::create_directories(scratch_ / "run");
  }
  // GoogleTest calls this after a failed ASSERT as well, so nothing stays behind for a later look.
  void TearDown() override { fs::remove_all(scratch_); }

  fs::path Copy(const std::string& name) const {
    fs::copy_file(kMedia / name, scratch_ / name, fs::copy_options::overwrite_existing);
    return scratch_ / name;
  }

  // Callers leave out the subcommand, which is put in front here, and the job goes last: {"x.mp4",
  // "--no-dm"} becomes tag --library PATH x.mp4 --no-dm job.json. An empty job means no job
  // argument at all. A second call in the same test overwrites job.json.
  Outcome Tag(std::vector<std::string> args, const std::string& job = "") const {
    if (!job.empty()) {
      WriteBytes(scratch_ / "job.json", job);
      args.push_back((scratch_ / "job.json").string());
    }
    args.insert(args.begin(), {"tag", "--library", kLibrary});
    return Execute(kProgram, args, scratch_ / "run");
  }

  // Empty until SetUp fills it in, so nothing may use it from a constructor.
  fs::path scratch_;
};

TEST_F(TagStandardTest, writesTheJobsValuesInTheStandardSchemaForExifTool) {
  const fs::path media = Copy("h264_aac.mp4");
  const Outcome run = Tag({media.string()}, kJob);
  ASSERT_EQ(run.code, 0) << run.err;
  // Times turn into frame counts at 25 frames a second. The duration 0:12:3:10 is 723 seconds, 723
  // * 25 + 10 = 18085 frames of 0.04 seconds; the second marker at 0:2:41:12 is 161 * 25 + 12 =
  // 4037. The whole half is compared, so a standard tag too many fails as well as one too few.
  EXPECT_EQ(Group(ReadXmp(media), true), kStandardValues);

  // The closed choices are the schema's own words: ExifTool's printed forms name what they mean.
  const Json printed = ReadXmp(media, true);
  // The same tag reads "24Int" in the values compared above; the printed form comes from asking
  // ReadXmp for it with true.
  EXPECT_EQ(printed["XMP-xmpDM:AudioSampleType"], "24-bit integer");
  EXPECT_EQ(printed["XMP-xmpDM:StartTimecode"]["TimeFormat"], "25 fps");
  EXPECT_EQ(printed["XMP-xmpDM:VideoFieldOrder"], "Upper");
}

TEST_F(TagStandardTest, writesWhatTheProbeFoundInTheStandardSchema) {
  const struct {
    const char* file;
    Json standard;  // every standard tag, as ffmpeg was told to make the file
  } cases[] = {
      {"timecode_23976.mov",
       {{"XMP-xmpDM:Duration", {{"Scale", 1001.0 / 24000}, {"Value", 48}}},
        {"XMP-xmpDM:StartTimecode", {{"TimeFormat", "23976Timecode"}, {"TimeValue", "01:00:00:00"}}},
        {"XMP-xmpDM:VideoFrameSize", {{"W", 320}, {"H", 240}, {"Unit", "pixel"}}},
        {"XMP-xmpDM:VideoFieldOrder", "Progressive"},
        {"XMP-xmpDM:VideoFrameRate", 23.976},
        {"XMP-xmpDM:VideoCompressor", "H.264 High"}}},
      {"dropframe_2997.mov",
       {{"XMP-xmpDM:Duration", {{"Scale", 1001.0 / 30000}, {"Value", 60}}},
        {"XMP-xmpDM:StartTimecode", {{"TimeFormat", "2997DropTimecode"}, {"TimeValue", "10;00;00;00"}}},
        {"XMP-xmpDM:VideoFrameSize", {{"W", 320}, {"H", 240}, {"Unit", "pixel"}}},
        {"XMP-xmpDM:VideoFieldOrder", "Progressive"},
        {"XMP-xmpDM:VideoFrameRate", 29.97},
        {"XMP-xmpDM:VideoCompressor", "H.264 High"}}},
      {"pcm_s24le.wav",
       {{"XMP-xmpDM:Duration", {{"Scale", 1.0 / 30}, {"Value", 30}}},
        {"XMP-xmpDM:AudioChannelType", "Stereo"},
        {"XMP-xmpDM:AudioCompressor", "PCM signed 24-bit little-endian"},
        {"XMP-xmpDM:AudioSampleType", "24Int"},
        {"XMP-xmpDM:AudioSampleRate", 48000}}},
      {"interlaced_tff.mp4",
       {{"XMP-xmpDM:Duration", {{"Scale", 0.04}, {"Value", 50}}},
        {"XMP-xmpDM:VideoFrameSize", {{"W", 320}, {"H", 240}, {"Unit", "pixel"}}},
        {"XMP-xmpDM:VideoFieldOrder", "Upper"},
        {"XMP-xmpDM:VideoFrameRate", 25},
        {"XMP-xmpDM:VideoCompressor", "H.264 High"}}},
      {"mono.mp3",
       {{"XMP-xmpDM:Duration", {{"Scale", 1.0 / 30}, {"Value", 31}}},
        {"XMP-xmpDM:AudioChannelType", "Mono"},
        {"XMP-xmpDM:AudioCompressor", "MP3"},
        {"XMP-xmpDM:AudioSampleRate", 44100}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    const fs::path media = Copy(c.file);
    // With no job given, what ends up in the standard schema has to come from the file itself.
    const Outcome run = Tag({media.string()});
    ASSERT_EQ(run.code, 0) << run.err;
    const Json standard = Group(ReadXmp(media), true);
    // Equal sizes, together with the lookup of each expected name below, mean that the two sets of
    // names are the same: an unexpected tag fails here.
    ASSERT_EQ(standard.size(), c.standard.size()) << standard.dump(1);
    for (const auto& [name, value] : c.standard.items()) {
      // Must stop the test before the lookups below, since operator[] on a const Json has no
      // defined result for a missing key.
      ASSERT_TRUE(standard.contains(name)) << name << " missing from " << standard.dump(1);
      if (name == "XMP-xmpDM:Duration") {
        // The scale is a fraction such as 1001/24000, which a double holds only nearly, hence the
        // tolerance; the count of units is whole and compared exactly. For timecode_23976.mov, 48
        // units of 1001/24000 make 2.002 seconds.
        EXPECT_NEAR(standard[name]["Scale"].get<double>(), value["Scale"].get<double>(), 1e-9);
        EXPECT_EQ(standard[name]["Value"], value["Value"]);
      } else if (value.is_number_float()) {
        // Takes the rates written with a fraction, 23.976 and 29.97.
        EXPECT_NEAR(standard[name].get<double>(), value.get<double>(), 1e-9) << name;
      } else {
        // Texts, whole numbers and nested objects such as the frame size have to match exactly.
        EXPECT_EQ(standard[name], value) << name;
      }
    }
  }
}

TEST_F(TagStandardTest, leavesTheStandardSchemaOutWithNoDmAndChangesNothingElse) {
  const fs::path with = Copy("h264_aac.mp4");
  const fs::path without = scratch_ / "without.mp4";
  // Copied before either file is tagged, so both runs start from the same bytes and differ only in
  // the option.
  fs::copy_file(with, without);
  ASSERT_EQ(Tag({with.string()}, kJob).code, 0);
  const Outcome run = Tag({without.string(), "--no-dm"}, kJob);
  ASSERT_EQ(run.code, 0) << run.err;
  const Json withDm = ReadXmp(with), withoutDm = ReadXmp(without);
  EXPECT_EQ(Group(withoutDm, true), Json::object());
  EXPECT_EQ(Group(withoutDm, false), Group(withDm, false));
  // Guards the comparison above: two halves that were both empty would be equal too.
  EXPECT_THAT(Group(withDm, false).dump(), ::testing::HasSubstr("XMP-xapDynV:VideoType"));
}

TEST_F(TagStandardTest, leavesNoOldStandardValueOfAKeyARetagWithNoDmWrites) {
  const fs::path media = Copy("h264_aac.mp4");
  ASSERT_EQ(Tag({media.string()}, kJob).code, 0);
  // The first tag wrote 1920 by 1080 in both schemas. This one writes 640 by 360 to the
  // component's own alone, so a standard frame size left standing would contradict it.
  const Outcome again = Tag({media.string(), "--no-dm"}, R"({"frameSize": {"width": 640, "height": 360}})");
  ASSERT_EQ(again.code, 0) << again.err;
  const Json xmp = ReadXmp(media);
  EXPECT_EQ(xmp["XMP-stDim:Width"], 640);
  EXPECT_FALSE(xmp.contains("XMP-xmpDM:VideoFrameSize")) << xmp.dump(1);
  // The markers the second job leaves alone keep both their forms.
  EXPECT_TRUE(xmp.contains("XMP-stMkr:MarkerInfo") && xmp.contains("XMP-xmpDM:Tracks")) << xmp.dump(1);
}

TEST_F(TagStandardTest, replacesTheStandardValuesOfAnEarlierTag) {
  const fs::path media = Copy("h264_aac.mp4");
  ASSERT_EQ(Tag({media.string()}, kJob).code, 0);
  // Gives new values for two keys only, and its single marker has no type, unlike those of the
  // first job.
  const Outcome again = Tag({media.string()}, R"({"frameSize": {"width": 640, "height": 360},
    "markers": [{"time": {"format": "25Timecode", "time": "0:0:1:0"}, "chapter": "Only"}]})");
  ASSERT_EQ(again.code, 0) << again.err;
  const Json standard = Group(ReadXmp(media), true);
  EXPECT_EQ(standard["XMP-xmpDM:VideoFrameSize"], Json({{"W", 640}, {"H", 360}, {"Unit", "pixel"}}));
  // The new list takes the place of the old one and is not added to it: "Prolog" and "Erster
  // Sommer" are gone. The start 0:0:1:0 is 1 * 25 + 0 = 25 frames, and without a type in the job
  // there is no Type entry.
  EXPECT_EQ(standard["XMP-xmpDM:Tracks"],
            Json::array({{{"TrackName", "Markers"},
                          {"FrameRate", "f25"},
                          {"Markers", Json::array({{{"Name", "Only"}, {"StartTime", 25}}})}}}));
  // The capture timecodes the second job leaves out stay, with their standard start timecode, as the
  // first tag wrote them; replaced whole, the packet holds none.
  EXPECT_TRUE(standard.contains("XMP-xmpDM:StartTimecode")) << standard.dump(1);
  // Has to succeed before the next line means anything, as a failed run would leave the packet
  // from the tag before to be read.
  ASSERT_EQ(Tag({media.string(), "--replace"}, R"({"frameSize": {"width": 640, "height": 360}})").code, 0);
  EXPECT_FALSE(Group(ReadXmp(media), true).contains("XMP-xmpDM:StartTimecode"));
}

}  // namespace
