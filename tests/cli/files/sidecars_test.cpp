// The sidecar set: every file old or every file new, whatever fails, stops or
// runs beside it; the old files' modes kept; no temporary left behind.
#include "files/sidecars.hpp"

#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <linux/fs.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "locks.hpp"
#include "program.hpp"

namespace {

namespace fs = std::filesystem;
using kxmpmeta::cli::SidecarSet;
using ::testing::HasSubstr;

// Replace() adds the files in this order, so the test that blocks one name at a time meets the
// first, the middle and the last file of a set. Directory listings are compared with WholeSet()
// instead, which is alphabetical.
const std::vector<std::string> kNames = {"file.xmp", "video.xmp", "audio.xmp"};

using kxmpmeta::program::ReadFile;
using kxmpmeta::program::WriteFile;

// lstat reads the entry itself, not what a symlink points at. The struct starts zeroed, so a
// missing file gives mode 0 rather than leftover stack bytes. The mask drops the file type and
// keeps the permissions with setuid, setgid and sticky.
mode_t ModeOf(const fs::path& path) {
  struct stat s {};
  ::lstat(path.c_str(), &s);
  return s.st_mode & 07777;
}

// The fixture makes the scratch folder but not dir_ inside it: a test calls WriteOldSet() to start
// from an existing set, or leaves dir_ absent so that SidecarSet has to make it. The contents
// carry the file's own name, so bytes that ended up under another name fail the comparison too.
class Sidecars : public ::testing::Test {
 protected:
  void WriteOldSet() {
    fs::create_directories(dir_);
    for (const auto& name : kNames) WriteFile(dir_ / name, "old " + name);
  }
  void ExpectOldSet() const {
    for (const auto& name : kNames) EXPECT_EQ(ReadFile(dir_ / name), "old " + name) << name;
  }
  // Runs one set from opening to Commit(); the set's destructor ends it on return. When Commit()
  // throws, the destructor still runs during unwinding, so a caller can check the folder straight
  // after the exception.
  void Replace() const {
    SidecarSet set(dir_.string());
    for (const auto& name : kNames) set.Add(name, "new " + name);
    set.Commit();
  }
  std::vector<std::string> Entries() const {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir_)) names.push_back(e.path().filename().string());
    // A directory iterator gives no fixed order, hence the sort. It does list hidden files, so the
    // lock and dot-named temporaries show up in the comparisons.
    std::sort(names.begin(), names.end());
    return names;
  }
  // What a folder holding one whole set and nothing left over lists.
  static std::vector<std::string> WholeSet() { return {"audio.xmp", "file.xmp", "video.xmp"}; }

  kxmpmeta::program::ScratchFolder scratch_{"kxmpmeta-sidecars"};
  // Members are initialized in the order they are declared: base_ reads scratch_ and dir_ reads
  // base_, so moving one above its source would read an unconstructed member.
  fs::path base_ = scratch_.path();
  fs::path dir_ = base_ / "out";
};

TEST_F(Sidecars, writesEveryFileIntoANewFolderAndLeavesNothingElse) {
  Replace();
  for (const auto& name : kNames) EXPECT_EQ(ReadFile(dir_ / name), "new " + name);
  EXPECT_EQ(Entries(), WholeSet());
  // The umask can only be read by setting it, so it is set to 0 and put back at once. A new file
  // should get 0666 less the masked bits: a mask of 022 gives 0644.
  const mode_t mask = ::umask(0);
  ::umask(mask);
  EXPECT_EQ(ModeOf(dir_ / "file.xmp"), 0666 & ~mask);
}

TEST_F(Sidecars, keepsTheModeOfEachFileItReplaces) {
  WriteOldSet();
  // Three different modes, so a mode taken from the wrong file shows. 0444 has no write bit: the
  // file must still be replaced, and be read-only afterwards.
  const std::vector<std::pair<std::string, mode_t>> modes = {
      {"file.xmp", 0600}, {"video.xmp", 0640}, {"audio.xmp", 0444}};
  for (const auto& [name, mode] : modes) fs::permissions(dir_ / name, static_cast<fs::perms>(mode));
  Replace();
  for (const auto& [name, mode] : modes) {
    EXPECT_EQ(ReadFile(dir_ / name), "new " + name);
    EXPECT_EQ(ModeOf(dir_ / name), mode) << name;
  }
}

