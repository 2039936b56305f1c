// kxmpmeta tag on MP4 and QuickTime files through the built program: the
// file's line says what moved, a movie box in front of the media data stays
// there (and --faststart puts one there), and an in-place tag of a damaged
// movie fails before it writes anything.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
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

const std::string kProgram = KXMPMETA_CLI_PATH;
const std::string kLibrary = KXMPMETA_LIBRARY_PATH;

class TagLayout : public ::testing::Test {
 protected:
  // A fresh copy of a generated file, named as it was made.
  fs::path Media(const std::string& name) { return MakeNamedMedia(scratch_.path(), name); }
  Outcome Tag(const fs::path& media, std::vector<std::string> options) {
    const fs::path job = scratch_.path() / "job.json";
    WriteBytes(job, R"({"title": "Sommerlicht"})");
    options.insert(options.begin(), {"tag", "--library", kLibrary, media.string(), job.string()});
    return Execute(kProgram, options, scratch_.path());
  }

  ScratchFolder scratch_{"kxmpmeta-tag-layout"};
};

TEST_F(TagLayout, saysOnTheFilesLineWhatMovedAndLeavesTheMovieBoxInFrontOfTheMediaData) {
  struct Case {
    std::string file;
    std::vector<std::string> options;
    std::string line;   // after the file's name
    std::string first;  // the first top-level box after ftyp
  };
  const Case cases[] = {
      {"faststart.mov", {}, ": tagged (fast start kept: the media data moved ", "moov"},
      {"faststart.mp4", {"--in-place"}, ": tagged in place (fast start kept: the media data moved ", "moov"},
      {"clip.mp4", {"--faststart"}, ": tagged (movie box moved in front of the media data, its chunk offsets", "moov"},
      {"clip.mov", {"--faststart", "--in-place"}, ": tagged in place (movie box moved in front", "moov"},
      {"clip.mov", {}, ": tagged\n", "wide"},
      {"fragmented.mp4", {"--faststart"}, ": tagged\n", "moov"},
  };
  for (const Case& c : cases) {
    const fs::path media = Media(c.file);
    SCOPED_TRACE(c.file + (c.options.empty() ? "" : " " + c.options[0]));
    const StreamReading before = ReadStreams(media);
    const Outcome run = Tag(media, c.options);
    ASSERT_EQ(run.code, 0) << run.out << run.err;
    EXPECT_EQ(run.out.rfind(media.string() + c.line, 0), 0u) << run.out;
    EXPECT_EQ(TopLevelBoxTypes(ReadBytes(media)).at(1), c.first);
    EXPECT_EQ(ReadStreams(media).hashes, before.hashes);
    EXPECT_EQ(RunCommand("exiftool -s3 -XMP-dc:Title " + Quoted(media)).out, "Sommerlicht\n");
  }
}

TEST_F(TagLayout, leavesADamagedMovieAsItWasWhenAnInPlaceTagFails) {
  // The first box of a type inside the movie box, found by its type's bytes, given a new 32-bit size or count.
  const auto set = [](std::string& bytes, const char* type, std::size_t field, std::uint32_t value) {
    const std::size_t at = bytes.find(type) - 4 + field;
    for (int i = 0; i < 4; ++i) bytes[at + static_cast<std::size_t>(i)] = static_cast<char>(value >> (24 - 8 * i));
  };
  const struct {
    std::string file;
    std::function<void(std::string&)> damage;
  } cases[] = {
      {"clip.mov", [&](std::string& b) { set(b, "mvhd", 0, 8); }},
      {"faststart.mov", [&](std::string& b) { set(b, "stts", 12, 1001); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    const fs::path media = Media(c.file);
    std::string bytes = ReadBytes(media);
    c.damage(bytes);
    WriteBytes(media, bytes);
    const Outcome run = Tag(media, {"--in-place"});
    EXPECT_EQ(run.code, 2) << run.err;
    EXPECT_THAT(run.err, HasSubstr("the movie box is damaged"));
    EXPECT_EQ(ReadBytes(media), bytes);
  }
}

}  // namespace
