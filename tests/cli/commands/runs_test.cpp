// The options of a run over many files through the built program: files
// from lists and folders with odd names, JSON objects read by a JSON reader,
// dry runs that touch nothing, and what -q, -v and -r leave out or add.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <nlohmann/json.hpp>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "media_support.hpp"
#include "program.hpp"

namespace {

namespace fs = std::filesystem;
using Json = nlohmann::json;
using kxmpmeta::program::Execute;
using kxmpmeta::program::Outcome;
using kxmpmeta::program::ReadFile;
using kxmpmeta::program::WriteFile;
using kxmpmeta::testing::Quoted;
using kxmpmeta::testing::RunCommand;
using ::testing::ContainsRegex;
using ::testing::HasSubstr;
using ::testing::MatchesRegex;

const std::string kProgram = KXMPMETA_CLI_PATH;
const fs::path kMedia = KXMPMETA_TEST_MEDIA_DIR;

// Each line of `out` parsed as JSON; a line that does not parse fails the test.
std::vector<Json> JsonLines(const std::string& out) {
  std::vector<Json> objects;
  std::istringstream lines(out);
  // A newline at the end of the output yields no extra object, but an empty line in the middle
  // does not parse as JSON and counts as a failure.
  for (std::string line; std::getline(lines, line);) {
    // With exceptions off a bad line becomes a discarded value, so the check below can report its
    // text and the lines after it are still read.
    objects.push_back(Json::parse(line, nullptr, false));
    EXPECT_FALSE(objects.back().is_discarded()) << "not JSON: " << line;
  }
  return objects;
}

// The bytes a JSON object's "file" names: as it stands, or decoded from its escapes when "fileEscaped" says so.
std::string FileOf(const Json& object) {
  const std::string file = object.at("file").get<std::string>();
  // The key may be absent, which means the same as false: the name then stands for itself,
  // backslashes included.
  if (!object.value("fileEscaped", false)) return file;
  std::string bytes;
  // Undoes two escapes, a doubled backslash and a backslash with x and two hex digits. In
  // bad\xff.mp4 the backslash is at index 3, the digits ff at 5 and 6 become the byte 255, and i
  // moves to 6 so that the loop's own step lands on the dot. A lone backslash at the end makes
  // at() throw instead of reading past the name.
  for (std::size_t i = 0; i < file.size(); ++i) {
    if (file[i] != '\\') {
      bytes += file[i];
    } else if (file.at(i + 1) == '\\') {
      bytes += '\\';
      // Steps over the second backslash, which would otherwise be taken for the start of another
      // escape.
      ++i;
    } else {
      EXPECT_EQ(file.at(i + 1), 'x') << file;
      bytes += static_cast<char>(std::stoi(file.substr(i + 2, 2), nullptr, 16));
      i += 3;
    }
  }
  return bytes;
}

// Every entry under `folder` with a hash of its bytes, or "folder" for a folder.
std::map<std::string, std::string> Tree(const fs::path& folder) {
  // Two trees compare equal when the same names hold the same bytes, so an entry added, removed,
  // renamed or rewritten shows up; times and permissions are not part of it.
  std::map<std::string, std::string> tree;
  for (const auto& entry : fs::recursive_directory_iterator(folder)) {
    const std::string name = entry.path().lexically_relative(folder).string();
    // The bytes go in by redirection so that sha256sum prints a dash in place of the file's name,
    // and the value depends on the content alone. Quoting keeps the shell from taking an odd name
    // apart.
    tree[name] = entry.is_directory() ? "folder" : RunCommand("sha256sum < " + Quoted(entry.path())).out;
  }
  return tree;
}

// Gives a test its scratch folder with a job titled Listed and an empty run folder handed to
// Execute. Media go into folders beside run, so a Tree of a media folder holds just what the test
// put there and what the program changed.
class Runs : public ::testing::Test {
 protected:
  void SetUp() override {
    // A fatal failure in SetUp keeps the test body from running, so missing media are reported
    // once and not as a string of odd failures.
    ASSERT_TRUE(fs::exists(kMedia / "h264_aac.mp4")) << "no test media in " << kMedia;
    fs::create_directories(dir_ / "run");
    WriteFile(dir_ / "job.json", R"({"title": "Listed"})");
  }
  // Returns the target path so that a call can both place a file and name it. copy_file throws
  // when the target exists, so a name can be used once until the file is removed.
  fs::path Copy(const std::string& name, const fs::path& as) const {
    fs::create_directories(as.parent_path());
    fs::copy_file(kMedia / name, as);
    return as;
  }
  // The arguments are taken by value because the command and the library option are put in front
  // of them; the caller's table of cases stays as it was. Run("tag", {"-q", file}) becomes tag
  // --library, the library's path, -q and the file. The input is the program's standard input.
  Outcome Run(const std::string& command, std::vector<std::string> args, const std::string& input = "") const {
    args.insert(args.begin(), {command, "--library", KXMPMETA_LIBRARY_PATH});
    return Execute(kProgram, args, dir_ / "run", {}, input);
  }