TEST_F(Sidecars, replacesASymlinkAtASidecarNameInsteadOfWritingThroughIt) {
  WriteOldSet();
  WriteFile(base_ / "elsewhere", "not a sidecar");
  fs::remove(dir_ / "video.xmp");
  fs::create_symlink(base_ / "elsewhere", dir_ / "video.xmp");
  Replace();
  EXPECT_FALSE(fs::is_symlink(dir_ / "video.xmp"));
  EXPECT_EQ(ReadFile(dir_ / "video.xmp"), "new video.xmp");
  EXPECT_EQ(ReadFile(base_ / "elsewhere"), "not a sidecar");
}

TEST_F(Sidecars, removesItsTemporariesAndChangesNothingWhenNotCommitted) {
  WriteOldSet();
  {
    // The block ends the set without Commit(), so the clean-up checked below is the destructor's.
    SidecarSet set(dir_.string());
    set.Add("file.xmp", "new");
    set.Add("video.xmp", "new");
    EXPECT_EQ(Entries().size(), WholeSet().size() + 3);  // the two temporaries and the lock, while the set lives
  }
  ExpectOldSet();
  EXPECT_EQ(Entries(), WholeSet());
}

TEST_F(Sidecars, refusesAFolderAtASidecarNameBeforeWritingAnything) {
  WriteOldSet();
  fs::remove(dir_ / "audio.xmp");
  fs::create_directory(dir_ / "audio.xmp");
  SidecarSet set(dir_.string());
  set.Add("file.xmp", "new");
  set.Add("video.xmp", "new");
  EXPECT_THAT([&] { set.Add("audio.xmp", "new"); },
              ::testing::ThrowsMessage<std::runtime_error>(HasSubstr("audio.xmp: it is a folder")));
}

TEST_F(Sidecars, reportAFullDiskAndLeaveTheOldSetAndNoTemporary) {
  fs::create_directories(dir_);
  // The old set is written after mounting, since a mount hides what the folder held before. The
  // mount object lives to the end of the test, so the checks after the block still read the small
  // file system.
  const kxmpmeta::program::SmallFileSystem mounted(dir_, "64k");
  if (!mounted.mounted()) GTEST_SKIP() << "needs root to mount a small tmpfs";
  WriteOldSet();
  {
    SidecarSet set(dir_.string());
    set.Add("file.xmp", "new");
    // 128 KiB cannot fit into 64 KiB, while the old set and the three bytes of file.xmp can. Add()
    // therefore fails with one temporary already made, which leaving the block has to remove.
    EXPECT_THAT([&] { set.Add("video.xmp", std::string(128 * 1024, 'v')); },
                ::testing::ThrowsMessage<std::runtime_error>(HasSubstr("No space left on device")));
  }
  ExpectOldSet();
  EXPECT_EQ(Entries(), WholeSet());
}

TEST_F(Sidecars, rejectsNamesThatAreNotPlainFileNames) {
  SidecarSet set(dir_.string());
  for (const char* name : {"", ".", "..", "../file.xmp", "sub/file.xmp", ".kxmpmeta.lock"})
    EXPECT_THROW(set.Add(name, "x"), std::invalid_argument) << '"' << name << '"';
  // The same name is taken once and refused the second time, even with other contents.
  set.Add("file.xmp", "x");
  EXPECT_THROW(set.Add("file.xmp", "y"), std::invalid_argument);
}

TEST_F(Sidecars, saysWhyItCannotMakeTheFolder) {
  WriteFile(base_ / "taken", "a file");
  EXPECT_THAT([&] { SidecarSet set((base_ / "taken").string()); },
              ::testing::ThrowsMessage<std::runtime_error>(HasSubstr("cannot create the folder")));
}

