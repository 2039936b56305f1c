// The files of a run over many files: lists read one name a line or
// NUL-separated, names taken only as paths, and folders gone through under -r
// in the order of their names, without following links to folders.
#include "app/file_list.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "base/errors.hpp"
#include "program.hpp"

namespace {

namespace fs = std::filesystem;
using namespace kxmpmeta::cli;
using kxmpmeta::program::WriteFile;
using ::testing::HasSubstr;

class FileList : public ::testing::Test {
 protected:
  // The list `text` read from a file.
  std::vector<std::string> Read(const std::string& text, bool nul) {
    WriteFile(list_, text);
    return ReadFileList(list_.string(), nul);
  }
  // The message of the refusal of the list `text`, or "" when it is read.
  std::string Refusal(const std::string& path, bool nul) {
    // Only UsageError counts as a refusal; any other exception passes through and fails the test.
    // The list is given by its path, so devices, folders and missing files can be tried as well.
    try {
      ReadFileList(path, nul);
    } catch (const UsageError& e) {
      return e.what();
    }
    return "";
  }

  // Must stay declared before `list_`, whose initialiser asks it for its path: members are
  // initialised in the order of their declaration.
  kxmpmeta::program::ScratchFolder scratch_{"kxmpmeta-lists"};
  fs::path list_ = scratch_.path() / "list";
};

TEST_F(FileList, takesEachNameAsItStandsOneALineOrEndedByNulBytes) {
  using Names = std::vector<std::string>;
  // Texts with NUL bytes are built with an explicit length, since a bare literal would end at the
  // first one. In the 14-byte case "a\nb.mp4" and its NUL take 8 bytes, "c.mov" and its NUL the
  // other 6.
  const struct {
    const char* name;
    std::string text;
    bool nul;
    Names names;
  } cases[] = {
      {"lines", "a.mp4\nb c.mov\n", false, {"a.mp4", "b c.mov"}},
      {"a last line without its end", "a.mp4\nb.mov", false, {"a.mp4", "b.mov"}},
      {"empty lines left out", "\n\na.mp4\n\n", false, {"a.mp4"}},
      {"spaces, tabs, a carriage return and a dash kept",
       " a\t.mp4 \r\n-o\n--json\n",
       false,
       {" a\t.mp4 \r", "-o", "--json"}},
      {"NUL-separated names with line feeds in them",
       std::string("a\nb.mp4\0c.mov\0", 14),
       true,
       {"a\nb.mp4", "c.mov"}},
      {"a last NUL-separated name without its end", std::string("a\0b", 3), true, {"a", "b"}},
      {"bytes that are no UTF-8", "bad\xff.mp4\n", false, {"bad\xff.mp4"}},
      {"nothing", "", false, {}},
  };
  for (const auto& c : cases) EXPECT_EQ(Read(c.text, c.nul), c.names) << c.name;
}

TEST_F(FileList, refusesWhatNoListOfPathsHoldsSayingWhereItIs) {
  // Names are counted from one. An empty name is refused only in a NUL-separated list; in a list
  // of lines it is left out, as the test above shows.
  const struct {
    const char* name;
    std::string text;
    bool nul;
    const char* message;
  } cases[] = {
      {"a NUL byte in a line", std::string("a.mp4\nb\0c\n", 10), false,
       "name 2 holds a NUL byte; a list whose names end with NUL bytes needs -0"},
      {"an empty NUL-separated name", std::string("a\0\0b", 4), true, "name 2 is empty"},
      {"a name longer than a path", std::string(5000, 'a') + "\n", false, "name 1 is longer than 4095 bytes"},
  };
  for (const auto& c : cases) {
    WriteFile(list_, c.text);
    EXPECT_THAT(Refusal(list_.string(), c.nul), HasSubstr(c.message)) << c.name;
  }
  EXPECT_THAT(Refusal((scratch_.path() / "missing").string(), false), HasSubstr("cannot read it: No such file"));
  EXPECT_THAT(Refusal(scratch_.path().string(), false), HasSubstr("is a folder, not a list"));
}

// Both reads can end only because names are checked while the list is being read; taking in the
// whole file first would never finish.
TEST_F(FileList, endsADeviceWithoutEndAtItsFirstImpossibleName) {
  // Zeros without end: empty names when they are the separators, one NUL-filled name when lines are.
  EXPECT_THAT(Refusal("/dev/zero", true), HasSubstr("name 1 is empty"));
  // The line never ends, so its length has to stop the reading before the NUL bytes in it can be
  // reported.
  EXPECT_THAT(Refusal("/dev/zero", false), HasSubstr("longer than 4095 bytes"));
}

class FolderWalk : public ::testing::Test {
 protected:
  void SetUp() override {
    // Creates missing parents as well, so "tree" needs no entry of its own.
    for (const char* folder : {"tree/b", "tree/b/deeper", "tree/.hidden", "outside"})
      fs::create_directories(at(folder));
    for (const char* file : {"tree/c.mp4", "tree/a.wav", "tree/b/x.mov", "tree/b/deeper/y.mp3", "tree/.hidden/h.mp4",
                             "tree/.dot.mp4", "tree/new\nline.mp4", "tree/bad\xff.mp4", "outside/o.mp4"})
      WriteFile(at(file), "x");
    fs::create_directory_symlink(at("outside"), at("tree/link-to-folder"));
    // Points back to a folder above itself: a walk that followed it would go round in circles.
    fs::create_directory_symlink(at("tree"), at("tree/b/loop"));
    fs::create_symlink(at("outside/o.mp4"), at("tree/link-to-file.mp4"));
    fs::create_symlink(at("nothing"), at("tree/dangling"));
    // A pipe without a writer would block whoever opens it for reading, so the walk has to sort it
    // out by its type. ASSERT keeps the test from running on a half-built tree.
    ASSERT_EQ(::mkfifo(at("tree/fifo").c_str(), 0600), 0);
  }
  std::string at(const std::string& relative) const { return (scratch_.path() / relative).string(); }

