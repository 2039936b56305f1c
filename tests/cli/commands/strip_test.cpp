// kxmpmeta strip through the built program, on media generated at test time:
// the packet gone for every reader (the toolkit, exiftool, grep), the streams
// (ffmpeg's stream hashes), ffprobe's view and every other tag exiftool reads
// as they were, a file tagged and stripped again the file it was, and what a
// file without a packet, a format without a remover and each output mode do.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "media_support.hpp"
#include "program.hpp"

namespace {

namespace fs = std::filesystem;
using kxmpmeta::program::Execute;
using kxmpmeta::program::Outcome;
using kxmpmeta::program::ScratchFolder;
using namespace kxmpmeta::testing;
using ::testing::HasSubstr;
using ::testing::StartsWith;

const std::string kProgram = KXMPMETA_CLI_PATH;
const std::string kLibrary = KXMPMETA_LIBRARY_PATH;

// A value only the tag's packet holds.
const std::string kTagged = "Nordlicht-5KQ2";

class Strip : public ::testing::Test {
 protected:
  fs::path Media(const std::string& name) { return MakeNamedMedia(scratch_.path(), name); }
  Outcome Run(std::vector<std::string> args) const {
    args.insert(args.begin() + 1, {"--library", kLibrary});
    return Execute(kProgram, args, scratch_.path());
  }
  Outcome Tag(const fs::path& media) const {
    WriteBytes(scratch_.path() / "job.json", R"({"title": ")" + kTagged + R"(", "creator": "Zoë"})");
    return Run({"tag", media.string(), (scratch_.path() / "job.json").string()});
  }