TEST_F(Sidecars, sayThatAFolderTheUserMayNotWriteRefusedTheLock) {
  fs::create_directories(dir_);
  fs::permissions(base_, static_cast<fs::perms>(0755));
  fs::permissions(dir_, static_cast<fs::perms>(0555));
  // Root may write into a 0555 folder, so the attempt runs in a child that can give up root for
  // good. It reports through its exit code and leaves by _exit, which skips the fixture's
  // destructors in the child.
  const pid_t child = ::fork();
  if (child == 0) {
    int code = 3;
    // The group has to change first: after setuid to an ordinary user the process may no longer
    // change it. Without root both calls are skipped and the child keeps its user.
    if (::geteuid() != 0 || (::setgid(65534) == 0 && ::setuid(65534) == 0)) {
      try {
        SidecarSet set(dir_.string());
        code = 1;
      } catch (const std::runtime_error& e) {
        code = std::string(e.what()).find("Permission denied") != std::string::npos ? 0 : 2;
      }
    }
    ::_exit(code);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "1: no error, 2: another reason, 3: could not change user";
  EXPECT_TRUE(fs::is_empty(dir_));
}

TEST_F(Sidecars, makeASecondSetIntoTheSameFolderWaitUntilTheFirstHasEnded) {
  std::atomic<bool> secondBegun{false};
  std::thread second;
  {
    SidecarSet first(dir_.string());
    for (const auto& name : kNames) first.Add(name, "first");
    second = std::thread([&] {
      SidecarSet set(dir_.string());
      // Reached once the second constructor has returned, so a false value while the first set
      // lives means that the second is held up in its constructor.
      secondBegun = true;
      for (const auto& name : kNames) set.Add(name, "second");
      set.Commit();
    });
    // The first set ends once the second waits for the lock, or, were the lock no lock, has begun.
    kxmpmeta::program::AwaitLockWait(::getpid(), dir_ / kxmpmeta::cli::kSidecarLockName,
                                     [&] { return secondBegun.load(); });
    EXPECT_FALSE(secondBegun);
    first.Commit();
  }
  // The join comes after the block because the second thread cannot go on until the first set has
  // ended; joining inside would wait forever. The second set commits last, so its contents are
  // what remains.
  second.join();
  EXPECT_TRUE(secondBegun);
  for (const auto& name : kNames) EXPECT_EQ(ReadFile(dir_ / name), "second");
  EXPECT_EQ(Entries(), WholeSet());
}

TEST_F(Sidecars, removeOnlyTheirOwnTemporariesThatAStoppedRunLeftAndTheBackupsTheFilesHoldAlready) {
  WriteOldSet();
  struct Case {
    const char* entry;
    bool removed;
  };
  const std::vector<Case> cases = {
      {".file.xmp.kxmpmeta-Ab3dE9.tmp", true},   // a stopped run's temporary
      {".notes.xmp.kxmpmeta-zzzzzz.tmp", true},  // of a name this run does not write, but with the mark
      {".file.xmp.kxmpmeta-Ab3d.tmp", false},    // too short for the pattern
      {".file.xmp.kxmpmeta-Ab3dE!.tmp", false},  // not letters and digits
      {"file.xmp.kxmpmeta-Ab3dE9.tmp", false},   // not hidden
      {".file.xmp.kxmpmeta-Ab3dE9.tmp.keep", false},
      // Names a person gave, which have the look of a temporary but not its mark.
      {".file.xmp.Ab3dE9", false},
      {".file.xmp.backup", false},
  };
  for (const auto& c : cases) WriteFile(dir_ / c.entry, "left over");
  fs::create_symlink(base_ / "nowhere", dir_ / ".video.xmp.kxmpmeta-LnK123.tmp");  // only regular files go
  // A live copy of a media file in the same folder holds its lock.
  WriteFile(dir_ / ".clip.mp4.kxmpmeta-Live01.tmp", "live");
  // The descriptor stays open until the set has ended. Closing it earlier would release the lock,
  // and the file would look like a stopped run's leftover.
  const int live = ::open((dir_ / ".clip.mp4.kxmpmeta-Live01.tmp").c_str(), O_RDONLY);
  ASSERT_EQ(::flock(live, LOCK_EX), 0);
  // Backups: a second name of the file, a copy of the same bytes, and the only copy of an older file.
  ASSERT_EQ(::link((dir_ / "file.xmp").c_str(), (dir_ / ".file.xmp.kxmpmeta-Bak001.old").c_str()), 0);
  // This backup matches video.xmp only while that still holds its old bytes; after Commit() it
  // reads "new video.xmp". The comparison therefore has to come before the replacement. Bak003
  // matches nothing, so removing it would lose its contents.
  WriteFile(dir_ / ".video.xmp.kxmpmeta-Bak002.old", ReadFile(dir_ / "video.xmp"));
  WriteFile(dir_ / ".audio.xmp.kxmpmeta-Bak003.old", "older audio.xmp");
  std::vector<std::string> othersFiles;
  if (::geteuid() == 0) {
    WriteFile(dir_ / ".audio.xmp.kxmpmeta-Other1.tmp", "another user's");
    ASSERT_EQ(::chown((dir_ / ".audio.xmp.kxmpmeta-Other1.tmp").c_str(), 65534, 65534), 0);
    othersFiles.push_back(".audio.xmp.kxmpmeta-Other1.tmp");
  }
  std::vector<std::string> told;
  {
    SidecarSet set(dir_.string(), [&](const std::string& line) { told.push_back(line); });
    for (const auto& name : kNames) set.Add(name, "new " + name);
    set.Commit();
  }
  ::close(live);
  for (const auto& c : cases) EXPECT_EQ(fs::exists(dir_ / c.entry), !c.removed) << c.entry;
  EXPECT_TRUE(fs::is_symlink(dir_ / ".video.xmp.kxmpmeta-LnK123.tmp"));
  EXPECT_TRUE(fs::exists(dir_ / ".clip.mp4.kxmpmeta-Live01.tmp"));
  for (const auto& name : othersFiles) EXPECT_TRUE(fs::exists(dir_ / name)) << name;
  EXPECT_FALSE(fs::exists(dir_ / ".file.xmp.kxmpmeta-Bak001.old"));
  EXPECT_FALSE(fs::exists(dir_ / ".video.xmp.kxmpmeta-Bak002.old"));
  EXPECT_EQ(ReadFile(dir_ / ".audio.xmp.kxmpmeta-Bak003.old"), "older audio.xmp");
  // Each removal is said.
  EXPECT_EQ(told.size(), 4u) << ::testing::PrintToString(told);
  for (const char* removed : {".file.xmp.kxmpmeta-Ab3dE9.tmp", ".notes.xmp.kxmpmeta-zzzzzz.tmp",
                              ".file.xmp.kxmpmeta-Bak001.old", ".video.xmp.kxmpmeta-Bak002.old"})
    EXPECT_THAT(told, ::testing::Contains(HasSubstr("removed " + (dir_ / removed).string())));
}

// Sets or clears a file's immutable attribute; false where the file system or the user cannot.
bool SetImmutable(const fs::path& path, bool on) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK);
  if (fd < 0) return false;
  int flags = 0;
  // The current flags are read first so that setting or clearing one bit leaves the file's other
  // attributes as they were.
  bool done = ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
  if (done) {
    flags = on ? (flags | FS_IMMUTABLE_FL) : (flags & ~FS_IMMUTABLE_FL);
    done = ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
  }
  ::close(fd);
  return done;
}

