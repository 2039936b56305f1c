// The safe replacement of a media file: the path holds the old file or the
// new one, whole, whatever fails or stops the run after any step; what the
// file was (mode, owner, other names) is kept or the replacement refused.
// Plain files and small edits stand in for media and the embed.
#include "files/safe_replace.hpp"

#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <csignal>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "base/errors.hpp"
#include "files/temporaries.hpp"
#include "locks.hpp"
#include "program.hpp"

namespace {

namespace fs = std::filesystem;
using kxmpmeta::cli::EditInPlace;
using kxmpmeta::cli::InputError;
using kxmpmeta::cli::ReplaceSafely;
using kxmpmeta::cli::ReplaceStep;
using ::testing::AllOf;
using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::ThrowsMessage;

// The tests compare whole contents with these two: kOld is the file untouched, kOld + kTag is one
// edit, and kOld + kTag + kTag is two. A cut copy equals none of them, and an edit run twice shows
// as well.
const std::string kOld = "old media bytes, a few of them";
const std::string kTag = " + tagged";

using kxmpmeta::program::ReadFile;
using kxmpmeta::program::WriteFile;

void Append(const std::string& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary | std::ios::app) << bytes;
}

// The edit the tests make: appends kTag, as an embed that grows the file would.
void Tag(const std::string& path) { Append(path, kTag); }

// Uses lstat, so a symlink is described itself, not the file it leads to. A path that cannot be
// read gives the zeroed struct: inode 0, mode 0.
struct stat StatOf(const fs::path& path) {
  struct stat s {};
  ::lstat(path.c_str(), &s);
  return s;
}