  ScratchFolder scratch_{"kxmpmeta-strip"};
};

// What every reader sees of a file that should hold no packet: the toolkit (through show), exiftool's XMP,
// with and without scanning the bytes, and grep.
void ExpectNoPacket(const fs::path& file) {
  const Outcome shown = Execute(kProgram, {"show", "--library", kLibrary, file.string()}, file.parent_path());
  EXPECT_EQ(shown.code, 1) << shown.out;
  EXPECT_THAT(shown.err, HasSubstr("no XMP packet"));
  EXPECT_EQ(RunCommand("exiftool -j -XMP:all -scanForXMP " + Quoted(file)).out.find("XMP"), std::string::npos);
  EXPECT_EQ(RunCommand("grep -c -a " + kTagged + " " + Quoted(file)).out, "0\n");
}

TEST_F(Strip, takesTheTaggedPacketOutOfEachFormatAndLeavesEverythingElse) {
  struct Case {
    const char* file;
    bool sameBytes;    // the file tagged and stripped is the file it was
    const char* line;  // a regular expression
  };
  const std::string given = R"(stripped \(free space given back: the media data moved [0-9]+ KiB back, its chunk )"
                            R"(offsets with it\))";
  const Case cases[] = {
      {"clip.mp4", true, "stripped"},
      {"faststart.mp4", true, given.c_str()},
      {"fragmented.mp4", true, "stripped"},
      {"tune.m4a", true, "stripped"},
      {"clip.mov", true, "stripped"},
      {"faststart.mov", true, given.c_str()},
      // ffmpeg reserved room after its movie box; the writer took it, and the part in whole blocks goes back.
      {"reserved.mov", false, given.c_str()},
      {"tone.wav", true, "stripped"},
      {"clip.avi", true, "stripped"},
      {"tone.rf64.wav", true, "stripped"},
      {"ixml.rf64.wav", true, "stripped"},
      {"tone.bw64.wav", true, "stripped"},
      {"tone.aiff", true, "stripped"},
      {"sowt.aifc", true, "stripped"},
      // Its old packet before the sound data was turned into zeroed filler by the tag.
      {"edited.aiff", false, "stripped"},
      // The ID3v2 tag keeps its frames and 1 KiB of padding, more than ffmpeg left.
      {"tone.mp3", false, "stripped"},
      // The tag added an ID3v2 tag for the packet alone, which goes whole.
      {"bare.mp3", true, "stripped"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    const fs::path media = Media(c.file);
    const std::string original = ReadBytes(media);
    const StreamReading streams = ReadStreams(media);
    ASSERT_TRUE(streams.clean);
    const std::string probed = ProbeSummary(media), legacy = LegacyMetadata(media);
    const Outcome tagged = Tag(media);
    ASSERT_EQ(tagged.code, 0) << tagged.err;

    const Outcome stripped = Run({"strip", media.string()});
    ASSERT_EQ(stripped.code, 0) << stripped.err;
    EXPECT_THAT(stripped.out, ::testing::MatchesRegex(".*: " + std::string(c.line) + "\n"));
    ExpectNoPacket(media);
    EXPECT_EQ(ReadStreams(media).hashes, streams.hashes);
    EXPECT_EQ(ProbeSummary(media), probed);
    EXPECT_EQ(LegacyMetadata(media), legacy);
    if (c.sameBytes) {
      EXPECT_TRUE(ReadBytes(media) == original) << "the file differs from the one it was before the tag";
    }
  }
}

TEST_F(Strip, saysAFileHoldsNoPacketAndLeavesItAsItWasOrCopiesItToOut) {
  struct Case {
    const char* file;
    std::vector<std::string> options;  // OUT stands for the copy's path
    const char* line;
  };
  const Case cases[] = {
      {"clip.mp4", {}, "no XMP packet; left as it was"},
      {"tone.wav", {"--in-place"}, "no XMP packet; left as it was"},
      {"clip.mkv", {}, "no XMP packet; left as it was"},
      {"tone.flac", {}, "no XMP packet; left as it was"},
      {"tone.mp3", {"-o", "OUT"}, "no XMP packet; copy written to OUT"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    const fs::path media = Media(c.file);
    const std::string before = ReadBytes(media);
    const fs::path out = scratch_.path() / ("out-" + std::string(c.file));
    std::vector<std::string> args = {"strip", media.string()};
    for (const std::string& option : c.options) args.push_back(option == "OUT" ? out.string() : option);
    const Outcome run = Run(args);
    ASSERT_EQ(run.code, 0) << run.err;
    std::string line = c.line;
    if (line.find("OUT") != std::string::npos) line.replace(line.find("OUT"), 3, out.string());
    EXPECT_EQ(run.out, media.string() + ": " + line + "\n");
    EXPECT_TRUE(ReadBytes(media) == before);
    EXPECT_EQ(fs::exists(out), !c.options.empty() && c.options[0] == "-o");
    if (fs::exists(out)) {
      EXPECT_TRUE(ReadBytes(out) == before);
    }
  }
}

TEST_F(Strip, refusesFilesItCannotTakeThePacketOutOfAndLeavesThemAsTheyWere) {
  struct Case {
    const char* what;
    const char* file;
    std::string (*bytes)(const std::string& tagged);  // the file's bytes made from a tagged one, or null
    bool tagFirst;
    const char* says;
  };
  const Case cases[] = {
      {"a still image that holds a packet", "still.jpg", nullptr, false,
       "cannot take the XMP packet out of JPEG files: strip takes it out of MP4"},
      {"a WAV file followed by a second form", "tone.wav",
       [](const std::string& wav) { return wav + std::string("RIFF\4\0\0\0AVIX", 12); }, true,
       "data follows the WAV file's RIFF chunk"},
      {"an MP4 file cut short", "clip.mp4", [](const std::string& mp4) { return mp4.substr(0, mp4.size() - 100); },
       true, "a box of the file runs past its end"},
      {"a folder", "", nullptr, false, "is a folder"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fs::path media = scratch_.path();
    if (*c.file != '\0') {
      media = Media(c.file);
      if (c.tagFirst) {
        ASSERT_EQ(Tag(media).code, 0);
      } else {
        ASSERT_EQ(RunCommand("exiftool -q -overwrite_original -XMP-dc:Title=" + kTagged + " " + Quoted(media)).status,
                  0);
      }
      if (c.bytes != nullptr) WriteBytes(media, c.bytes(ReadBytes(media)));
    }
    const std::string before = fs::is_regular_file(media) ? ReadBytes(media) : "";
    for (const char* mode : {"", "--in-place"}) {
      std::vector<std::string> args = {"strip", media.string()};
      if (*mode != '\0') args.push_back(mode);
      const Outcome run = Run(args);
      EXPECT_EQ(run.code, 2) << mode << run.err;
      EXPECT_THAT(run.err, StartsWith("kxmpmeta: " + media.string() + ": ")) << mode;
      EXPECT_THAT(run.err, HasSubstr(c.says)) << mode;
      EXPECT_EQ(run.out, "");
      if (fs::is_regular_file(media)) {
        EXPECT_TRUE(ReadBytes(media) == before) << mode;
      }
    }
  }
}

TEST_F(Strip, writesACopyOrEditsInPlaceAsAskedAndGoesOnPastAFileThatFails) {
  const fs::path video = Media("clip.mp4"), audio = Media("tone.wav"), image = Media("still.jpg");
  for (const fs::path& file : {video, audio}) ASSERT_EQ(Tag(file).code, 0);
  ASSERT_EQ(RunCommand("exiftool -q -overwrite_original -XMP-dc:Title=x " + Quoted(image)).status, 0);
  const std::string videoTagged = ReadBytes(video), audioTagged = ReadBytes(audio);

  // Several MEDIA and -o: a folder of copies, made when missing; the originals as they were.
  const fs::path out = scratch_.path() / "clean";
  const Outcome copies = Run({"strip", video.string(), image.string(), audio.string(), "-o", out.string()});
  EXPECT_EQ(copies.code, 2);
  EXPECT_EQ(copies.out, video.string() + ": stripped copy written to " + (out / "clip.mp4").string() + "\n" +
                            audio.string() + ": stripped copy written to " + (out / "tone.wav").string() + "\n");
  EXPECT_THAT(copies.err, HasSubstr(image.string() + ": cannot take the XMP packet out of JPEG files"));
  EXPECT_TRUE(ReadBytes(video) == videoTagged);
  EXPECT_TRUE(ReadBytes(audio) == audioTagged);
  ExpectNoPacket(out / "clip.mp4");
  ExpectNoPacket(out / "tone.wav");
  EXPECT_EQ(ReadStreams(out / "clip.mp4").hashes, ReadStreams(video).hashes);

  // In place, a file with two names keeps both.
  const fs::path link = scratch_.path() / "link.wav";
  fs::create_hard_link(audio, link);
  const Outcome refused = Run({"strip", audio.string()});
  EXPECT_EQ(refused.code, 2);
  EXPECT_THAT(refused.err, HasSubstr("hard links"));
  EXPECT_TRUE(ReadBytes(audio) == audioTagged);
  const Outcome inPlace = Run({"strip", audio.string(), "--in-place"});
  ASSERT_EQ(inPlace.code, 0) << inPlace.err;
  EXPECT_EQ(inPlace.out, audio.string() + ": stripped in place\n");
  EXPECT_EQ(fs::hard_link_count(audio), 2u);
  ExpectNoPacket(link);
  EXPECT_TRUE(ReadBytes(link) == ReadBytes(out / "tone.wav"));

  const Outcome both = Run({"strip", video.string(), "-o", out.string(), "--in-place"});
  EXPECT_EQ(both.code, 2);
  EXPECT_THAT(both.err, HasSubstr("--in-place and -o exclude each other"));
  EXPECT_TRUE(ReadBytes(video) == videoTagged);
}

TEST_F(Strip, goesThroughAFolderWithItsRunOptionsAndWritesNothingOnADryRun) {
  fs::create_directories(scratch_.path() / "card" / "deeper");
  const fs::path tagged = scratch_.path() / "card" / "a.mp4", clean = scratch_.path() / "card" / "deeper" / "b.wav",
                 image = scratch_.path() / "card" / "c.jpg";
  fs::rename(Media("clip.mp4"), tagged);
  fs::rename(Media("tone.wav"), clean);
  fs::rename(Media("still.jpg"), image);
  ASSERT_EQ(Tag(tagged).code, 0);
  ASSERT_EQ(RunCommand("exiftool -q -overwrite_original -XMP-dc:Title=x " + Quoted(image)).status, 0);
  const std::string taggedBytes = ReadBytes(tagged), imageBytes = ReadBytes(image);

  // The walk leaves the image alone: strip takes no packet out of its format.
  const Outcome dry = Run({"strip", "-r", (scratch_.path() / "card").string(), "--dry-run"});
  EXPECT_EQ(dry.code, 0) << dry.err;
  EXPECT_EQ(dry.out, tagged.string() + ": would be stripped\n" + clean.string() + ": no XMP packet; left as it was\n");
  EXPECT_THAT(dry.err, HasSubstr("3 files: 1 stripped, 1 untouched, 1 skipped"));
  EXPECT_TRUE(ReadBytes(tagged) == taggedBytes);

  const Outcome run = Run({"strip", "-r", (scratch_.path() / "card").string(), "--json", "-P", "2"});
  EXPECT_EQ(run.code, 0) << run.err;
  std::map<std::string, std::string> statuses;
  std::istringstream lines(run.out);
  for (std::string line; std::getline(lines, line);) {
    const nlohmann::json object = nlohmann::json::parse(line);
    statuses[object["file"]] = object["status"];
  }
  EXPECT_EQ(statuses,
            (std::map<std::string, std::string>{{tagged.string(), "stripped"}, {clean.string(), "untouched"}}));
  ExpectNoPacket(tagged);
  EXPECT_TRUE(ReadBytes(image) == imageBytes);
}

}  // namespace