class SidecarsWithAFileThatCannotBeReplaced : public Sidecars, public ::testing::WithParamInterface<const char*> {};

TEST_P(SidecarsWithAFileThatCannotBeReplaced, putsBackEveryFileAlreadyReplaced) {
  WriteOldSet();
  const fs::path stuck = dir_ / GetParam();
  if (!SetImmutable(stuck, true))
    GTEST_SKIP() << "cannot make a file immutable here (needs root and a file system with the attribute)";
  // Clears the attribute however the test body ends, a failed check included. An immutable file
  // cannot be deleted, so the scratch folder could not be emptied otherwise.
  struct Release {
    fs::path path;
    ~Release() { SetImmutable(path, false); }
  } release{stuck};
  EXPECT_THAT([&] { Replace(); },
              ::testing::ThrowsMessage<std::runtime_error>(HasSubstr("cannot replace " + stuck.string())));
  ExpectOldSet();
  EXPECT_EQ(Entries(), WholeSet());
}

// The first file, one in the middle and the last one of the set.
INSTANTIATE_TEST_SUITE_P(EachPlace, SidecarsWithAFileThatCannotBeReplaced,
                         ::testing::Values("file.xmp", "video.xmp", "audio.xmp"));

TEST_F(Sidecars, leaveTheSetAndNoSecondNameWhenAnotherUsersFileInAStickyFolderCannotBeReplaced) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to give the files to two other users";
  constexpr uid_t kWriter = 64990, kOther = 64991;
  fs::permissions(base_, static_cast<fs::perms>(0755));
  // Read-only to the writer, the file is copied to be put back; writable, it can be linked, and a link to it
  // in a sticky folder could not be removed again.
  for (const mode_t mode : {0644, 0666}) {
    SCOPED_TRACE(mode);
    // Starting afresh for each mode gives audio.xmp a link count of 1 again, so the final check
    // counts links from this mode alone.
    fs::remove_all(dir_);
    WriteOldSet();
    // In a sticky folder everyone may create files, but only a file's owner, the folder's owner or
    // root may rename or remove one. The writer can thus replace its own file.xmp and video.xmp
    // but not audio.xmp.
    fs::permissions(dir_, static_cast<fs::perms>(01777));
    for (const auto& name : kNames)
      ASSERT_EQ(::chown((dir_ / name).c_str(), name == "audio.xmp" ? kOther : kWriter, 0), 0);
    fs::permissions(dir_ / "audio.xmp", static_cast<fs::perms>(mode));
    // Three runs let a leak add up: one forgotten link per run would leave a link count of 4
    // instead of 1.
    for (int run = 0; run < 3; ++run) {
      const pid_t child = ::fork();
      if (child == 0) {
        int code = 3;
        if (::setgid(kWriter) == 0 && ::setuid(kWriter) == 0) {
          try {
            Replace();
            code = 1;
          } catch (const std::runtime_error& e) {
            code = std::string(e.what()).find("cannot replace " + (dir_ / "audio.xmp").string()) != std::string::npos
                       ? 0
                       : 2;
          }
        }
        ::_exit(code);
      }
      int status = 0;
      ASSERT_EQ(::waitpid(child, &status, 0), child);
      ASSERT_TRUE(WIFEXITED(status));
      EXPECT_EQ(WEXITSTATUS(status), 0) << "1: replaced anyway, 2: another message, 3: could not change user";
    }
    ExpectOldSet();
    EXPECT_EQ(Entries(), WholeSet());
    struct stat other {};
    ASSERT_EQ(::stat((dir_ / "audio.xmp").c_str(), &other), 0);
    EXPECT_EQ(other.st_nlink, 1u) << "second names of another user's file piled up";
  }
}