  kxmpmeta::program::ScratchFolder scratch_{"kxmpmeta-walk"};
};

TEST_F(FolderWalk, goesThroughFoldersInTheOrderOfTheirNamesAndFollowsNoLinkToAFolder) {
  // The last flag is what opens folders; the empty string stands where the other test names a list
  // file.
  const std::vector<RunFile> files = GatherFiles({{at("tree")}, "", false, true});
  std::vector<std::string> taken, skipped;
  // Skipped entries are returned among the others with their reason in `skipped`, so the loop
  // parts them into two lists, each keeping the order of the walk. Taken files end in a bare
  // space, as their reason is empty.
  for (const RunFile& file : files) {
    EXPECT_TRUE(file.found) << file.path;
    EXPECT_EQ(file.problem, "") << file.path;
    (file.skipped.empty() ? taken : skipped).push_back(file.path.substr(at("tree").size() + 1) + " " + file.skipped);
  }
  // What a folder holds comes at the folder's own place in the order: "b/..." stands after "a.wav"
  // and before "bad\xff.mp4". A link to a file is taken like a file.
  EXPECT_EQ(taken, (std::vector<std::string>{"a.wav ", "b/deeper/y.mp3 ", "b/x.mov ", "bad\xff.mp4 ", "c.mp4 ",
                                             "link-to-file.mp4 ", "new\nline.mp4 "}));
  // The hidden folder and the linked one have one entry each, for themselves: "h.mp4" and "o.mp4"
  // appear in neither list, so nobody looked inside.
  EXPECT_EQ(skipped, (std::vector<std::string>{".dot.mp4 a hidden entry", ".hidden a hidden entry",
                                               "b/loop a symbolic link to a folder, not followed",
                                               "dangling a symbolic link to nothing", "fifo not a regular file",
                                               "link-to-folder a symbolic link to a folder, not followed"}));
}

TEST_F(FolderWalk, takesNamedFilesAndFoldersAsTheyAreWithoutDashOrJobMeaningAndFoldersOnlyUnderR) {
  WriteFile(at("list"), at("tree/c.mp4") + "\n" + at("tree/b") + "\n-o\njob.json\n");
  // Without the last flag the names pass through unexamined: the folder stays one entry, and "-o"
  // and "job.json" are accepted although no such files were made.
  const std::vector<RunFile> plain = GatherFiles({{at("tree/a.wav")}, at("list"), false, false});
  std::vector<std::string> paths;
  for (const RunFile& file : plain) {
    EXPECT_FALSE(file.found);
    EXPECT_EQ(file.skipped, "");
    paths.push_back(file.path);
  }
  EXPECT_EQ(paths, (std::vector<std::string>{at("tree/a.wav"), at("tree/c.mp4"), at("tree/b"), "-o", "job.json"}));
  const std::vector<RunFile> walked = GatherFiles({{}, at("list"), false, true});
  // Fatal, because the lines below index into the result.
  ASSERT_EQ(walked.size(), 6u);  // c.mp4, what b holds (its loop skipped), -o and job.json
  EXPECT_EQ(walked[1].path, at("tree/b") + "/deeper/y.mp3");
  // The entry for "b/loop", which sorts between "b/deeper" and "b/x.mov"; that puts "-o" at index
  // 4.
  EXPECT_NE(walked[2].skipped, "");
  EXPECT_EQ(walked[4].path, "-o");
  // `found` tells the two origins apart: false for a name that was given, true for one met inside
  // a folder.
  EXPECT_FALSE(walked[0].found);
  EXPECT_TRUE(walked[1].found);
}

}  // namespace
