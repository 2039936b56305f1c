// kxmpmeta tag through the built program, on media made at test time by
// tests/media/make_media.sh: every job value and every probed value read back
// by exiftool from the tagged file, the streams and the other metadata kept,
// and every refusal leaving the files as they were.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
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
using kxmpmeta::testing::FlacBehindId3;
using kxmpmeta::testing::LegacyMetadata;
using kxmpmeta::testing::Quoted;
using kxmpmeta::testing::ReadBytes;
using kxmpmeta::testing::ReadStreams;
using kxmpmeta::testing::ReadXmp;
using kxmpmeta::testing::RunCommand;
using kxmpmeta::testing::WriteBytes;
using ::testing::ContainsRegex;
using ::testing::EndsWith;
using ::testing::HasSubstr;
using ::testing::MatchesRegex;
using ::testing::Not;
using ::testing::StartsWith;

// The build passes these paths in as macros. The tests start the program as a process of its own,
// hand it the library through --library and take copies from the media folder. The two probe
// modules are for the tests that run a copy of the program with another module beside it.
const std::string kProgram = KXMPMETA_CLI_PATH;
const std::string kLibrary = KXMPMETA_LIBRARY_PATH;
const fs::path kMedia = KXMPMETA_TEST_MEDIA_DIR;
const std::string kCrashingProbe = KXMPMETA_CRASHING_PROBE_PATH;
const std::string kRereadingProbe = KXMPMETA_REREADING_PROBE_PATH;

// A job with a value of each kind; what exiftool reads of each follows. The toolkit
// reads a simple creator as the ordered list its schema makes it.
constexpr const char* kJob = R"({
  "title": "Tagged — Kraków 夏",
  "creator": "Zoë",
  "marked": true,
  "createDate": "2024-06-21T19:45:07",
  "markers": [{"time": {"format": "25Timecode", "time": "0:0:1:0"}, "comment": "cut", "type": "Chapter"}],
  "custom": [{"name": "camera", "value": "A"}]
})";

// ExpectHolds compares each value here whole, so a struct must list every field that is read back.
// The job gives no Index, yet both the marker and the custom entry come back with "Index": 0. The
// date comes back with colons: 2024-06-21T19:45:07 in the job is 2024:06:21 19:45:07 here.
const Json kJobValues = {
    {"XMP-dc:Title", "Tagged — Kraków 夏"},
    {"XMP-dc:Creator", Json::array({"Zoë"})},
    {"XMP-xmpRights:Marked", true},
    {"XMP-xmp:CreateDate", "2024:06:21 19:45:07"},
    {"XMP-stMkr:MarkerInfo",
     Json::array({{{"Comment", "cut"}, {"Index", 0}, {"Markertype", "Chapter"}, {"Time", "0:0:1:0"}}})},
    {"XMP-stXtr:Xtras", Json::array({{{"Index", 0}, {"Name", "camera"}, {"Value", "A"}}})},
};

// The hashes of every stream's packets, which ffmpeg must read without an error.
std::string StreamHashes(const fs::path& path) {
  // An unclean read is recorded with EXPECT rather than ASSERT, because googletest's ASSERT macros
  // work only in functions returning void. The hashes go back to the caller either way, and the
  // test still fails.
  const auto read = ReadStreams(path);
  EXPECT_TRUE(read.clean) << path;
  return read.hashes;
}

// Every entry of `expected` in `xmp`, numbers compared to a thousandth.
void ExpectHolds(const Json& xmp, const Json& expected) {
  // The check goes one way: keys that only `xmp` holds are ignored, so callers that need a key
  // absent must test for that themselves. An absent key stops the function at the ASSERT, since
  // indexing a const JSON object with a key it lacks is undefined. The ASSERT ends only this
  // function; the calling test goes on.
  for (const auto& [key, value] : expected.items()) {
    ASSERT_TRUE(xmp.contains(key)) << key << " missing from " << xmp.dump(1);
    // The type of the expected value picks the comparison, not that of the value read. A rate
    // expected as 24000.0 / 1001 is about 23.976024, so a tag rounded to 23.976 passes, while a
    // width written as 320 must match exactly. Write an expected value with a decimal point where
    // rounding is allowed.
    if (value.is_number_float())
      EXPECT_NEAR(xmp[key].get<double>(), value.get<double>(), 1e-3) << key;
    else
      EXPECT_EQ(xmp[key], value) << key;
  }
}