class SidecarsStopped : public Sidecars, public ::testing::WithParamInterface<int> {};

TEST_P(SidecarsStopped, byASignalWhileWritingLeaveNoTemporaryAndExitWith128PlusTheSignal) {
  WriteOldSet();
  int ready[2];
  ASSERT_EQ(::pipe(ready), 0);
  const pid_t child = ::fork();
  if (child == 0) {
    SidecarSet set(dir_.string());
    set.Add("file.xmp", "new");
    set.Add("video.xmp", "new");
    (void)!::write(ready[1], "w", 1);
    // The child never leaves this loop, so no destructor removes the temporaries; that is left to
    // the handling of the signal.
    for (;;) ::pause();  // still writing the set when the signal comes
  }
  ::close(ready[1]);
  char byte = 0;
  // The byte says that both temporaries exist. The parent has closed its own write end, so a child
  // that died early gives end of file, a result of 0, instead of a read that hangs.
  ASSERT_EQ(::read(ready[0], &byte, 1), 1);
  ::close(ready[0]);
  EXPECT_EQ(Entries().size(), WholeSet().size() + 3);
  ::kill(child, GetParam());
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status)) << "ended by the signal itself";
  EXPECT_EQ(WEXITSTATUS(status), 128 + GetParam());
  ExpectOldSet();
  EXPECT_EQ(Entries(), WholeSet());
}

TEST_F(Sidecars, leaveTheirTemporariesAloneWhenAChildForkedMeanwhileIsStopped) {
  SidecarSet set(dir_.string());
  for (const auto& name : kNames) set.Add(name, "new " + name);
  // The child shares the parent's set by inheritance, but the temporaries belong to the parent. If
  // the child's handler deleted them, the Commit() below would have nothing to put in place.
  const pid_t child = ::fork();
  if (child == 0) {
    ::raise(SIGTERM);  // the handler it inherited
    ::_exit(0);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 128 + SIGTERM);
  set.Commit();
  for (const auto& name : kNames) EXPECT_EQ(ReadFile(dir_ / name), "new " + name);
}

// The expected exit codes are 130 for SIGINT, 143 for SIGTERM and 129 for SIGHUP.
INSTANTIATE_TEST_SUITE_P(IntTermHup, SidecarsStopped, ::testing::Values(SIGINT, SIGTERM, SIGHUP));

}  // namespace
