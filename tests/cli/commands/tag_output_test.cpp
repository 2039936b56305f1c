// Where kxmpmeta tag writes with -o, through the built program on the
// generated media: a name ending in / and several MEDIA name a folder, made
// when missing as encode makes its folder, and taken away again when no file
// went into it. What each copy holds is read back by exiftool.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <vector>

#include "media_support.hpp"
#include "program.hpp"

namespace {

namespace fs = std::filesystem;
using kxmpmeta::program::Execute;
using kxmpmeta::program::Outcome;
using kxmpmeta::program::ScratchFolder;
using kxmpmeta::testing::Quoted;
using kxmpmeta::testing::ReadBytes;
using kxmpmeta::testing::RunCommand;
using kxmpmeta::testing::WriteBytes;
using ::testing::HasSubstr;

const std::string kProgram = KXMPMETA_CLI_PATH;
const std::string kLibrary = KXMPMETA_LIBRARY_PATH;
const fs::path kMedia = KXMPMETA_TEST_MEDIA_DIR;

class TagOutput : public ::testing::Test {
 protected:
  void SetUp() override { WriteBytes(dir_ / "job.json", R"({"title": "Nordlicht"})"); }

  // The media named, copied from the generated ones; names of no generated file stay missing.
  std::vector<std::string> Media(const std::vector<std::string>& names) const {
    std::vector<std::string> paths;
    for (const auto& name : names) {
      if (fs::exists(kMedia / name)) fs::copy_file(kMedia / name, dir_ / name, fs::copy_options::overwrite_existing);
      paths.push_back((dir_ / name).string());
    }
    return paths;
  }

  Outcome Run(std::vector<std::string> args) const {
    args.insert(args.begin(), "--library");
    args.insert(args.begin() + 1, kLibrary);
    return Execute(kProgram, args, dir_);
  }

  Outcome Tag(const std::vector<std::string>& media, std::vector<std::string> options) const {
    std::vector<std::string> args = {"tag"};
    args.insert(args.end(), media.begin(), media.end());
    args.push_back((dir_ / "job.json").string());
    args.insert(args.end(), options.begin(), options.end());
    return Run(args);
  }

  // The folder `name` in the scratch folder, as -o is given it.
  std::string Folder(const std::string& name, bool slash) const { return (dir_ / name).string() + (slash ? "/" : ""); }