  kxmpmeta::program::ScratchFolder scratch_{"kxmpmeta-runs"};
  // Members are initialised in the order they are declared, so scratch_ has to come before dir_,
  // and dir_ before job_.
  fs::path dir_ = scratch_.path();
  std::string job_ = (dir_ / "job.json").string();
};

// Names a list or a folder may hold that a shell, a line or a JSON string does not take as they are.
const std::vector<std::string> kOddNames = {"new\nline.mp4",   "bad\xff.mp4",     "-o",
                                            "--json",          "clip.json",       " spaced out .mp3",
                                            "back\\slash.wav", "\xe5\xa4\x8f.mp4"};

// Chooses media that fit the name's extension. Names without .mp3 or .wav, such as -o, --json and
// clip.json, get MP4 bytes, and the tests expect those files to be tagged as well.
std::string SourceOf(const std::string& name) {
  if (name.find(".mp3") != std::string::npos) return "mono.mp3";
  if (name.find(".wav") != std::string::npos) return "pcm_s24le.wav";
  return "h264_aac.mp4";
}

// The same eight names are tagged twice, once through a list on standard input and once by walking
// a folder. Each case has its own copies, so the second cannot pass on packets the first wrote.
TEST_F(Runs, tagTheFilesOfANulSeparatedListAndOfAFolderByTheirExactNamesAndSayWhichInJson) {
  std::set<std::string> expected;
  std::string list;
  for (const auto& name : kOddNames) {
    expected.insert(Copy(SourceOf(name), dir_ / "listed" / name).string());
    Copy(SourceOf(name), dir_ / "walked" / name);
    // Adding the NUL as a char keeps it in the string, and the last name is ended by one like the
    // others.
    list += (dir_ / "listed" / name).string() + '\0';
  }
  struct Case {
    const char* name;
    std::vector<std::string> args;
    std::string input;
    fs::path folder;
  };
  // The list needs -0 because one of the names holds a newline, which would split it in two in a
  // list of lines.
  const Case cases[] = {
      {"a list on standard input",
       {"--files-from", "-", "-0", "--json", (dir_ / "job.json").string()},
       list,
       dir_ / "listed"},
      {"a folder", {"-r", (dir_ / "walked").string(), (dir_ / "job.json").string(), "--json"}, "", dir_ / "walked"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Outcome run = Run("tag", c.args, c.input);
    EXPECT_EQ(run.code, 0) << run.err;
    // The expression has to match the whole of standard error, so a warning about one of the odd
    // names would fail the test even if the count were right.
    EXPECT_THAT(run.err, MatchesRegex("8 files: 8 tagged in [0-9.]+ s\n"));
    std::set<std::string> tagged;
    for (const Json& object : JsonLines(run.out)) {
      EXPECT_EQ(object.at("status"), "tagged");
      EXPECT_EQ(object.at("exit"), 0);
      EXPECT_EQ(object.at("message"), "tagged");
      // The key is left out, not set to false, for a name that is valid UTF-8. Of the eight names
      // bad\xff.mp4 alone needs it; back\slash.wav comes through with its single backslash and no
      // key.
      EXPECT_EQ(object.contains("fileEscaped"), FileOf(object).find('\xff') != std::string::npos) << object;
      const std::string file = FileOf(object);
      // Cutting off the case's folder lets both cases be compared with the bare names. It works on
      // the text of the path, so it does not matter what the file system makes of the name.
      tagged.insert(fs::path(file).lexically_relative(c.folder).string());
    }
    EXPECT_EQ(tagged, std::set<std::string>(kOddNames.begin(), kOddNames.end()));
    // The packet is in each file the names name.
    for (const auto& name : kOddNames)
      EXPECT_THAT(Run("show", {(c.folder / name).string()}).out, HasSubstr("Listed")) << name;
  }
}

TEST_F(Runs, takeALineSeparatedListFromAFileAndNameEachProblemInItsObject) {
  const fs::path mp4 = Copy("h264_aac.mp4", dir_ / "media" / "a.mp4");
  const fs::path mkv = Copy("chapters.mkv", dir_ / "media" / "b.mkv");
  const fs::path plain = Copy("h264_aac.mp4", dir_ / "media" / "plain.mp4");
  // The blank line between the first two names must not count as a file: three objects are
  // expected below, one for each name.
  WriteFile(dir_ / "list.txt", mp4.string() + "\n\n" + mkv.string() + "\n" + (dir_ / "missing.mp4").string() + "\n");
  const Outcome tag = Run("tag", {"--files-from", (dir_ / "list.txt").string(), "--json", job_});
  // One file is tagged, yet the run ends with the 2 of the refused ones.
  EXPECT_EQ(tag.code, 2);
  std::map<std::string, Json> byFile;
  // Keyed by file, so the checks below do not depend on the order in which the objects are
  // printed.
  for (const Json& object : JsonLines(tag.out)) byFile[object.at("file")] = object;
  ASSERT_EQ(byFile.size(), 3u);
  // If a file had no object, the brackets would insert a null and at() would throw on it, which
  // also fails the test.
  EXPECT_EQ(byFile[mp4.string()].at("status"), "tagged");
  EXPECT_EQ(byFile[mkv.string()].at("status"), "refused");
  EXPECT_EQ(byFile[mkv.string()].at("exit"), 2);
  EXPECT_THAT(byFile[mkv.string()].at("message").get<std::string>(),
              HasSubstr("use --sidecar to write the XMP beside it as b.xmp"));
  EXPECT_EQ(byFile[(dir_ / "missing.mp4").string()].at("status"), "refused");
  // Problems are in the objects; standard error has the summary alone.
  EXPECT_THAT(tag.err, MatchesRegex("3 files: 1 tagged, 2 refused in [0-9.]+ s\n"));
  // show: a file without a packet fails, and the packet travels in the object.
  const Outcome show = Run("show", {"--json", mp4.string(), plain.string()});
  // A missing packet counts as a failure with status 1, unlike the refusals above, which give 2.
  EXPECT_EQ(show.code, 1);
  const std::vector<Json> shown = JsonLines(show.out);
  ASSERT_EQ(shown.size(), 2u);
  for (const Json& object : shown) {
    // Both files are copies of the same media; plain.mp4 was not in the list, so it has no packet
    // to show.
    if (object.at("file") == mp4.string()) {
      EXPECT_EQ(object.at("status"), "shown");
      EXPECT_THAT(object.at("packet").get<std::string>(), HasSubstr("Listed"));
    } else {
      EXPECT_EQ(object.at("status"), "failed");
      EXPECT_EQ(object.at("exit"), 1);
      EXPECT_EQ(object.at("message"), "no XMP packet is embedded in the file");
    }
  }
  // probe: the job in the object.
  const std::vector<Json> probed = JsonLines(Run("probe", {"--json", mp4.string()}).out);
  ASSERT_EQ(probed.size(), 1u);
  EXPECT_EQ(probed[0].at("status"), "probed");
  EXPECT_EQ(probed[0].at("job").at("videoFormat"), "MPEG-4");
}

// The number in the object's kept key must be the one its message tells the user, so the test
// reads it back out of the message.
TEST_F(Runs, countInJsonTheOldPropertiesATagKeptAsItsLineDoes) {
  const fs::path mp4 = Copy("h264_aac.mp4", dir_ / "media" / "a.mp4");
  const fs::path wav = Copy("pcm_s24le.wav", dir_ / "media" / "b.wav");
  // The dash makes the program read the job from standard input. This first run gives both files a
  // creator and rights for the second one to keep.
  ASSERT_EQ(Run("tag", {mp4.string(), wav.string(), "-"}, R"({"creator": "A. Old", "rights": "Old"})").code, 0);
  // Only the title is new: the old creator and rights stay.
  const Outcome again = Run("tag", {"--json", mp4.string(), wav.string(), "-"}, R"({"title": "New"})");
  ASSERT_EQ(again.code, 0) << again.err;
  const std::vector<Json> objects = JsonLines(again.out);
  ASSERT_EQ(objects.size(), 2u);
  for (const Json& object : objects) {
    const std::string message = object.at("message");
    const auto at = message.find(" kept");
    ASSERT_NE(at, std::string::npos) << message;
    // Finds where the number before " kept" begins. In a message holding "(12 kept", at is the
    // space after 12, the search goes back from the 2 to the parenthesis, and start is the 1. If
    // the number opened the message, npos plus one would wrap round to 0, which is right too.
    const std::size_t start = message.find_last_of(" (", at - 1) + 1;
    EXPECT_EQ(object.at("kept"), std::stoi(message.substr(start, at - start))) << message;
    // A lower bound, because the old packet may hold more than the creator and the rights.
    EXPECT_GE(object.at("kept").get<int>(), 2) << message;
  }
}

TEST_F(Runs, refuseListsAndOptionsThatCannotBeTakenBeforeAnyFileIsTouched) {
  const fs::path mp4 = Copy("h264_aac.mp4", dir_ / "media" / "a.mp4");
  // Read once and compared once after the last case, so a write by any of the cases would be seen.
  const std::string before = ReadFile(mp4);
  // The NUL in the fourth case is added as a char: inside a string literal it would end the text
  // there, and the list would reach the program without it.
  const struct {
    const char* name;
    std::vector<std::string> args;
    std::string input;
    const char* message;
  } cases[] = {
      {"-0 without a list", {"-0", mp4.string()}, "", "-0 says how the names of a --files-from list end"},
      {"-q with -v", {"-q", "-v", mp4.string()}, "", "-q and -v exclude each other"},
      {"the job and the list both on standard input",
       {"--files-from", "-", "-"},
       mp4.string(),
       "cannot both come from standard input"},
      {"a NUL byte in a line-separated list",
       {"--files-from", "-"},
       mp4.string() + '\0' + "\n",
       "holds a NUL byte; a list whose names end with NUL bytes needs -0"},
      {"no workers", {"-P", "0", mp4.string()}, "", "Value 0 not in range 1 to 64"},
      {"a folder without -r", {(dir_ / "media").string()}, "", "is a folder"},
  };
  for (const auto& c : cases) {
    const Outcome run = Run("tag", c.args, c.input);
    EXPECT_EQ(run.code, 2) << c.name;
    EXPECT_THAT(run.err, HasSubstr(c.message)) << c.name;
  }
  EXPECT_EQ(ReadFile(mp4), before);
}

TEST_F(Runs, skipWhatAFolderHoldsThatTheCommandDoesNotTakeAndCountIt) {
  Copy("h264_aac.mp4", dir_ / "media" / "a.mp4");
  Copy("chapters.mkv", dir_ / "media" / "b.mkv");
  WriteFile(dir_ / "media" / "notes.txt", "no media");
  WriteFile(dir_ / "media" / ".hidden.mp4", "");
  // Puts file.xmp, video.xmp and audio.xmp inside the folder to be walked, which makes seven files
  // with the two media, the notes and the hidden file.
  ASSERT_EQ(Run("encode", {(dir_ / "job.json").string(), "-o", (dir_ / "media" / "xmp").string()}).code, 0);
  // The order matters, as the cases share one folder: show has to run before tag, or a.mp4 would
  // hold a packet and be counted as shown. The sidecars of the last case go outside the folder so
  // that its count stays at seven.
  const struct {
    const char* command;
    std::vector<std::string> more;
    const char* summary;
  } cases[] = {
      // a.mp4 and b.mkv; notes.txt, the three sidecars and the hidden file skipped
      {"probe", {}, "7 files: 2 probed, 5 skipped"},
      // the sidecars shown; a.mp4 and b.mkv hold no packet; notes.txt and the hidden file skipped
      {"show", {}, "7 files: 3 shown, 2 skipped, 2 failed"},
      // a.mp4 tagged; b.mkv takes no packet and is skipped with the others
      {"tag", {}, "7 files: 1 tagged, 6 skipped"},
      // with sidecars, b.mkv gets them
      {"tag", {"--sidecars", (dir_ / "sidecars").string()}, "7 files: 1 tagged, 1 sidecar, 5 skipped"},
  };
  for (const auto& c : cases) {
    std::vector<std::string> args = {"-r", (dir_ / "media").string(), "-v"};
    args.insert(args.end(), c.more.begin(), c.more.end());
    const Outcome run = Run(c.command, args);
    EXPECT_THAT(run.err, HasSubstr(c.summary)) << c.command << "\n" << run.err;
    EXPECT_THAT(run.err, HasSubstr("notes.txt: skipped: no format the table of containers knows")) << c.command;
    EXPECT_THAT(run.err, HasSubstr(".hidden.mp4: skipped: a hidden entry")) << c.command;
  }
}

TEST_F(Runs, reportOnlyFailuresWhenQuietAndEveryStepWhenVerbose) {
  const fs::path mp4 = Copy("h264_aac.mp4", dir_ / "media" / "a.mp4");
  const fs::path wav = Copy("pcm_s24le.wav", dir_ / "media" / "b.wav");
  const fs::path mkv = Copy("chapters.mkv", dir_ / "media" / "c.mkv");
  const fs::path mp3 = Copy("mono.mp3", dir_ / "media" / "d.mp3");
  const Outcome quiet = Run("tag", {"-q", mp4.string(), wav.string(), mkv.string(), job_});
  EXPECT_EQ(quiet.code, 2);
  EXPECT_EQ(quiet.out, "");
  // The match covers the whole stream, so neither a summary nor a line about the two tagged files
  // may appear beside the refusal.
  EXPECT_THAT(quiet.err, MatchesRegex("kxmpmeta: " + mkv.string() + ": cannot embed XMP in Matroska[^\n]*\n"));
  // The quiet run has already tagged the MP4 and WAV files, so they are tagged here over the
  // packet they hold, while the MP3 file gets its first.
  const Outcome verbose = Run("tag", {"-v", "-P", "2", mp4.string(), wav.string(), mp3.string(), job_});
  EXPECT_EQ(verbose.code, 0) << verbose.err;
  // Two workers may finish in another order, but the lines must come in the order the files were
  // given.
  EXPECT_THAT(verbose.out, MatchesRegex(mp4.string() + ": tagged[^\n]*\n" + wav.string() + ": tagged[^\n]*\n" +
                                        mp3.string() + ": tagged[^\n]*\n"));
  // MP4 and WAV take the packet by a switch in place, MP3 by a copy.
  const std::vector<std::string> switched = {"the new packet written where no reader looks, synced",
                                             "read by the probe through the switch as before",
                                             "switched, read back, the old packet zeroed, synced"};
  const std::vector<std::string> copied = {"working copy made",
                                           "copied",
                                           "edited",
                                           "copy synced and read by the probe as before, the file found unchanged",
                                           "put in the file's place",
                                           "folder synced"};
  const std::pair<fs::path, const std::vector<std::string>*> files[] = {
      {mp4, &switched}, {wav, &switched}, {mp3, &copied}};
  // The first three steps are shared by both ways of tagging; those that write the file follow
  // from its own list.
  for (const auto& [file, edited] : files) {
    std::vector<std::string> steps = {"probed, and the packet it holds read", "job laid over the probe and encoded",
                                      "packets merged"};
    steps.insert(steps.end(), edited->begin(), edited->end());
    // Looked for one at a time because the steps of two files worked on together can mix on
    // standard error; their order is therefore not checked.
    for (const std::string& step : steps)
      EXPECT_THAT(verbose.err, ContainsRegex("kxmpmeta: " + file.string() + ": " + step + " \\([0-9.]+ ms\\)\n"));
  }
}

// Adds nothing to the fixture but a suite name, so that a filter such as DryRun.* runs these tests
// alone.
class DryRun : public Runs {};

TEST_F(DryRun, touchesNoFileAndMakesNoFolderAndSaysWhatEachFileWouldBecome) {
  Copy("h264_aac.mp4", dir_ / "media" / "a.mp4");
  Copy("dropframe_2997.mov", dir_ / "media" / "b.mov");
  Copy("mono.mp3", dir_ / "media" / "c.mp3");
  Copy("chapters.mkv", dir_ / "media" / "d.mkv");
  // One picture serves all the cases: a dry run that wrote something would also make the cases
  // after it fail.
  const auto before = Tree(dir_ / "media");
  const std::string media = (dir_ / "media").string();
  // d.mkv takes no packet. Found by -r it is skipped, leaves no line and the status stays 0; named
  // on its own it is refused, and the run ends with 2 while a.mp4 is still reported.
  const struct {
    const char* name;
    std::vector<std::string> args;
    int code;
    std::vector<std::string> lines;
  } cases[] = {
      {"in their places",
       {"-r", media},
       0,
       {media + "/a.mp4: would be tagged", media + "/b.mov: would be tagged", media + "/c.mp3: would be tagged"}},
      {"in place",
       {"--in-place", media + "/a.mp4", media + "/c.mp3"},
       0,
       {media + "/a.mp4: would be tagged in place", media + "/c.mp3: would be tagged in place"}},
      {"copies in a folder not yet made",
       {"-r", media, "-o", (dir_ / "out" / "deeper").string()},
       0,
       {media + "/a.mp4: a tagged copy would be written to " + (dir_ / "out/deeper/a.mp4").string(),
        media + "/b.mov: a tagged copy would be written to " + (dir_ / "out/deeper/b.mov").string(),
        media + "/c.mp3: a tagged copy would be written to " + (dir_ / "out/deeper/c.mp3").string()}},
      {"sidecars for what takes no packet",
       {media + "/d.mkv", "--sidecars", (dir_ / "xmp").string()},
       0,
       {media + "/d.mkv: sidecars would be written to " + (dir_ / "xmp").string() +
        " (no XMP embedded: cannot embed XMP in Matroska (MKV) files: the XMP toolkit has no handler that can write "
        "it)"}},
      {"a refusal as the write would give it",
       {media + "/d.mkv", media + "/a.mp4"},
       2,
       {media + "/a.mp4: would be tagged"}},
  };
  for (const auto& c : cases) {
    std::vector<std::string> args = c.args;
    args.insert(args.end(), {"--dry-run", (dir_ / "job.json").string()});
    const Outcome run = Run("tag", args);
    EXPECT_EQ(run.code, c.code) << c.name << "\n" << run.err;
    std::string lines;
    for (const auto& line : c.lines) lines += line + "\n";
    // Compared as a whole, so a line too many fails as well, for instance one for the skipped
    // d.mkv or for the refusal.
    EXPECT_EQ(run.out, lines) << c.name;
    EXPECT_EQ(Tree(dir_ / "media"), before) << c.name << ": a dry run changed the files";
    // The tree covers the media folder alone, so the output folders are checked here. Looking for
    // out, not out/deeper, also catches a run that made just the parent.
    EXPECT_FALSE(fs::exists(dir_ / "out")) << c.name;
    EXPECT_FALSE(fs::exists(dir_ / "xmp")) << c.name;
  }
  const std::vector<Json> json = JsonLines(Run("tag", {"--dry-run", "--json", "-r", media, job_}).out);
  ASSERT_EQ(json.size(), 3u);
  for (const Json& object : json) {
    // The status is the one a real run gives; a reader tells the two apart by dryRun.
    EXPECT_EQ(object.at("status"), "tagged");
    EXPECT_EQ(object.at("dryRun"), true);
  }
  EXPECT_EQ(Tree(dir_ / "media"), before);
}

TEST_F(DryRun, saysAFileWouldFailWhenItsDiskHasNoRoomForTheCopyOrTheSpaceItsSwitchAdds) {
  const fs::path small = dir_ / "small";
  fs::create_directories(small);
  const kxmpmeta::program::SmallFileSystem mounted(small, "256k");
  // Mounting needs rights an ordinary user lacks, so the test is skipped there and does not fail.
  if (!mounted.mounted()) GTEST_SKIP() << "needs root to mount a small tmpfs";
  // An MP3 file is tagged by a copy; an MP4 file by a switch in place, which needs room only for what it adds
  // (its movie box moved behind the packet, and twice the packet).
  struct Case {
    const char* file;
    std::size_t filler;  // KiB taken of the 256
    bool fits;
  };
  // The fillers leave 66, 106 and 56 KiB of the 256, less the media file itself. The two MP4 cases
  // differ in the filler alone, so the limit for a switch lies between them.
  const Case cases[] = {{"mono.mp3", 190, false}, {"h264_aac.mp4", 150, true}, {"h264_aac.mp4", 200, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.file) + " beside " + std::to_string(c.filler) + " KiB");
    // Empties the file system, since the room left is reckoned from nothing but the media and the
    // filler, and because Copy could not put a second a.mp4 over the first.
    for (const auto& entry : fs::directory_iterator(small)) fs::remove_all(entry.path());
    const fs::path media = Copy(c.file, small / ("a" + fs::path(c.file).extension().string()));
    WriteFile(small / "filler", std::string(c.filler * 1024, 'x'));
    const auto before = Tree(small);
    const Outcome run = Run("tag", {"--dry-run", media.string(), job_});
    // Lack of room is a failure with status 1, not a refusal with 2.
    EXPECT_EQ(run.code, c.fits ? 0 : 1) << run.err;
    if (!c.fits) {
      EXPECT_THAT(run.err, HasSubstr(media.string() + ": not enough space in " + small.string()));
    }
    // The tree includes the filler and whatever else lies in the small file system, so a working
    // copy left behind would show.
    EXPECT_EQ(Tree(small), before);
  }
}

}  // namespace
