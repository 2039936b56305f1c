// `kxmpmeta probe` run as a user runs it, on media made by
// tests/media/make_media.sh: one job for one file, one line per file for
// several, errors per file, the worst exit status, and output the encode takes.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "io_faults.hpp"
#include "program.hpp"

namespace {

namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;
using kxmpmeta::program::Execute;
using kxmpmeta::program::Outcome;
using testing::HasSubstr;

const std::string kProgram = KXMPMETA_CLI_PATH;
const std::string kLibrary = KXMPMETA_LIBRARY_PATH;
const fs::path kMedia = KXMPMETA_TEST_MEDIA_DIR;
const std::string kExiftool = "/usr/bin/exiftool";

class ProbeCommand : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(fs::exists(kMedia / "h264_aac.mp4")) << "no test media in " << kMedia;
    dir_ = fs::temp_directory_path() / ("kxmpmeta-probe-command-" + std::to_string(::getpid()));
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }

  Outcome Kxmpmeta(const std::vector<std::string>& args) { return Execute(kProgram, args, dir_); }

  fs::path dir_;
};

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

TEST_F(ProbeCommand, OneFileGivesAJobThatTheEncodeTakes) {
  const std::string media = (kMedia / "timecode_23976.mov").string();
  const Outcome probe = Kxmpmeta({"probe", media});
  ASSERT_EQ(probe.code, 0) << probe.err;
  EXPECT_EQ(probe.err, "");
  const Json job = Json::parse(probe.out);
  EXPECT_EQ(job["frameSize"], Json({{"width", 320}, {"height", 240}}));
  EXPECT_EQ(job["timecodeFormat"], "23976Timecode");

  const fs::path jobFile = dir_ / "job.json";
  kxmpmeta::program::WriteFile(jobFile, probe.out);
  const Outcome encode = Kxmpmeta({"encode", jobFile.string(), "--library", kLibrary, "-o", (dir_ / "out").string()});
  EXPECT_EQ(encode.code, 0) << encode.err;
  EXPECT_EQ(encode.err, "");
  // What exiftool reads back from the sidecars is what the file said.
  const Outcome read =
      Execute(kExiftool,
              {"-s3", "-XMP-xapDyn:TimecodeFormat", "-XMP-stCap:CaptureTimecodeCapturetime", "-XMP-xapDynV:NaturalRate",
               (dir_ / "out" / "file.xmp").string(), (dir_ / "out" / "video.xmp").string()},
              dir_);
  ASSERT_EQ(read.code, 0) << read.err;
  EXPECT_THAT(Lines(read.out), testing::IsSupersetOf({"23976Timecode", "1:0:0:0", "23.976"})) << read.out;
}

TEST_F(ProbeCommand, SeveralFilesGiveALineEachAndTheWorstStatus) {
  const std::string good = (kMedia / "pcm_s24le.wav").string();
  const std::string other = (kMedia / "tagged_15fps.mov").string();
  const std::string missing = (dir_ / "missing.mp4").string();
  kxmpmeta::program::WriteFile(dir_ / "notes.txt", "not media\n");
  const std::string text = (dir_ / "notes.txt").string();

  const Outcome run = Kxmpmeta({"probe", good, missing, other, text});
  EXPECT_EQ(run.code, 2);
  const auto lines = Lines(run.out);
  ASSERT_EQ(lines.size(), 2u) << run.out;
  const Json first = Json::parse(lines[0]), second = Json::parse(lines[1]);
  EXPECT_EQ(first["file"], good);
  EXPECT_EQ(first["job"]["audioSampleSize"], 24);
  EXPECT_EQ(second["file"], other);
  EXPECT_EQ(second["job"]["title"], "Ça va");

  EXPECT_THAT(run.err, HasSubstr("kxmpmeta: " + missing + ": cannot open: No such file or directory\n"));
  EXPECT_THAT(run.err, HasSubstr("kxmpmeta: " + text + ": not a media file libavformat can read"));
  EXPECT_THAT(run.err, HasSubstr("kxmpmeta: " + other + ": note: timecodeFormat left out"));
}