// Each test gets a scratch folder of its own holding a ready job.json. It copies its media there,
// runs the program through Tag and reads the result back with readers other than the program,
// mainly ReadXmp and ReadStreams. Tests that need another job write over job.json, which is made
// anew for the next test.
class TagTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // One generated file stands for the whole set here: if it is absent, the message tells how to
    // make the media, instead of each test failing on its own copy.
    ASSERT_TRUE(fs::exists(kMedia / "h264_aac.mp4"))
        << "no test media in " << kMedia << "; ctest makes them, or run tests/media/make_media.sh " << kMedia;
  }
  void SetUp() override {
    const auto* test = ::testing::UnitTest::GetInstance()->current_test_info();
    // The process id and the test's name together keep tests that run at the same time in separate
    // processes out of each other's folders. Process ids come round again, so a folder left by a
    // run that ended before TearDown is removed first.
    scratch_ = fs::temp_directory_path() / ("kxmpmeta-tag-" + std::to_string(::getpid()) + "-" + test->name());
    fs::remove_all(scratch_);
    fs::create_directories(scratch_ / "run");
    WriteBytes(scratch_ / "job.json", kJob);
  }
  void TearDown() override { fs::remove_all(scratch_); }

  // A copy of the generated file `name`, so that no test changes another's media.
  fs::path Copy(const std::string& name, const std::string& as = "") const {
    // `as` may name a file in a subfolder, such as a/clip.mp4, but the test must have made that
    // folder before. Because an existing copy is overwritten, calling this again for the same name
    // puts back the untagged file, which loops and repeated runs rely on.
    const fs::path copy = scratch_ / (as.empty() ? name : as);
    fs::copy_file(kMedia / name, copy, fs::copy_options::overwrite_existing);
    return copy;
  }

  // `args` is taken by value so that the command and the library can be put in front of what the
  // test gave. `input` serves the test that names "-" as the job; the others leave it empty.
  Outcome Tag(std::vector<std::string> args, const std::string& input = "") const {
    args.insert(args.begin(), {"tag", "--library", kLibrary});
    return Execute(kProgram, args, scratch_ / "run", {}, input);
  }

  fs::path scratch_;
};