  ScratchFolder scratch_{"kxmpmeta-tag-output"};
  fs::path dir_ = scratch_.path();
};

// The container as ffprobe reads it from the bytes: its demuxer and, for the MP4 family, the major brand.
std::string FormatOf(const fs::path& path) {
  return RunCommand("ffprobe -v error -show_entries format=format_name:format_tags=major_brand -of compact " +
                    Quoted(path))
      .out;
}

std::string TitleIn(const fs::path& path) { return RunCommand("exiftool -s3 -XMP-dc:Title " + Quoted(path)).out; }

TEST_F(TagOutput, makesTheFolderANameEndingInASlashOrSeveralMediaNameAndPutsEachCopyInIt) {
  struct Case {
    std::vector<std::string> media;
    std::string folder;
    bool slash;
  };
  const Case cases[] = {
      {{"h264_aac.mp4"}, "new", true},
      {{"h264_aac.mp4", "pcm_s24le.wav"}, "new", false},
      {{"h264_aac.mp4", "pcm_s24le.wav"}, "new", true},
      {{"mono.mp3"}, "a/b", true},
  };
  // The mode encode -o gives a folder it makes, under the same umask.
  ASSERT_EQ(Run({"encode", (dir_ / "job.json").string(), "-o", Folder("encoded", false)}).code, 0);
  const fs::perms encodeMode = fs::status(dir_ / "encoded").permissions();
  const mode_t mask = ::umask(0);
  ::umask(mask);
  EXPECT_EQ(encodeMode, static_cast<fs::perms>(0777 & ~mask));

  for (const auto& c : cases) {
    SCOPED_TRACE(c.folder + (c.slash ? "/ " : " ") + ::testing::PrintToString(c.media));
    fs::remove_all(dir_ / "new");
    fs::remove_all(dir_ / "a");
    const std::vector<std::string> media = Media(c.media);
    const Outcome run = Tag(media, {"-o", Folder(c.folder, c.slash)});
    ASSERT_EQ(run.code, 0) << run.err;
    EXPECT_EQ(fs::status(dir_ / c.folder).permissions(), encodeMode);
    std::string lines;
    for (std::size_t i = 0; i < media.size(); ++i) {
      const fs::path copy = dir_ / c.folder / c.media[i];
      EXPECT_EQ(TitleIn(copy), "Nordlicht\n") << copy;
      EXPECT_EQ(ReadBytes(media[i]), ReadBytes(kMedia / c.media[i])) << "MEDIA changed";
      lines +=
          media[i] + ": tagged copy written to " + (fs::path(Folder(c.folder, c.slash)) / c.media[i]).string() + "\n";
    }
    EXPECT_EQ(run.out, lines);
  }
}

TEST_F(TagOutput, takesAwayAFolderItMadeWhenNoFileWentIntoItAndKeepsEveryOther) {
  struct Case {
    const char* what;
    std::vector<std::string> media;
    std::vector<std::string> options;  // NEW: a folder to make, OLD: an empty folder that exists
    bool kept;                         // whether the folder is there after the run
  };
  const Case cases[] = {
      {"one missing file", {"missing.mp4"}, {"-o", "NEW/"}, false},
      {"two files, each refused", {"missing.mp4", "chapters.mkv"}, {"-o", "NEW"}, false},
      {"two files, one tagged", {"h264_aac.mp4", "missing.wav"}, {"-o", "NEW"}, true},
      {"two files' sidecars, each refused", {"missing.mp4", "missing.wav"}, {"--sidecars", "NEW"}, false},
      {"a folder that was there", {"missing.mp4"}, {"-o", "OLD/"}, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(dir_ / "out");
    std::vector<std::string> options;
    for (const auto& o : c.options) {
      if (o == "OLD/") fs::create_directory(dir_ / "out");
      options.push_back(o == "NEW" ? Folder("out", false) : o == "NEW/" || o == "OLD/" ? Folder("out", true) : o);
    }
    const Outcome run = Tag(Media(c.media), options);
    EXPECT_EQ(run.code, 2) << run.err;
    EXPECT_EQ(fs::exists(dir_ / "out"), c.kept);
  }
}

TEST_F(TagOutput, notesACopyWhoseNameSaysAnotherFormatAndWritesItInItsFilesOwn) {
  struct Case {
    const char* media;
    const char* as;  // MEDIA's name, when it is not the generated file's
    const char* out;
    const char* note;  // what the note says after "OUT is named as ", or null for none
  };
  const Case cases[] = {
      {"h264_aac.mp4", nullptr, "tagged.mov", "MOV, but the copy is MP4, as the file is"},
      {"timecode_23976.mov", nullptr, "tagged.mp4", "MP4, but the copy is MOV, as the file is"},
      {"pcm_s24le.wav", nullptr, "tagged.avi", "AVI, but the copy is WAV, as the file is"},
      // Names the toolkit would take for its MP3 and MPEG handlers, whatever the bytes say.
      {"h264_aac.mp4", nullptr, "tagged.mp3", "MP3, but the copy is MP4, as the file is"},
      {"timecode_23976.mov", nullptr, "tagged.mpg", "MPEG program stream, but the copy is MOV, as the file is"},
      {"h264_aac.mp4", nullptr, "tagged.MP4", nullptr},
      {"h264_aac.mp4", nullptr, "tagged.m4v", nullptr},
      {"h264_aac.mp4", nullptr, "tagged", nullptr},
      {"h264_aac.mp4", nullptr, "tagged.mp4.bak", nullptr},
      // The file's own name says the same: the copy is named as its file is.
      {"h264_aac.mp4", "clip.mov", "tagged.mov", nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.media) + " -o " + c.out);
    const fs::path media = dir_ / (c.as != nullptr ? c.as : c.media);
    fs::copy_file(kMedia / c.media, media, fs::copy_options::overwrite_existing);
    const fs::path out = dir_ / c.out;
    fs::remove(out);
    const Outcome run = Tag({media.string()}, {"-o", out.string()});
    ASSERT_EQ(run.code, 0) << run.err;
    EXPECT_EQ(run.out, media.string() + ": tagged copy written to " + out.string() + "\n");
    if (c.note != nullptr)
      EXPECT_EQ(run.err, "kxmpmeta: " + media.string() + ": note: " + out.string() + " is named as " + c.note +
                             ": a tagged copy keeps its file's format whatever its name\n");
    else
      EXPECT_THAT(run.err, ::testing::Not(HasSubstr("is named as")));
    EXPECT_EQ(FormatOf(out), FormatOf(media));
    EXPECT_EQ(TitleIn(out), "Nordlicht\n");
    // Our own reading goes by the bytes too, and so does a second tag of the copy in place.
    const Outcome shown = Run({"show", "--job", out.string()});
    EXPECT_EQ(shown.code, 0) << shown.err;
    EXPECT_THAT(shown.out, HasSubstr("\"title\": \"Nordlicht\""));
    const Outcome again = Tag({out.string()}, {"--in-place"});
    EXPECT_EQ(again.code, 0) << again.err;
    EXPECT_EQ(TitleIn(out), "Nordlicht\n");
  }
}

TEST_F(TagOutput, tagsShowsAndStripsAFileInAFolderNamedAsACameraCardsFoldersAre) {
  // The toolkit's handlers for camera cards look around a file in such a folder for the card's other folders.
  for (const char* folder : {"clip", "Sub", "CLIP"}) {
    SCOPED_TRACE(folder);
    fs::create_directories(dir_ / folder);
    const std::string media = (dir_ / folder / "tone.wav").string();
    fs::copy_file(kMedia / "pcm_s24le.wav", media, fs::copy_options::overwrite_existing);
    const Outcome tagged = Run({"tag", media, (dir_ / "job.json").string()});
    EXPECT_EQ(tagged.code, 0) << tagged.err;
    EXPECT_EQ(TitleIn(media), "Nordlicht\n");
    const Outcome shown = Run({"show", media});
    EXPECT_EQ(shown.code, 0) << shown.err;
    EXPECT_THAT(shown.out, HasSubstr("Nordlicht"));
    const Outcome stripped = Run({"strip", media});
    EXPECT_EQ(stripped.code, 0) << stripped.err;
    EXPECT_EQ(TitleIn(media), "");
  }
}

}  // namespace
