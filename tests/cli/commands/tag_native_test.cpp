// kxmpmeta tag --native through the built program, on media generated with
// the legacy tags of each kind: the container's own title, artist, comment
// and copyright say what the XMP says, as ffprobe and exiftool read them;
// a job's null takes them out; every other tag and the streams stay.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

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
using kxmpmeta::program::ScratchFolder;
using namespace kxmpmeta::testing;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

const std::string kProgram = KXMPMETA_CLI_PATH;
const std::string kLibrary = KXMPMETA_LIBRARY_PATH;

// The four values, in the order title, artist, comment, copyright, with what no 8-bit text holds.
const char* const kValues[] = {"Nordlicht über Tromsø", "Zoë Ånström; 北", "aufgenommen im März", "© 2026 Zoë"};
constexpr const char* kJob = R"({"title": "Nordlicht über Tromsø", "creator": "Zoë Ånström; 北",
  "description": "aufgenommen im März", "rights": "© 2026 Zoë"})";
constexpr const char* kNulls = R"({"title": null, "creator": null, "description": null, "rights": null})";
// ffprobe's names of the four.
const char* const kProbeTags[] = {"title", "artist", "comment", "copyright"};

// ffprobe's tags of the container.
Json ProbedTags(const fs::path& path) {
  const Json probe =
      Json::parse(RunCommand("ffprobe -v error -show_format -of json " + Quoted(path)).out, nullptr, false);
  return probe.is_object() ? probe["format"].value("tags", Json::object()) : Json::object();
}

class TagNative : public ::testing::Test {
 protected:
  Outcome Tag(const fs::path& media, const std::string& job, const std::vector<std::string>& more = {}) {
    WriteBytes(scratch_.path() / "job.json", job);
    std::vector<std::string> arguments = {
        "tag", "--library", kLibrary, media.string(), (scratch_.path() / "job.json").string(), "--native"};
    arguments.insert(arguments.end(), more.begin(), more.end());
    return Execute(kProgram, arguments, scratch_.path());
  }
  ScratchFolder scratch_{"kxmpmeta-tag-native"};
};