// Runs `body` in a child process, as an unprivileged user when the tests run as root; its exit status.
int RunUnprivileged(const std::function<int()>& body) {
  // The child works on a copy of the test's memory, so what `body` assigns to captured variables
  // never reaches the parent. Only the exit status and changes on disk come back.
  const pid_t child = ::fork();
  if (child == 0) {
    // The group goes first: once setuid has given up root, setgid would be refused. Status 99
    // tells a failed switch from the codes the bodies return. Leaving through _exit keeps the
    // child from running on into the rest of the test program.
    if (::geteuid() == 0 && (::setgid(65534) != 0 || ::setuid(65534) != 0)) ::_exit(99);
    ::_exit(body());
  }
  int status = 0;
  ::waitpid(child, &status, 0);
  // A child ended by a signal is reported as a shell does it: SIGKILL (9) gives 137, which no body
  // here returns.
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

class SafeReplace : public ::testing::Test {
 protected:
  void SetUp() override {
    // Children that run as another user must pass through this folder to reach the files below it,
    // so others need search permission on it.
    fs::permissions(dir_, static_cast<fs::perms>(0755));
    WriteFile(media_, kOld);
  }
  // The names in `dir`, dot files included, so a forgotten temporary copy shows up in the
  // comparison. They are sorted because directory_iterator promises no order.
  std::vector<std::string> Entries(const fs::path& dir) const {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  }
  std::vector<std::string> Entries() const { return Entries(dir_); }

  // The order of these members matters: dir_ is initialised from scratch_, and media_ from dir_.
  kxmpmeta::program::ScratchFolder scratch_{"kxmpmeta-replace"};
  fs::path dir_ = scratch_.path();
  fs::path media_ = dir_ / "movie.mp4";
};

// The observer looks at the file after each step, so a write to it ahead of the rename is caught
// as it happens and not only in the final state.
TEST_F(SafeReplace, putsTheEditedCopyInTheFilesPlaceAndLeavesNothingElse) {
  const ino_t before = StatOf(media_).st_ino;
  std::vector<ReplaceStep> steps;
  ReplaceSafely(media_.string(), media_.string(), Tag, [&](ReplaceStep step, const std::string&) {
    steps.push_back(step);
    // Steps compare by the order of their enumerators, which must therefore follow the order in
    // which the steps run.
    if (step < ReplaceStep::kRenamed) {
      EXPECT_EQ(ReadFile(media_), kOld) << "written before the rename";
    }
  });
  EXPECT_EQ(ReadFile(media_), kOld + kTag);
  // A different inode shows that another file was moved into place and the old one was not
  // rewritten. The two exist side by side before the rename, so they cannot share a number.
  EXPECT_NE(StatOf(media_).st_ino, before);
  EXPECT_EQ(Entries(), std::vector<std::string>{"movie.mp4"});
  EXPECT_EQ(steps.size(), 6u);
}

TEST_F(SafeReplace, givesTheEditTheCopyUnderAMarkedNameBesideTheFile) {
  std::string seen;
  // This edit changes nothing and only records the path it is handed.
  ReplaceSafely(media_.string(), media_.string(), [&](const std::string& path) { seen = path; });
  // The copy has to be in the same folder because rename works only within one file system.
  EXPECT_EQ(fs::path(seen).parent_path(), dir_);
  EXPECT_THAT(fs::path(seen).filename().string(),
              ::testing::MatchesRegex("\\.movie\\.mp4\\.kxmpmeta-[A-Za-z0-9]{6}\\.tmp"));
}

TEST_F(SafeReplace, keepsTheModeAndOwnerOfTheFileItReplaces) {
  fs::permissions(media_, static_cast<fs::perms>(0640));
  const bool root = ::geteuid() == 0;
  // Giving a file to another user takes root, so without it only the mode is checked.
  if (root) {
    ASSERT_EQ(::chown(media_.c_str(), 1234, 5678), 0);
  }
  ReplaceSafely(media_.string(), media_.string(), Tag);
  const struct stat after = StatOf(media_);
  // The mask drops the file type bits and keeps the permissions with setuid, setgid and sticky, so
  // stray special bits would fail the test too.
  EXPECT_EQ(after.st_mode & 07777, 0640u);
  if (root) {
    EXPECT_EQ(after.st_uid, 1234u);
    EXPECT_EQ(after.st_gid, 5678u);
  }
}

TEST_F(SafeReplace, keepsTheExtendedAttributesOfTheFileItReplaces) {
  const std::string value = "from the camera";
  if (::setxattr(media_.c_str(), "user.kxmpmeta.origin", value.data(), value.size(), 0) != 0)
    GTEST_SKIP() << "the file system here keeps no user attributes";
  ReplaceSafely(media_.string(), media_.string(), Tag);
  // The buffer is larger than the 15 bytes of the value, so a value that came back longer would
  // still be read and would fail the comparison.
  std::string kept(64, '\0');
  const ssize_t n = ::getxattr(media_.c_str(), "user.kxmpmeta.origin", kept.data(), kept.size());
  ASSERT_GE(n, 0) << "the attribute is gone";
  // getxattr returns a length and adds no terminator. Without the cut to n the string would keep
  // its padding zeros and never equal `value`.
  kept.resize(static_cast<std::size_t>(n));
  EXPECT_EQ(kept, value);
  EXPECT_EQ(ReadFile(media_), kOld + kTag);
}

TEST_F(SafeReplace, followsASymlinkToTheFileAndReplacesThatFile) {
  fs::create_symlink(media_, dir_ / "link.mp4");
  ReplaceSafely((dir_ / "link.mp4").string(), (dir_ / "link.mp4").string(), Tag);
  // Renaming over the link's own name would have turned it into a regular file and left movie.mp4
  // without the tag.
  EXPECT_TRUE(fs::is_symlink(dir_ / "link.mp4"));
  EXPECT_EQ(ReadFile(media_), kOld + kTag);
  EXPECT_EQ(Entries(), (std::vector<std::string>{"link.mp4", "movie.mp4"}));
}

// A rename swaps the file under one name only, so other.mp4 would go on showing the old bytes.
// EditInPlace writes to the inode both names share, which is why the refusal points to --in-place.
TEST_F(SafeReplace, refusesAFileWithSeveralHardLinksWhichEditInPlaceUpdatesUnderEveryName) {
  fs::create_hard_link(media_, dir_ / "other.mp4");
  EXPECT_THAT([&] { ReplaceSafely(media_.string(), media_.string(), Tag); },
              ThrowsMessage<InputError>(AllOf(HasSubstr("2 hard links"), HasSubstr("--in-place"))));
  EXPECT_EQ(ReadFile(media_), kOld);
  EXPECT_EQ(Entries(), (std::vector<std::string>{"movie.mp4", "other.mp4"}));
  EditInPlace(media_.string(), Tag);
  EXPECT_EQ(ReadFile(dir_ / "other.mp4"), kOld + kTag);
}

TEST_F(SafeReplace, writesOutputBesideItWithTheSourcesModeAndLeavesTheSourceAlone) {
  fs::permissions(media_, static_cast<fs::perms>(0604));
  fs::create_directory(dir_ / "out");
  const fs::path out = dir_ / "out" / "tagged.mp4";
  // The second round must again give one tag, not two: the copy is taken from the source and not
  // from the output already there.
  for (int round = 0; round < 2; ++round) {  // made, then replaced
    ReplaceSafely(media_.string(), out.string(), Tag);
    EXPECT_EQ(ReadFile(out), kOld + kTag);
    EXPECT_EQ(StatOf(out).st_mode & 07777, 0604u);
    EXPECT_EQ(ReadFile(media_), kOld);
    EXPECT_EQ(Entries(dir_ / "out"), std::vector<std::string>{"tagged.mp4"});
  }
}

TEST_F(SafeReplace, writesAReadOnlySourceToOutputAsAUserWhoCannotWriteTheSource) {
  // The edit opens the copy by its name; a copy made with the source's mode 0444 at once would refuse it.
  const fs::path folder = dir_ / "out";
  fs::create_directory(folder);
  // As root, the folder goes to the child's user so that the child can create files in it, and the
  // source too, so that keeping its owner asks for no right the child lacks.
  if (::geteuid() == 0) {
    ASSERT_EQ(::chown(folder.c_str(), 65534, 65534), 0);
    ASSERT_EQ(::chown(media_.c_str(), 65534, 65534), 0);
  }
  fs::permissions(media_, static_cast<fs::perms>(0444));
  const fs::path out = folder / "tagged.mp4";
  // The exception is turned into a status inside the child, since it cannot cross to the parent: 0
  // is written, 1 is refused.
  const int code = RunUnprivileged([&] {
    try {
      ReplaceSafely(media_.string(), out.string(), Tag);
      return 0;
    } catch (const std::exception&) {
      return 1;
    }
  });
  EXPECT_EQ(code, 0);
  EXPECT_EQ(ReadFile(out), kOld + kTag);
  EXPECT_EQ(StatOf(out).st_mode & 07777, 0444u);
  EXPECT_EQ(ReadFile(media_), kOld);
  EXPECT_EQ(Entries(folder), std::vector<std::string>{"tagged.mp4"});
}

TEST_F(SafeReplace, replacesAFileWhoseNameIsAsLongAsTheSystemAllowsAndRemovesItsKilledRunsCopies) {
  // 255 bytes: the copy's name beside it is cut to fit, on a character's edge (before the first "é").
  const std::string name = std::string(242, 'a') + "\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9z.mp4";
  ASSERT_EQ(name.size(), 255u);
  const fs::path media = dir_ / name;
  WriteFile(media, kOld);
  std::string copy;
  ReplaceSafely(media.string(), media.string(), Tag, [&](ReplaceStep step, const std::string& path) {
    // The path is taken at the first step, while the copy still goes by its temporary name.
    if (step == ReplaceStep::kTemporaryMade) copy = fs::path(path).filename().string();
  });
  EXPECT_EQ(ReadFile(media), kOld + kTag);
  EXPECT_EQ(Entries(), (std::vector<std::string>{name, "movie.mp4"}));
  EXPECT_EQ(copy.size(), 255u);
  // The room is shared out as a dot, 234 bytes of the name, a dot, and 19 bytes for "kxmpmeta-",
  // six characters and ".tmp": 1 + 234 + 1 + 19 = 255.
  EXPECT_EQ(copy.compare(0, 236, "." + std::string(234, 'a') + "."), 0) << copy;
  EXPECT_TRUE(kxmpmeta::cli::IsTemporaryNameOf(copy, name, kxmpmeta::cli::TemporaryRole::kWritten));
  // What a run killed outright left is known as this file's and goes with the next run.
  WriteFile(dir_ / copy, "left");
  ReplaceSafely(media.string(), media.string(), Tag);
  EXPECT_EQ(Entries(), (std::vector<std::string>{name, "movie.mp4"}));
}

// Both outputs differ from the source as strings, one by a "." in the path and one by a symlink,
// so comparing the text of the paths would not find that they name one file.
TEST_F(SafeReplace, takesAnOutputThatNamesTheSourceItselfForAReplacement) {
  ReplaceSafely(media_.string(), (dir_ / "." / "movie.mp4").string(), Tag);
  EXPECT_EQ(ReadFile(media_), kOld + kTag);
  fs::create_symlink(media_, dir_ / "link.mp4");
  ReplaceSafely(media_.string(), (dir_ / "link.mp4").string(), Tag);
  EXPECT_EQ(ReadFile(media_), kOld + kTag + kTag);
  EXPECT_TRUE(fs::is_symlink(dir_ / "link.mp4"));
}

TEST_F(SafeReplace, refusesWhatIsNoRegularFile) {
  fs::create_directory(dir_ / "folder");
  // A FIFO with no writer blocks a plain open for reading, so the check of the file's kind has to
  // come before such an open, or the test would hang here.
  ASSERT_EQ(::mkfifo((dir_ / "fifo").c_str(), 0644), 0);
  struct Case {
    fs::path source, target;
    const char* message;
  };
  const std::vector<Case> cases = {
      {dir_ / "folder", dir_ / "folder", "is a folder"},
      {dir_ / "missing.mp4", dir_ / "missing.mp4", "no such file"},
      {dir_ / "fifo", dir_ / "fifo", "not a regular file"},
      {media_, dir_ / "folder", "is a folder"},
      {media_, dir_ / "fifo", "not a regular file"},
  };
  for (const auto& c : cases) {
    EXPECT_THAT([&] { ReplaceSafely(c.source.string(), c.target.string(), Tag); },
                ThrowsMessage<InputError>(HasSubstr(c.message)))
        << c.source << " -> " << c.target;
    // The cases with media_ as source are wrong in their target only. EditInPlace takes a single
    // path and would succeed on media_, tagging the file that must still equal kOld below.
    if (c.source != media_) {
      EXPECT_THAT([&] { EditInPlace(c.source.string(), Tag); }, ThrowsMessage<InputError>(HasSubstr(c.message)))
          << c.source;
    }
  }
  EXPECT_EQ(ReadFile(media_), kOld);
  EXPECT_EQ(Entries(), (std::vector<std::string>{"fifo", "folder", "movie.mp4"}));
}

TEST_F(SafeReplace, passesTheEditsErrorOnAndLeavesTheFileAsItWas) {
  // What the embed does with a truncated file: it gives up.
  auto damaged = [](const std::string& path) {
    // The bytes go in before the throw, so the copy is already changed when the edit fails. The
    // file must show none of them.
    Append(path, "half a box");
    throw InputError("the file ends inside a box: it is damaged");
  };
  EXPECT_THAT([&] { ReplaceSafely(media_.string(), media_.string(), damaged); },
              ThrowsMessage<InputError>(HasSubstr("damaged")));
  EXPECT_EQ(ReadFile(media_), kOld);
  EXPECT_EQ(Entries(), std::vector<std::string>{"movie.mp4"});
}

// Each change is made from inside the edit, when the source has been copied but not yet replaced.
// Putting the copy in place then would lose what the other writer did.
TEST_F(SafeReplace, refusesASourceThatChangesWhileItIsTagged) {
  struct Case {
    const char* change;
    std::function<void(const fs::path&)> make;
  };
  const std::vector<Case> cases = {
      {"grows", [](const fs::path& p) { Append(p.string(), "more"); }},
      {"is rewritten at the same size",
       [](const fs::path& p) {
         // The time is read before the rewrite and set 5 seconds later afterwards. The size stays
         // the same, and a rewrite this quick could otherwise fall on the same timestamp.
         // UTIME_OMIT leaves the access time as it is.
         timespec later[2] = {{0, UTIME_OMIT}, {StatOf(p).st_mtim.tv_sec + 5, 0}};
         WriteFile(p, std::string(kOld.size(), 'x'));
         ::utimensat(AT_FDCWD, p.c_str(), later, 0);
       }},
      {"is replaced by another file",
       [](const fs::path& p) {
         // The new file has the same bytes and size as the old, so the contents do not give the
         // swap away.
         WriteFile(p.string() + ".new", kOld);
         fs::rename(p.string() + ".new", p);
       }},
  };
  for (const auto& c : cases) {
    WriteFile(media_, kOld);
    const std::string seen = ReadFile(media_);
    EXPECT_THAT(
        [&] {
          ReplaceSafely(media_.string(), media_.string(), [&](const std::string& work) {
            Tag(work);
            c.make(media_);
          });
        },
        ThrowsMessage<std::runtime_error>(HasSubstr("changed while it was being tagged")))
        << c.change;
    // What the file holds now differs by case ("more" at the end, all x, or kOld again), so the
    // check is only that the tag did not get in.
    EXPECT_THAT(ReadFile(media_), Not(HasSubstr(kTag))) << c.change;
    EXPECT_EQ(Entries(), std::vector<std::string>{"movie.mp4"}) << c.change;
  }
}

// In running order. The tests below fail or stop a replacement once at each of these steps, so a
// step left out of this list would go untested.
constexpr ReplaceStep kSteps[] = {ReplaceStep::kTemporaryMade, ReplaceStep::kCopied,  ReplaceStep::kEdited,
                                  ReplaceStep::kSynced,        ReplaceStep::kRenamed, ReplaceStep::kFolderSynced};

// What the file holds once a replacement stops after `step`: the old file up to the rename, the new one after.
std::string Expected(ReplaceStep step) { return step < ReplaceStep::kRenamed ? kOld : kOld + kTag; }

// The observer's exception stands in for a failing step. A failure from kRenamed on still reaches
// the caller although the file already holds the new bytes, so an error does not mean that the
// file is unchanged.
TEST_F(SafeReplace, leavesTheOldFileOrTheNewOneWholeAndNoCopyWhenAStepFails) {
  for (const ReplaceStep failing : kSteps) {
    WriteFile(media_, kOld);
    EXPECT_THROW(ReplaceSafely(media_.string(), media_.string(), Tag,
                               [&](ReplaceStep step, const std::string&) {
                                 if (step == failing) throw std::runtime_error("injected");
                               }),
                 std::runtime_error);
    EXPECT_EQ(ReadFile(media_), Expected(failing)) << static_cast<int>(failing);
    EXPECT_EQ(Entries(), std::vector<std::string>{"movie.mp4"}) << static_cast<int>(failing);
  }
}

// The parameter is the number of the signal that stops the run.
class SafeReplaceStopped : public SafeReplace, public ::testing::WithParamInterface<int> {};

TEST_P(SafeReplaceStopped, afterAnyStepLeavesTheOldFileOrTheNewOneWhole) {
  const int signal = GetParam();
  for (const ReplaceStep stopping : kSteps) {
    WriteFile(media_, kOld);
    // The run is stopped in a child because the signal ends the whole process. The parent then
    // reads from disk what was left.
    const pid_t child = ::fork();
    if (child == 0) {
      ReplaceSafely(media_.string(), media_.string(), Tag, [&](ReplaceStep step, const std::string&) {
        // raise returns only after a handler has run, so the stop falls exactly at this step and
        // not somewhere in the next one.
        if (step == stopping) ::raise(signal);
      });
      ::_exit(0);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    // Read before the clean-up run below, which tags the file once more and would hide the state
    // the stopped run left.
    EXPECT_EQ(ReadFile(media_), Expected(stopping)) << static_cast<int>(stopping);
    // SIGKILL cannot be caught, so the child has no chance to clean up and is reported as ended by
    // the signal. The other three must end in a normal exit with the copy removed.
    if (signal == SIGKILL) {
      EXPECT_TRUE(WIFSIGNALED(status));
      // A run killed outright leaves its copy, unlocked, which the next run removes.
      ReplaceSafely(media_.string(), media_.string(), Tag);
      EXPECT_EQ(Entries(), std::vector<std::string>{"movie.mp4"}) << static_cast<int>(stopping);
    } else {
      ASSERT_TRUE(WIFEXITED(status));
      // That is 130 for SIGINT (2), 143 for SIGTERM (15) and 129 for SIGHUP (1). A status of 0
      // would mean that the run went on to its end despite the signal.
      EXPECT_EQ(WEXITSTATUS(status), 128 + signal);
      EXPECT_EQ(Entries(), std::vector<std::string>{"movie.mp4"}) << static_cast<int>(stopping);
    }
  }
}

INSTANTIATE_TEST_SUITE_P(IntTermHupKill, SafeReplaceStopped, ::testing::Values(SIGINT, SIGTERM, SIGHUP, SIGKILL));

TEST_F(SafeReplace, reportsAFullDiskAndLeavesTheFileAsItWas) {
  const fs::path small = dir_ / "small";
  fs::create_directory(small);
  const kxmpmeta::program::SmallFileSystem mounted(small, "256k");
  if (!mounted.mounted()) GTEST_SKIP() << "needs root to mount a small tmpfs";
  const fs::path media = small / "movie.mp4";
  // One file of 160 KiB fits into the 256 KiB, but the file and its copy need 320 KiB, so the
  // space runs out while the copy is made.
  const std::string big(160 * 1024, 'm');  // the copy needs as much again
  WriteFile(media, big);
  // Makes sure that the original was written whole, so the full disk met below is the copy's
  // doing.
  ASSERT_EQ(ReadFile(media).size(), big.size());
  EXPECT_THAT([&] { ReplaceSafely(media.string(), media.string(), Tag); },
              ThrowsMessage<std::runtime_error>(HasSubstr("No space left on device")));
  EXPECT_EQ(ReadFile(media), big);
  EXPECT_EQ(Entries(small), std::vector<std::string>{"movie.mp4"});
}

TEST_F(SafeReplace, saysWhyAReadOnlyFileOrFolderOrAnotherUsersFileCannotBeReplaced) {
  struct Case {
    const char* what;
    mode_t fileMode, folderMode;
    bool othersFile;  // owned by another user, so its owner cannot be kept
    const char* message;
  };
  // Each case has one obstacle and leaves the other permissions open, so the message can come only
  // from the obstacle under test.
  const std::vector<Case> cases = {
      {"read-only file", 0444, 0777, false, "the file is read-only"},
      {"read-only folder", 0666, 0555, false, "cannot create a temporary file in"},
      {"another user's file", 0666, 0777, true, "cannot keep the owner of"},
  };
  const bool root = ::geteuid() == 0;
  for (const auto& c : cases) {
    if (c.othersFile && !root) continue;  // only root can give a file away
    const fs::path folder = dir_ / c.what;
    fs::create_directory(folder);
    const fs::path media = folder / "movie.mp4";
    WriteFile(media, kOld);
    if (root) {
      // Folder and file go to the user the child becomes, apart from the file of the last case.
      // Otherwise the owner check could refuse the first two cases as well.
      ASSERT_EQ(::chown(folder.c_str(), 65534, 65534), 0);
      ASSERT_EQ(::chown(media.c_str(), c.othersFile ? 1234 : 65534, 65534), 0);
    }
    // The permissions come last: without root, the media file could not be created in a folder
    // already set to 0555.
    fs::permissions(media, static_cast<fs::perms>(c.fileMode));
    fs::permissions(folder, static_cast<fs::perms>(c.folderMode));
    const int code = RunUnprivileged([&] {
      try {
        ReplaceSafely(media.string(), media.string(), Tag);
        return 1;
      } catch (const std::runtime_error& e) {
        // Status 0 means refused with the expected words and 2 refused with others. A replacement
        // that succeeds returns 1, so it cannot pass for a refusal.
        return std::string(e.what()).find(c.message) != std::string::npos ? 0 : 2;
      }
    });
    EXPECT_EQ(code, 0) << c.what << " (1: replaced anyway, 2: another message)";
    EXPECT_EQ(ReadFile(media), kOld) << c.what;
    EXPECT_EQ(Entries(folder), std::vector<std::string>{"movie.mp4"}) << c.what;
  }
}

TEST_F(SafeReplace, removesOnlyTheCopiesOfTheFileThatKilledRunsLeftAndSaysSo) {
  struct Case {
    const char* entry;
    bool locked, removed;
  };
  const std::vector<Case> cases = {
      {".movie.mp4.kxmpmeta-Ab3dE9.tmp", false, true},   // a killed run's copy
      {".movie.mp4.kxmpmeta-Zz0Zz0.tmp", true, false},   // a live run holds it
      {".other.mp4.kxmpmeta-Ab3dE9.tmp", false, false},  // another file's
      {".movie.mp4.kxmpmeta-Ab3dE9.old", false, false},  // not a copy
      {".movie.mp4.kxmpmeta-Ab3d!9.tmp", false, false},  // not letters and digits
      // Names a person gave, which have the look of a copy but not its mark.
      {".movie.mp4.Ab3dE9.mp4", false, false},
      {".movie.mp4.backup.mp4", false, false},
      {".movie.mp4.orig01.mp4", false, false},
  };
  std::vector<int> held;
  for (const auto& c : cases) {
    const fs::path path = dir_ / c.entry;
    WriteFile(path, "copy");
    if (c.locked) {
      // flock belongs to the open file, not to the process, so this lock counts against the run
      // below even though both are in one process. The descriptor must stay open until that run is
      // over, as closing it releases the lock.
      held.push_back(::open(path.c_str(), O_RDONLY));
      ASSERT_EQ(::flock(held.back(), LOCK_EX), 0);
    }
  }
  std::vector<std::string> told;
  kxmpmeta::cli::ReplaceAlong along;
  along.notice = [&](const std::string& line) { told.push_back(line); };
  ReplaceSafely(media_.string(), media_.string(), Tag, {}, along);
  for (const int fd : held) ::close(fd);
  for (const auto& c : cases) EXPECT_EQ(fs::exists(dir_ / c.entry), !c.removed) << c.entry;
  // Exactly one line is expected: the copies left alone, the locked one among them, are not
  // mentioned.
  EXPECT_THAT(told, ::testing::ElementsAre(HasSubstr("removed " + (dir_ / cases[0].entry).string())));
  EXPECT_EQ(ReadFile(media_), kOld + kTag);
}

// With the lock working, the first edit counts to 1, waits until the other run is queued, tags and
// counts back to 0 before the second enters. Without it the second would count to 2 and set
// `overlapped`, which also ends the first one's wait, so the test fails instead of hanging.
TEST_F(SafeReplace, editsOneFileInPlaceOneRunAfterTheOther) {
  std::atomic<int> inside{0};
  std::atomic<bool> overlapped{false}, firstEntered{false};
  const auto edit = [&](const std::string& path) {
    if (++inside > 1) overlapped = true;
    // The first edit ends once the second waits for the file, or, were the lock no lock, is inside too.
    if (!firstEntered.exchange(true))
      kxmpmeta::program::AwaitLockWait(::getpid(), media_, [&] { return overlapped.load(); });
    Tag(path);
    --inside;
  };
  // The main thread starts its own edit only after this one is inside, so it is certain which of
  // the two holds the file and which has to wait.
  std::thread first([&] { EditInPlace(media_.string(), edit); });
  while (!firstEntered) std::this_thread::yield();
  EditInPlace(media_.string(), edit);
  first.join();
  EXPECT_FALSE(overlapped);
  // Two tags show that neither edit was lost.
  EXPECT_EQ(ReadFile(media_), kOld + kTag + kTag);
}

TEST_F(SafeReplace, editsTheFileItselfInPlace) {
  const ino_t before = StatOf(media_).st_ino;
  EditInPlace(media_.string(), Tag);
  EXPECT_EQ(ReadFile(media_), kOld + kTag);
  // The inode stays the same, the opposite of ReplaceSafely: other hard links to the file see the
  // edit, and there is no old copy to fall back on.
  EXPECT_EQ(StatOf(media_).st_ino, before);
  EXPECT_EQ(Entries(), std::vector<std::string>{"movie.mp4"});
}

}  // namespace