// The packets' hashes and the other metadata are taken before the run and compared after it, so a
// tag that damages or rewrites them fails even when the XMP itself is right. The job's values and
// the probed ones are then looked for in the same packet, which shows that the two were merged
// rather than one replacing the other.
TEST_F(TagTest, embedsTheJobAndTheProbeIntoEachFormatKeepingEverythingElse) {
  struct Case {
    const char* file;
    Json probed;  // what ffmpeg was told to make, as the XMP says it
  };
  const Case cases[] = {
      {"h264_aac.mp4",
       {{"XMP-dc:Format", "video/mp4"},
        {"XMP-stDim:Width", 320},
        {"XMP-stDim:Height", 240},
        {"XMP-xapDynV:NaturalRate", 25.0},
        {"XMP-xapDynV:VideoType", "progressive"},
        {"XMP-xapDynA:SampleRate", 48000},
        {"XMP-xapDyn:Duration", "0:0:2:0"},
        {"XMP-xapDyn:TimecodeFormat", "25Timecode"}}},
      {"aac_mono.m4a", {{"XMP-dc:Format", "audio/mp4"}, {"XMP-xapDynA:SampleRate", 44100}}},
      {"timecode_23976.mov",
       {{"XMP-dc:Format", "video/quicktime"},
        {"XMP-xapDynV:NaturalRate", 24000.0 / 1001},
        {"XMP-stCap:CaptureTimecode", Json::array({{{"Capturetime", "1:0:0:0"}, {"Index", 0}, {"Time", "0:0:0:0"}}})}}},
      {"pcm_s24le.wav", {{"XMP-xapDynA:SampleRate", 48000}, {"XMP-xapDynA:SampleSize", 24}}},
      {"mpeg4_pcm.avi",
       {{"XMP-stDim:Width", 320}, {"XMP-xapDynV:NaturalRate", 30.0}, {"XMP-xapDynA:SampleRate", 44100}}},
      {"mono.mp3", {{"XMP-xapDynA:SampleRate", 44100}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    const fs::path media = Copy(c.file);
    const std::string streams = StreamHashes(media);
    const std::string legacy = LegacyMetadata(media);
    // Without this, a reader that found no streams before and after the run would compare two
    // empty strings and pass.
    ASSERT_FALSE(streams.empty());

    const Outcome run = Tag({media.string(), (scratch_ / "job.json").string()});
    ASSERT_EQ(run.code, 0) << run.err;
    // A fresh copy gives the plain line. A file that already holds a packet from an earlier run
    // gets "tagged (merged" instead, as the test with one refused file among three expects.
    EXPECT_EQ(run.out, media.string() + ": tagged\n");

    EXPECT_EQ(StreamHashes(media), streams);
    EXPECT_EQ(LegacyMetadata(media), legacy);
    const Json xmp = ReadXmp(media);
    ExpectHolds(xmp, kJobValues);
    ExpectHolds(xmp, c.probed);

    // The packet show prints holds the same.
    const Outcome shown = Execute(kProgram, {"show", "--library", kLibrary, media.string()}, scratch_ / "run");
    ASSERT_EQ(shown.code, 0) << shown.err;
    // The printed packet goes through a file so that the same reader can take it. Here the two
    // JSON objects are compared whole, unlike in ExpectHolds, so a property that only one of them
    // has fails the test.
    WriteBytes(scratch_ / "shown.xmp", shown.out);
    EXPECT_EQ(ReadXmp(scratch_ / "shown.xmp"), xmp);
  }
}

TEST_F(TagTest, letsTheJobReplaceOrLeaveOutProbedValues) {
  const fs::path media = Copy("h264_aac.mp4");
  // Three outcomes in one job: the frame size given wins over the probed 320 by 240, the null
  // drops the probed duration, and the sample rate, which the job does not mention, stays the
  // probed 48000.
  WriteBytes(scratch_ / "job.json", R"({"frameSize": {"width": 640, "height": 480}, "duration": null})");
  const Outcome run = Tag({media.string(), "--job", (scratch_ / "job.json").string()});
  ASSERT_EQ(run.code, 0) << run.err;
  const Json xmp = ReadXmp(media);
  ExpectHolds(xmp, {{"XMP-stDim:Width", 640}, {"XMP-stDim:Height", 480}, {"XMP-xapDynA:SampleRate", 48000}});
  EXPECT_FALSE(xmp.contains("XMP-xapDyn:Duration")) << xmp.dump(1);
}

TEST_F(TagTest, keepsTheProbedTagsTheJobLeavesAndSaysWhatTheProbeLeftOut) {
  const fs::path media = Copy("tagged_15fps.mov");
  const std::string legacy = LegacyMetadata(media);
  // The job gives the creator alone, so the title, rights and date expected below can come only
  // from the tags the file already carries, read by the probe. The start timecode the probe leaves
  // out is a note on standard error and does not change the exit status.
  WriteBytes(scratch_ / "job.json", R"({"creator": "Given"})");
  const Outcome run = Tag({media.string(), (scratch_ / "job.json").string()});
  ASSERT_EQ(run.code, 0) << run.err;
  EXPECT_THAT(run.err, HasSubstr(media.string() + ": note: start timecode 01:00:00:00 left out"));
  ExpectHolds(ReadXmp(media), {{"XMP-dc:Title", "Ça va"},
                               {"XMP-dc:Creator", Json::array({"Given"})},
                               {"XMP-dc:Rights", "© 2024 Zoë"},
                               {"XMP-xmp:CreateDate", "2024:05:01 10:20:30"},
                               {"XMP-xapDynV:NaturalRate", 15.0}});
  EXPECT_EQ(LegacyMetadata(media), legacy);
}

TEST_F(TagTest, printsFileNamesWithControlCharactersEscapedInEveryLineOfTagProbeAndShow) {
  const std::string name = "clip\x1b[31m\xc2\x9b.mov";  // an escape sequence, and the C1 control U+009B
  const fs::path media = Copy("tagged_15fps.mov", name);
  const std::string shown = "clip\\u001b[31m\\u009b.mov";
  const Outcome tag = Tag({media.string(), (scratch_ / "job.json").string()});
  ASSERT_EQ(tag.code, 0) << tag.err;
  const Outcome probe = Execute(kProgram, {"probe", media.string()}, scratch_ / "run");
  // The file is named twice because show prints the "==> name <==" heading only when it is given
  // several files, and the heading is the line under test.
  const Outcome show = Execute(kProgram, {"show", media.string(), media.string()}, scratch_ / "run");
  const Outcome missing = Tag({(scratch_ / ("no" + name)).string()});
  EXPECT_EQ(missing.code, 2);
  // The search is for single bytes, not characters, and covers the packet that show prints too. A
  // job value whose UTF-8 holds the byte 9B, such as the letter ě (C4 9B), would therefore fail
  // here although nothing was printed wrongly; keep such letters out of kJob.
  for (const Outcome* run : {&tag, &probe, &show, &missing})
    for (const std::string* text : {&run->out, &run->err})
      EXPECT_EQ(text->find_first_of("\x1b\x9b"), std::string::npos);
  EXPECT_THAT(tag.out, HasSubstr(shown + ": tagged\n"));
  EXPECT_THAT(tag.err, HasSubstr(shown + ": note: start timecode 01:00:00:00 left out"));
  EXPECT_THAT(probe.err, HasSubstr(shown + ": note: start timecode 01:00:00:00 left out"));
  EXPECT_THAT(show.out, HasSubstr("==> " + (scratch_ / shown).string() + " <==\n"));
  EXPECT_THAT(missing.err, HasSubstr("no" + shown + ": cannot open"));
}

TEST_F(TagTest, tagsWithTheProbeAloneWhenNoJobIsGiven) {
  const fs::path media = Copy("pcm_s24le.wav");
  const Outcome run = Tag({media.string()});
  ASSERT_EQ(run.code, 0) << run.err;
  ExpectHolds(ReadXmp(media), {{"XMP-xapDynA:SampleRate", 48000}});
}

TEST_F(TagTest, readsTheJobFromStandardInput) {
  const fs::path media = Copy("mono.mp3");
  // No job file is named, so finding all of kJobValues shows that the job came through standard
  // input, its non-ASCII text included.
  const Outcome run = Tag({media.string(), "-"}, kJob);
  ASSERT_EQ(run.code, 0) << run.err;
  ExpectHolds(ReadXmp(media), kJobValues);
}

TEST_F(TagTest, writesTheCopyToOutAndLeavesTheMediaAsItWas) {
  const fs::path media = Copy("h264_aac.mp4");
  // The media is compared byte by byte because its tags alone would not show a change elsewhere in
  // it. The copy at `out` is then held against it by stream hashes, since its bytes must differ by
  // the packet.
  const std::string before = ReadBytes(media);
  const fs::path out = scratch_ / "tagged.mp4";
  const Outcome run = Tag({media.string(), (scratch_ / "job.json").string(), "-o", out.string()});
  ASSERT_EQ(run.code, 0) << run.err;
  EXPECT_EQ(ReadBytes(media), before);
  EXPECT_EQ(StreamHashes(out), StreamHashes(media));
  ExpectHolds(ReadXmp(out), kJobValues);
}

TEST_F(TagTest, putsEachCopyIntoTheOutFolderUnderItsOwnName) {
  const fs::path video = Copy("h264_aac.mp4");
  const fs::path audio = Copy("pcm_s24le.wav");
  const std::string videoBefore = ReadBytes(video), audioBefore = ReadBytes(audio);
  // The folder exists before the run, so -o without a closing slash is taken as the folder for the
  // copies. With several media, an -o that names a file instead is refused, as the test of wrong
  // command lines shows.
  fs::create_directories(scratch_ / "out");
  const Outcome run =
      Tag({video.string(), audio.string(), (scratch_ / "job.json").string(), "-o", (scratch_ / "out").string()});
  ASSERT_EQ(run.code, 0) << run.err;
  EXPECT_EQ(ReadBytes(video), videoBefore);
  EXPECT_EQ(ReadBytes(audio), audioBefore);
  ExpectHolds(ReadXmp(scratch_ / "out" / "h264_aac.mp4"), kJobValues);
  ExpectHolds(ReadXmp(scratch_ / "out" / "pcm_s24le.wav"), {{"XMP-xapDynA:SampleSize", 24}});
}

TEST_F(TagTest, writesACopyNamedByARelativePathThroughAOneLetterFolder) {
  Copy("h264_aac.mp4");
  fs::create_directories(scratch_ / "e");
  // The shell changes folder first so that the media, the job and the output can all be named by
  // relative paths. The steps are joined with &&, so a status of 0 means that the tag succeeded
  // and that show could open the copy. The printed packet is thrown away, which leaves error text
  // for the failure message.
  const auto run = RunCommand("cd " + Quoted(scratch_) + " && " + Quoted(kProgram) + " tag --library " +
                              Quoted(kLibrary) + " h264_aac.mp4 job.json -o e/out.mp4 && " + Quoted(kProgram) +
                              " show --library " + Quoted(kLibrary) + " e/out.mp4 >/dev/null");
  EXPECT_EQ(run.status, 0) << run.out;
  ExpectHolds(ReadXmp(scratch_ / "e" / "out.mp4"), kJobValues);
}

TEST_F(TagTest, writesTheSidecarsBesideTheTaggedFile) {
  const fs::path media = Copy("h264_aac.mp4");
  // With one media file the sidecars land directly in the named folder; with several, each file
  // gets a subfolder under its own name. The last check shows that --sidecars comes in addition to
  // embedding where the format can take a packet.
  const Outcome run =
      Tag({media.string(), (scratch_ / "job.json").string(), "--sidecars", (scratch_ / "xmp").string()});
  ASSERT_EQ(run.code, 0) << run.err;
  ExpectHolds(ReadXmp(scratch_ / "xmp" / "file.xmp"), {{"XMP-dc:Title", "Tagged — Kraków 夏"}});
  ExpectHolds(ReadXmp(scratch_ / "xmp" / "video.xmp"), {{"XMP-stDim:Width", 320}});
  ExpectHolds(ReadXmp(scratch_ / "xmp" / "audio.xmp"), {{"XMP-xapDynA:SampleRate", 48000}});
  ExpectHolds(ReadXmp(media), kJobValues);
}

TEST_F(TagTest, refusesAFileWithoutRoomForXmpUnlessOnlySidecarsAreAsked) {
  struct Case {
    const char* file;
    std::function<std::string(const fs::path&)> bytes;  // the file's bytes, made from the copy of `file`
    const char* why;
  };
  // The WAV row appends an empty second form: "RIFF", a little-endian size of 4 and the form type
  // AVIX, 12 bytes in all. The length is given outright because a string built from the literal
  // alone would end at the first zero byte, after five characters.
  const Case cases[] = {
      {"chapters.mkv", ReadBytes, "cannot embed XMP in Matroska (MKV) files"},
      {"mono.flac", [](const fs::path& flac) { return FlacBehindId3(kMedia / "mono.mp3", flac); },
       "cannot embed XMP in FLAC files"},
      // Refused by the writer, not by the format: a second RIFF form follows the first.
      {"pcm_s24le.wav", [](const fs::path& wav) { return ReadBytes(wav) + std::string("RIFF\4\0\0\0AVIX", 12); },
       "data follows the WAV file's RIFF chunk"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    const fs::path media = Copy(c.file);
    // The argument is worked out before WriteBytes is called, so a row may read the very file that
    // is about to be overwritten. `before` is taken afterwards, from the altered file.
    WriteBytes(media, c.bytes(media));
    const std::string before = ReadBytes(media);
    const Outcome refused = Tag({media.string(), (scratch_ / "job.json").string()});
    EXPECT_EQ(refused.code, 2);
    EXPECT_THAT(refused.err, StartsWith("kxmpmeta: " + media.string() + ": " + c.why));
    EXPECT_THAT(refused.err,
                EndsWith("; use --sidecar to write the XMP beside it as " + media.stem().string() + ".xmp\n"));
    EXPECT_EQ(ReadBytes(media), before);

    const fs::path xmp = scratch_ / ("xmp-" + std::string(c.file));
    // The same media and job succeed once sidecars are asked for. The reason from the refusal now
    // stands in the line on standard output, so `why` must match the start of the text in both
    // messages.
    const Outcome sidecars = Tag({media.string(), (scratch_ / "job.json").string(), "--sidecars", xmp.string()});
    EXPECT_EQ(sidecars.code, 0) << sidecars.err;
    EXPECT_THAT(sidecars.out,
                StartsWith(media.string() + ": sidecars written to " + xmp.string() + " (no XMP embedded: " + c.why));
    EXPECT_EQ(ReadBytes(media), before);
    ExpectHolds(ReadXmp(xmp / "file.xmp"), {{"XMP-dc:Title", "Tagged — Kraków 夏"}});
  }
}

TEST_F(TagTest, changesNoFileWhenTheJobOrTheCommandLineIsWrong) {
  struct Case {
    const char* what;
    const char* job;  // the job file's text, or null for none
    std::vector<std::string> extra;
    const char* message;
  };
  // A null job leaves the job argument out, so the refusal must come from the options. FILE and
  // SECOND stand for paths known only at run time and are filled in below, in the expected message
  // as well as in the arguments. "Two jobs" needs its "{}" because that file is the first of the
  // two.
  const Case cases[] = {
      {"a wrong value", R"({"markers": [{"time": "soon"}]})", {}, "markers[0].time"},
      {"an unknown key", R"({"titel": "x"})", {}, "titel"},
      {"invalid JSON", "{\n\"title\": }", {}, "line 2"},
      {"-o and --in-place", nullptr, {"-o", "x.mp4", "--in-place"}, "--in-place"},
      {"two jobs", "{}", {"--job", "other.json"}, "two jobs"},
      {"a wrong job and -o naming a folder to make", R"({"titel": "x"})", {"-o", "made/"}, "titel"},
      {"-o ending in / after a file's name",
       nullptr,
       {"-o", "FILE/"},
       "-o FILE/ ends in /, so names a folder, and FILE is not a folder"},
      {"several files and -o naming a file",
       nullptr,
       {"SECOND", "-o", "FILE"},
       "with several MEDIA, -o names the folder for their copies, and FILE is not a folder"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const fs::path media = Copy("h264_aac.mp4");
    const fs::path second = Copy("aac_mono.m4a");
    const std::string before = ReadBytes(media), secondBefore = ReadBytes(second);
    std::vector<std::string> args = {media.string()};
    if (c.job != nullptr) {
      WriteBytes(scratch_ / "bad.json", c.job);
      args.push_back((scratch_ / "bad.json").string());
    }
    // FILE: a file that is there, where a folder is asked for.
    const std::string file = (scratch_ / "job.json").string();
    // Replaces every FILE in the text: "-o FILE/ ends in /" comes out with the path of job.json in
    // it. The search starts over from the beginning after each replacement, so the path itself
    // must not contain FILE in capitals, or the loop would not end.
    auto named = [&](std::string text) {
      for (std::size_t at; (at = text.find("FILE")) != std::string::npos;) text.replace(at, 4, file);
      return text;
    };
    for (const auto& e : c.extra) args.push_back(e == "SECOND" ? second.string() : named(e));
    const Outcome run = Tag(args);
    EXPECT_EQ(run.code, 2) << run.err;
    EXPECT_THAT(run.err, HasSubstr(named(c.message)));
    // The row with -o made/ has a wrong job too. The job must be refused before the output folder
    // is created, or a run that tags nothing would leave an empty folder behind.
    EXPECT_FALSE(fs::exists(scratch_ / "run" / "made"));
    EXPECT_EQ(ReadBytes(media), before);
    EXPECT_EQ(ReadBytes(second), secondBefore);
    EXPECT_FALSE(fs::exists(scratch_ / "x.mp4"));
  }
}

TEST_F(TagTest, tagsTheOtherFilesWhenOneFailsAndExitsWithTheWorstStatus) {
  const fs::path first = Copy("h264_aac.mp4");
  const fs::path refused = Copy("chapters.mkv");
  const fs::path last = Copy("mono.mp3");
  const std::string refusedBefore = ReadBytes(refused);
  const Outcome run = Tag({first.string(), refused.string(), last.string(), (scratch_ / "job.json").string(),
                           "--sidecars", (scratch_ / "xmp").string()});
  // With --sidecars the Matroska file only gets its sidecars; without, it is refused.
  EXPECT_EQ(run.code, 0) << run.err;
  // The folder is named after the whole file name, extension included, so clip.mp4 and clip.wav in
  // one run would not write over each other's sidecars.
  EXPECT_TRUE(fs::exists(scratch_ / "xmp" / "chapters.mkv" / "file.xmp"));
  EXPECT_TRUE(fs::exists(scratch_ / "xmp" / "mono.mp3" / "audio.xmp"));

  // Without: the others tagged (into the packets the first run left).
  const Outcome again = Tag({first.string(), refused.string(), last.string(), (scratch_ / "job.json").string()});
  // One refused file sets the exit status to 2 although the files before and after it were tagged.
  // The media are the ones the first run tagged, which is why their lines say merged.
  EXPECT_EQ(again.code, 2);
  EXPECT_THAT(again.out, StartsWith(first.string() + ": tagged (merged"));
  EXPECT_THAT(again.out, HasSubstr("\n" + last.string() + ": tagged (merged"));
  EXPECT_THAT(again.err, HasSubstr(refused.string() + ": "));
  EXPECT_EQ(ReadBytes(refused), refusedBefore);
  ExpectHolds(ReadXmp(first), kJobValues);
  ExpectHolds(ReadXmp(last), kJobValues);
}

TEST_F(TagTest, failsOnlyTheFileWhoseProbeCrashesAndTagsTheNextWithANewProbe) {
  // The program beside a probe module that aborts on a file named "crash…".
  fs::create_directories(scratch_ / "alone");
  // The program is copied so that a module named libkxmpmeta-probe.so can stand beside it without
  // touching the folder of the built program. The module must have exactly this name there.
  fs::copy_file(kProgram, scratch_ / "alone" / "kxmpmeta");
  fs::copy_file(kCrashingProbe, scratch_ / "alone" / "libkxmpmeta-probe.so");
  const fs::path crash = Copy("h264_aac.mp4", "crash.mp4");
  const fs::path good = Copy("mono.mp3");
  const std::string crashBefore = ReadBytes(crash);
  const Outcome run =
      Execute((scratch_ / "alone" / "kxmpmeta").string(),
              {"tag", "--library", kLibrary, crash.string(), good.string(), "--job", (scratch_ / "job.json").string()},
              scratch_ / "run");
  // The status is 1, not the 2 of a refused file. Standard output holds the second file's line
  // alone, so the crash, signal 6 (SIGABRT), ended neither the program nor its work on the files
  // that follow.
  EXPECT_EQ(run.code, 1);
  EXPECT_THAT(run.err, HasSubstr(crash.string() + ": probing the file crashed (signal 6)"));
  EXPECT_EQ(run.out, good.string() + ": tagged\n");
  EXPECT_EQ(ReadBytes(crash), crashBefore);
  ExpectHolds(ReadXmp(good), kJobValues);
}

TEST_F(TagTest, commitsNoWriteThatFfmpegCannotOpenOrReadsOtherwiseAndTriesAnEditInPlaceFirst) {
  // The program beside a probe module that reads files otherwise after a write, as their names ask.
  fs::create_directories(scratch_ / "alone");
  fs::copy_file(kProgram, scratch_ / "alone" / "kxmpmeta");
  fs::copy_file(kRereadingProbe, scratch_ / "alone" / "libkxmpmeta-probe.so");
  // `code` is 1 where the tagged result is found to read wrongly and 2 where the run refuses
  // before it has one to check. `message` is looked for as a part of the error, so some rows quote
  // only the telling stretch. `untouched` is false for the one row whose media is already written
  // when the difference shows.
  struct Case {
    const char* name;
    std::vector<std::string> options;
    int code;
    const char* message;
    bool untouched;
  };
  // A WAV file takes its packet by a switch in place, read by the probe through the switch before it is made,
  // with or without --in-place; an MP3 file by a copy, or with --in-place after a trial on a trial copy.
  const Case cases[] = {
      {"unopenable.wav",
       {},
       1,
       "FFmpeg cannot open the file as tagged (not a media file libavformat can read: Invalid data found when "
       "processing input); nothing was written",
       true},
      {"reread.wav",
       {},
       1,
       "FFmpeg reads the file as tagged otherwise than before (stream 1 (audio): duration 48001, was 48000); "
       "nothing was written",
       true},
      {"unopenable.mp3", {}, 1, "FFmpeg cannot open the file as tagged (not a media file", true},
      // OUT's working copy is named after OUT.
      {"reread.wav", {"-o", "OUT"}, 1, "otherwise than before (stream 1 (audio): duration 48001", true},
      {"reread.wav", {"--in-place"}, 1, "(stream 1 (audio): duration 48001, was 48000); nothing was written", true},
      // Read through the switch, MEDIA itself is read before anything it reads is written.
      {"rereadmedia.wav", {}, 1, "(stream 1 (audio): duration 48001, was 48000); nothing was written", true},
      {"rereadmedia.wav", {"--in-place"}, 1, "duration 48001, was 48000); nothing was written", true},
      {"reread.mp3",
       {"--in-place"},
       1,
       "duration 14745601, was 14745600); a trial on a copy of the file's structure shows it; nothing was written",
       true},
      {"unopenable.mp3",
       {"--in-place"},
       1,
       "FFmpeg cannot open the file as tagged (not a media file libavformat can read: Invalid data found when "
       "processing input); a trial on a copy of the file's structure shows it; nothing was written",
       true},
      {"uncopyable.mp3",
       {"--in-place"},
       2,
       "cannot try the edit before making it in place: FFmpeg reads a copy of the file's start and end otherwise "
       "than the file (stream 1 (audio): duration",
       true},
      // The trial passes; the file itself reads otherwise once written, which no copy was left to undo.
      {"rereadmedia.mp3", {"--in-place"}, 1, "; the file was changed in place; restore it from a copy", false},
      {"otherkind.wav",
       {},
       2,
       "the file's first bytes make it WAV, but FFmpeg reads it as mp3; use --sidecar to write the XMP beside it as "
       "otherkind.xmp",
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.name) + (c.options.empty() ? "" : " " + c.options[0]));
    // Both folders start empty for each case, because the check at the end lists everything in
    // them; a file left by one case would be counted against the next.
    fs::remove_all(scratch_ / "media");
    fs::create_directories(scratch_ / "media");
    fs::remove_all(scratch_ / "tmp");
    fs::create_directories(scratch_ / "tmp");
    const fs::path media = scratch_ / "media" / c.name;
    // The bytes are one of two ordinary files, picked by extension. What goes wrong is decided by
    // the file's name, which the probe module reads, so renaming a case changes what it tests.
    fs::copy_file(kMedia / (media.extension() == ".mp3" ? "mono.mp3" : "pcm_s24le.wav"), media);
    const std::string before = ReadBytes(media);
    std::vector<std::string> args = {"tag", "--library", kLibrary, media.string(), (scratch_ / "job.json").string()};
    for (const std::string& option : c.options)
      args.push_back(option == "OUT" ? (scratch_ / "media" / "reread-copy.wav").string() : option);
    // TMPDIR points at a folder of this test, so a trial copy left in the temporary folder is
    // found by the listing below instead of disappearing among other programs' files.
    const Outcome run = Execute((scratch_ / "alone" / "kxmpmeta").string(), args, scratch_ / "run",
                                {"TMPDIR=" + (scratch_ / "tmp").string()});
    EXPECT_EQ(run.code, c.code) << run.err;
    EXPECT_EQ(run.out, "");
    EXPECT_THAT(run.err, StartsWith("kxmpmeta: " + media.string() + ": "));
    EXPECT_THAT(run.err, HasSubstr(c.message));
    // The two sides are compared as truth values, so the check works both ways: the row with
    // `untouched` false must really find the file changed, or its message about restoring it would
    // be wrong.
    EXPECT_EQ(ReadBytes(media) == before, c.untouched);
    // No working copy, trial copy or OUT is left.
    std::vector<std::string> left;
    for (const fs::path& folder : {scratch_ / "media", scratch_ / "tmp"})
      for (const auto& entry : fs::directory_iterator(folder)) left.push_back(entry.path().filename().string());
    EXPECT_EQ(left, std::vector<std::string>{c.name});
  }
}

TEST_F(TagTest, drawsAProgressLineOnATerminalForSeveralFilesAndNoneOtherwise) {
  const fs::path first = Copy("h264_aac.mp4");
  const fs::path second = Copy("mono.mp3");
  const std::string tag = Quoted(kProgram) + " tag --library " + Quoted(kLibrary) + " " + Quoted(first) + " " +
                          Quoted(second) + " " + Quoted(scratch_ / "job.json");
  // script gives the program a terminal; its output is what the terminal showed. One worker draws each file
  // as it starts; several draw how many files are done as each ends, in whatever order they end.
  const auto oneByOne = RunCommand("script -qec " + Quoted(tag + " -P 1") + " /dev/null");
  // The -e option makes script return the status of the command it runs, so 0 here speaks for the
  // tag run and not just for script. The command is quoted a second time as a whole because it
  // passes through two shells.
  EXPECT_EQ(oneByOne.status, 0) << oneByOne.out;
  EXPECT_THAT(oneByOne.out, HasSubstr("[1/2] " + first.string()));
  EXPECT_THAT(oneByOne.out, HasSubstr("[2/2] " + second.string()));
  const auto together = RunCommand("script -qec " + Quoted(tag + " -P 2") + " /dev/null");
  EXPECT_EQ(together.status, 0) << together.out;
  // Either file may be the first one done with two workers, so the pattern fixes the count and
  // accepts both names.
  EXPECT_THAT(together.out, ContainsRegex("\\[1/2\\] [^ ]*(h264_aac.mp4|mono.mp3) 100%"));
  EXPECT_THAT(together.out, ContainsRegex("\\[2/2\\] [^ ]*(h264_aac.mp4|mono.mp3) 100%"));
  // The files again, as they were: nothing but the files' lines.
  Copy("h264_aac.mp4");
  Copy("mono.mp3");
  const auto piped = RunCommand(tag, true);  // standard error read with standard output
  EXPECT_EQ(piped.status, 0) << piped.out;
  // MatchesRegex must match the entire output, so any further line or progress text fails. The
  // time is the only part left open. The files' lines are expected in the order of the arguments.
  EXPECT_THAT(piped.out, MatchesRegex(first.string() + ": tagged\n" + second.string() +
                                      ": tagged\n2 files: 2 tagged in [0-9.]+ s\n"));
  EXPECT_THAT(piped.out, Not(HasSubstr("\r")));
}

TEST_F(TagTest, tagsAFileWithSeveralHardLinksUnderEveryNameWhereItTakesASwitchAndRefusesItWhereACopyWouldPartThem) {
  struct Case {
    const char* file;
    std::vector<std::string> options;
    const char* line;  // nothing: refused
  };
  const Case cases[] = {
      {"h264_aac.mp4", {}, "tagged"},
      {"pcm_s24le.wav", {}, "tagged"},
      {"mono.mp3", {}, nullptr},
      {"mono.mp3", {"--in-place"}, "tagged in place"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.file) + (c.options.empty() ? "" : " " + c.options[0]));
    const fs::path media = Copy(c.file);
    const fs::path link = scratch_ / ("link-" + std::string(c.file));
    // mono.mp3 comes up in two rows, and making a hard link fails if its name is taken, so the
    // link of the earlier row goes first.
    fs::remove(link);
    fs::create_hard_link(media, link);
    const std::string before = ReadBytes(media);
    std::vector<std::string> args = {media.string(), (scratch_ / "job.json").string()};
    args.insert(args.end(), c.options.begin(), c.options.end());
    const Outcome run = Tag(args);
    if (c.line == nullptr) {
      EXPECT_EQ(run.code, 2);
      EXPECT_THAT(run.err, HasSubstr("hard links"));
      EXPECT_EQ(ReadBytes(media), before);
      continue;
    }
    ASSERT_EQ(run.code, 0) << run.err;
    EXPECT_EQ(run.out, media.string() + ": " + c.line + "\n");
    // A new file renamed over the media would leave the link on the old data, with a count of 1. A
    // count of 2, and the job's values read through the other name, show that the shared file
    // itself was written.
    EXPECT_EQ(fs::hard_link_count(media), 2u);
    ExpectHolds(ReadXmp(link), kJobValues);
    EXPECT_EQ(StreamHashes(link), StreamHashes(kMedia / c.file));
  }
}

TEST_F(TagTest, refusesTwoFilesWhoseCopiesWouldShareAName) {
  fs::create_directories(scratch_ / "a");
  fs::create_directories(scratch_ / "b");
  const fs::path a = Copy("h264_aac.mp4", "a/clip.mp4");
  const fs::path b = Copy("h264_aac.mp4", "b/clip.mp4");
  fs::create_directories(scratch_ / "out");
  // Both media are called clip.mp4, so each copy would be out/clip.mp4. The folder must stay
  // empty, which means the clash is found before the first copy is put there, not when the second
  // one meets it.
  const Outcome run = Tag({a.string(), b.string(), "-o", (scratch_ / "out").string()});
  EXPECT_EQ(run.code, 2);
  EXPECT_THAT(run.err, HasSubstr("same name"));
  EXPECT_TRUE(fs::is_empty(scratch_ / "out"));
}

}  // namespace