// FFmpeg's libraries and the ones they need take some 20 ms to load: only the probe module links them.
TEST_F(ProbeCommand, givesAFilesCreationTimeInUtcToTheSecondWhateverZoneItWasWrittenIn) {
  struct Case {
    const char* file;
    const char* source;   // ffmpeg's test source
    const char* written;  // the creation_time ffmpeg is given
    const char* tagged;   // what libavformat reads back from the file, as ffprobe shows it
  };
  // MP4 keeps seconds since 1904 in UTC, Matroska its date in UTC to the nanosecond, FLAC the text as given.
  const Case cases[] = {
      {"zoned.mp4", "testsrc2=duration=0.2", "2024-06-21T21:45:07+02:00", "2024-06-21T19:45:07.000000Z"},
      {"fraction.mkv", "testsrc2=duration=0.2", "2024-06-21T19:45:07.123456Z", "2024-06-21T19:45:07.123456Z"},
      {"zoned.flac", "sine=duration=0.2", "2024-06-21T21:45:07+02:00", "2024-06-21T21:45:07+02:00"},
      {"west.flac", "sine=duration=0.2", "2024-06-21T14:15:07-05:30", "2024-06-21T14:15:07-05:30"},
  };
  // Each file made from its source with its creation_time, and the creation_time read back.
  constexpr const char* kMake =
      R"(ffmpeg -v error -nostdin -y -f lavfi -i "$0" -metadata creation_time="$1" "$2" && )"
      R"(ffprobe -v error -show_entries format_tags=creation_time -of default=nw=1:nk=1 "$2")";
  std::vector<std::string> args = {"probe"};
  for (const auto& c : cases) {
    const std::string path = (dir_ / c.file).string();
    const Outcome made = Execute("/bin/sh", {"-c", kMake, c.source, c.written, path}, dir_);
    ASSERT_EQ(made.code, 0) << made.err;
    ASSERT_EQ(made.out, std::string(c.tagged) + "\n") << c.file;
    args.push_back(path);
  }
  const Outcome probe = Kxmpmeta(args);
  ASSERT_EQ(probe.code, 0) << probe.err;
  EXPECT_THAT(probe.err, ::testing::MatchesRegex("4 files: 4 probed in [0-9.]+ s\n"));
  const auto lines = Lines(probe.out);
  ASSERT_EQ(lines.size(), std::size(cases));
  for (const auto& line : lines) EXPECT_EQ(Json::parse(line)["job"]["createDate"], "2024-06-21T19:45:07") << line;
}

TEST_F(ProbeCommand, TheProgramItselfDoesNotLinkFfmpeg) {
  const Outcome read = Execute("/usr/bin/readelf", {"--dynamic", kProgram}, dir_);
  ASSERT_EQ(read.code, 0) << read.err;
  EXPECT_THAT(read.out, HasSubstr("(NEEDED)"));
  for (const char* library : {"libavformat", "libavcodec", "libavutil"})
    EXPECT_THAT(read.out, testing::Not(HasSubstr(library)));
}

TEST_F(ProbeCommand, AProgramWithoutItsProbeModuleSaysWhereItLooked) {
  fs::create_directories(dir_ / "alone");
  fs::copy_file(kProgram, dir_ / "alone" / "kxmpmeta");
  const Outcome run = Execute((dir_ / "alone" / "kxmpmeta").string(), {"probe", (kMedia / "mono.mp3").string()}, dir_);
  EXPECT_EQ(run.code, 1);
  EXPECT_EQ(run.out, "");
  EXPECT_THAT(run.err, HasSubstr("cannot load the probe module"));
  EXPECT_THAT(run.err, HasSubstr((dir_ / "alone" / "libkxmpmeta-probe.so").string()));
}

TEST_F(ProbeCommand, NoFileIsAUsageError) {
  const Outcome run = Kxmpmeta({"probe"});
  EXPECT_EQ(run.code, 2);
  EXPECT_EQ(run.out, "");
  EXPECT_THAT(run.err, HasSubstr("no media file given"));
}

// A read of the file that fails, or ends before the file does, while it is probed: the user learns of it
// (exit 1 and the reason) instead of getting what the probe made of the rest, such as another bit rate.
TEST_F(ProbeCommand, saysAReadOfTheFileFailedInsteadOfProbingWhatItGotThrough) {
  kxmpmeta::faults::InjectedRuns faults(dir_ / "fault-state", KXMPMETA_IO_FAULT_INJECTOR);
  for (const char* file : {"mpeg4_pcm.avi", "pcm_s24le.wav", "mono.mp3", "h264_aac.mp4"}) {
    const std::vector<std::string> args = {"probe", (kMedia / file).string()};
    const Outcome clean = Execute(kProgram, args, dir_, faults.Environment());
    ASSERT_EQ(clean.code, 0) << clean.err;
    for (const char* group : {"read", "pread", "lseek"}) {
      for (const std::uint64_t call : kxmpmeta::faults::SampledCalls(faults.Count(group))) {
        for (const char* action : {"EIO", "zero"}) {
          const kxmpmeta::faults::Fault fault{group, call, action, ""};
          if (fault.action == std::string("zero") && fault.group == std::string("lseek")) continue;
          SCOPED_TRACE(std::string(file) + " " + fault.Text());
          const Outcome run = Execute(kProgram, args, dir_, faults.Environment(fault));
          if (fault.action == std::string("EIO")) {
            EXPECT_EQ(run.code, 1) << run.out;
            EXPECT_THAT(run.err, HasSubstr(std::strerror(EIO)));
          } else if (run.code == 0) {
            EXPECT_EQ(run.out, clean.out) << "an early end of the file taken for its end";
          } else {
            EXPECT_EQ(run.code, 1);
            EXPECT_THAT(run.err, HasSubstr("ended early"));
          }
        }
      }
    }
  }
}

}  // namespace