TEST_F(TagNative, writesTheContainersOwnTagsAsTheXmpSaysThemAndKeepsEveryOtherTag) {
  struct Case {
    const char* file;
    std::vector<std::pair<const char*, int>> keys;  // exiftool's names of the native items, and which of the four
    bool probed;                                    // ffprobe reads them
  };
  const Case cases[] = {
      {"clip.mp4",
       {{"ItemList:Title", 0}, {"ItemList:Artist", 1}, {"ItemList:Comment", 2}, {"ItemList:Copyright", 3}},
       true},
      {"tune.m4a",
       {{"ItemList:Title", 0}, {"ItemList:Artist", 1}, {"ItemList:Comment", 2}, {"ItemList:Copyright", 3}},
       true},
      // FFmpeg writes the comment as ©des too, which is kept up where it is.
      {"clip.mov",
       {{"UserData:Title", 0},
        {"UserData:Artist", 1},
        {"UserData:Comment", 2},
        {"UserData:UserData_des", 2},
        {"UserData:Copyright", 3}},
       true},
      // ffprobe reads none of 3GPP's asset boxes, those ffmpeg wrote included.
      {"clip.3gp",
       {{"UserData:Title", 0}, {"UserData:Performer", 1}, {"UserData:Description", 2}, {"UserData:Copyright", 3}},
       false},
      {"tone.wav", {{"RIFF:Title", 0}, {"RIFF:Artist", 1}, {"RIFF:Comment", 2}, {"RIFF:Copyright", 3}}, true},
      {"clip.avi", {{"RIFF:Title", 0}, {"RIFF:Artist", 1}, {"RIFF:Comment", 2}, {"RIFF:Copyright", 3}}, true},
      {"tone.rf64.wav", {{"RIFF:Title", 0}, {"RIFF:Artist", 1}, {"RIFF:Comment", 2}, {"RIFF:Copyright", 3}}, true},
      {"tone.bw64.wav", {}, true},  // which exiftool does not read
      // FFmpeg writes its comment as TXXX "comment"; players read COMM.
      {"tone.mp3",
       {{"ID3v2_4:Title", 0},
        {"ID3v2_4:Artist", 1},
        {"ID3v2_4:UserDefinedText", -1},
        {"ID3v2_4:Comment-xxx", 2},
        {"ID3v2_4:Copyright", 3}},
       true},
      // Without a tag before, an ID3v2.3 tag, whose texts are UTF-16.
      {"bare.mp3",
       {{"ID3v2_3:Title", 0}, {"ID3v2_3:Artist", 1}, {"ID3v2_3:Comment-xxx", 2}, {"ID3v2_3:Copyright", 3}},
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    const fs::path media = MakeNamedMedia(scratch_.path(), c.file);
    const std::string streams = ReadStreams(media).hashes;
    Json before = Json::parse(LegacyMetadata(media));
    const Outcome tagged = Tag(media, kJob);
    ASSERT_EQ(tagged.code, 0) << tagged.err;
    EXPECT_EQ(ReadStreams(media).hashes, streams);
    Json after = Json::parse(LegacyMetadata(media));
    for (const auto& [key, which] : c.keys) {
      const std::string value = which < 0 ? std::string("(comment) ") + kValues[2] : kValues[which];
      EXPECT_EQ(after.value(key, Json()), value) << key;
      before.erase(key);
      after.erase(key);
    }
    EXPECT_EQ(after, before) << "a tag --native does not write changed";
    if (c.probed) {
      const Json tags = ProbedTags(media);
      for (std::size_t i = 0; i < std::size(kProbeTags); ++i)
        EXPECT_EQ(tags.value(kProbeTags[i], ""), kValues[i]) << kProbeTags[i];
    }

    // A job's null takes them out of the XMP and of the container alike.
    const Outcome nulled = Tag(media, kNulls);
    ASSERT_EQ(nulled.code, 0) << nulled.err;
    after = Json::parse(LegacyMetadata(media));
    for (const auto& [key, which] : c.keys) EXPECT_FALSE(after.contains(key)) << key;
    for (const auto& [key, which] : c.keys) after.erase(key);
    EXPECT_EQ(after, before);
    if (c.probed) {
      const Json tags = ProbedTags(media);
      for (const char* name : kProbeTags) EXPECT_FALSE(tags.contains(name)) << name << " " << tags.dump();
    }
    EXPECT_EQ(ReadStreams(media).hashes, streams);
  }
}

// A WAV file whose INFO list names its title twice, as some editors leave it; ffprobe shows the last copy.
std::string WithTitleTwice(const std::string& wav) {
  return WithChunksBefore(wav, "data",
                          ChunkBytes("LIST",
                                     "INFO" + ChunkBytes("INAM", std::string("First\0", 6), false) +
                                         ChunkBytes("IGNR", std::string("Rock\0", 5), false) +
                                         ChunkBytes("INAM", std::string("Second\0", 7), false),
                                     false));
}

TEST_F(TagNative, givesEveryCopyOfAnInfoItemTheNewText) {
  const fs::path media = MakeMedia(
      scratch_.path(), {"twice.wav", "-f lavfi -i sine=frequency=440:duration=1 -fflags +bitexact", WithTitleTwice});
  ASSERT_EQ(ProbedTags(media).value("title", ""), "Second");
  const Outcome tagged = Tag(media, kJob);
  ASSERT_EQ(tagged.code, 0) << tagged.err;
  EXPECT_EQ(ProbedTags(media).value("title", ""), kValues[0]);
  // Group 4 numbers the copies ("RIFF:Copy1:Title", ...).
  const Json read = Json::parse(
      RunCommand("exiftool -j -a -G1:4 -charset RIFF=UTF8 -RIFF:Title -RIFF:Genre " + Quoted(media)).out)[0];
  std::vector<std::string> titles;
  for (const auto& [key, value] : read.items())
    if (key.ends_with(":Title")) titles.push_back(value.get<std::string>());
  EXPECT_THAT(titles, ElementsAre(kValues[0], kValues[0]));
  EXPECT_EQ(read.value("RIFF:Genre", ""), "Rock");
}

TEST_F(TagNative, refusesATextLongerThanAQuickTimeTextItemHoldsAndLeavesTheFile) {
  const std::string job = Json{{"title", "short"}, {"description", std::string(70000, 'x')}}.dump();
  for (const std::vector<std::string>& mode : {std::vector<std::string>{}, {"--in-place"}}) {
    SCOPED_TRACE(mode.empty() ? "into a copy" : mode[0]);
    const fs::path media = MakeNamedMedia(scratch_.path(), "clip.mov");
    const std::string before = ReadBytes(media);
    const Outcome tagged = Tag(media, job, mode);
    EXPECT_EQ(tagged.code, 2);
    EXPECT_THAT(tagged.out + tagged.err,
                HasSubstr("the comment (70000 bytes) is longer than the 65535 bytes a QuickTime text item holds"));
    EXPECT_EQ(ReadBytes(media), before);
  }
}

TEST_F(TagNative, leavesAiffsTextChunksAloneAndSaysSo) {
  const fs::path media = MakeNamedMedia(scratch_.path(), "tone.aiff");
  const std::string before = LegacyMetadata(media);
  const Outcome tagged = Tag(media, kJob);
  ASSERT_EQ(tagged.code, 0) << tagged.err;
  EXPECT_THAT(tagged.out, HasSubstr("(its own NAME, AUTH, ANNO and (c) chunks left as they are: AIFF's readers agree "
                                    "on no text encoding)"));
  EXPECT_EQ(LegacyMetadata(media), before);
}

TEST_F(TagNative, isLeftOutUnlessAsked) {
  const fs::path media = MakeNamedMedia(scratch_.path(), "clip.mov");
  const std::string before = LegacyMetadata(media);
  WriteBytes(scratch_.path() / "job.json", kJob);
  const Outcome tagged =
      Execute(kProgram, {"tag", "--library", kLibrary, media.string(), (scratch_.path() / "job.json").string()},
              scratch_.path());
  ASSERT_EQ(tagged.code, 0) << tagged.err;
  EXPECT_EQ(LegacyMetadata(media), before);
  EXPECT_EQ(ProbedTags(media).value("title", ""), "A title longer than thirty characters, kept whole");
}

}  // namespace
