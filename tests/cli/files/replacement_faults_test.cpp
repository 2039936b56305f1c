// The replacement of media and sidecar files through the built program, each
// test with the fault it is about injected (see io_faults.hpp): an inherited
// ACL, a writer that puts the time back, a rename that fails among several,
// a put-back that fails after it, a kill between two renames, a folder that
// cannot be synced, a kernel copy that stops short, a lease held by another
// program, and what runs stopped outright leave.
#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "io_faults.hpp"
#include "media_support.hpp"
#include "program.hpp"

namespace {

namespace fs = std::filesystem;
using kxmpmeta::faults::Fault;
using kxmpmeta::program::Outcome;
using kxmpmeta::program::ReadFile;
using kxmpmeta::program::WriteFile;
using kxmpmeta::testing::Quoted;
using kxmpmeta::testing::RunCommand;
using ::testing::HasSubstr;
using ::testing::Not;

const std::string kProgram = KXMPMETA_CLI_PATH;
const fs::path kMedia = KXMPMETA_TEST_MEDIA_DIR;
const std::vector<std::string> kSidecars = {"file.xmp", "video.xmp", "audio.xmp"};
// A user the ACLs name, who owns nothing here.
constexpr uid_t kOtherUser = 64992;

std::vector<std::string> Entries(const fs::path& dir) {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

// Whether user `uid` may open `path` for reading.
bool Readable(const fs::path& path, uid_t uid) {
  const pid_t child = ::fork();
  if (child == 0) {
    if (::setgid(uid) != 0 || ::setuid(uid) != 0) ::_exit(2);
    ::_exit(::open(path.c_str(), O_RDONLY) >= 0 ? 0 : 1);
  }
  int status = 0;
  ::waitpid(child, &status, 0);
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

class ReplacementFaults : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::permissions(dir_, static_cast<fs::perms>(0755));
    fs::create_directories(streams_);
    WriteFile(dir_ / "job.json", R"({"title": "Faulted"})");
  }
  Outcome Run(const std::vector<std::string>& args, const std::vector<std::string>& env = {}) {
    return kxmpmeta::program::Execute(kProgram, args, streams_, env);
  }
  Outcome Run(const std::vector<std::string>& args, const std::vector<Fault>& faults) {
    return Run(args, faults_.Environment(faults));
  }
  // A copy of the test media `name` at `to`, and the bytes a clean tag of it makes.
  std::string MediaAt(const std::string& name, const fs::path& to) {
    fs::copy_file(kMedia / name, dir_ / "reference", fs::copy_options::overwrite_existing);
    EXPECT_EQ(Run({"tag", (dir_ / "reference").string(), (dir_ / "job.json").string()}).code, 0);
    fs::copy_file(kMedia / name, to, fs::copy_options::overwrite_existing);
    return ReadFile(dir_ / "reference");
  }
  void WriteOldSidecars(const fs::path& folder) {
    fs::create_directories(folder);
    for (const auto& name : kSidecars) WriteFile(folder / name, "old " + name);
  }

  kxmpmeta::program::ScratchFolder scratch_{"kxmpmeta-replacement-faults"};
  fs::path dir_ = scratch_.path();
  fs::path streams_ = dir_ / ".streams";
  kxmpmeta::faults::InjectedRuns faults_{dir_ / ".fault-state", KXMPMETA_IO_FAULT_INJECTOR};
};

// What getfacl says of the ACL of the file `path` names for the shell.
std::string AccessList(const std::string& path) {
  return RunCommand("getfacl --omit-header --absolute-names " + path).out;
}

TEST_F(ReplacementFaults, giveTheNewFileTheOldFilesAccessListExactlyBeforeAByteIsWritten) {
  if (::geteuid() != 0 || RunCommand("command -v setfacl").status != 0)
    GTEST_SKIP() << "needs root and setfacl (the acl package)";
  struct Case {
    const char* what;
    std::vector<std::string> args;  // "@" for the folder
    const char* file;               // the file replaced, in the folder
    const char* firstData;          // the first call that writes its bytes
  };
  const std::vector<Case> cases = {
      // An MP3 file, which takes its packet by a copy (no switch in place).
      {"a tagged media file", {"tag", "@/p.mp3", "JOB"}, "p.mp3", "ioctl:1"},
      {"a sidecar", {"encode", "JOB", "-o", "@"}, "file.xmp", "write:1"},
  };
  for (const auto& c : cases) {
    for (const bool hadList : {false, true}) {
      SCOPED_TRACE(std::string(c.what) + (hadList ? ", with an ACL of its own" : ", without an ACL"));
      const fs::path folder = dir_ / (std::string("d-") + c.file + (hadList ? "-acl" : ""));
      fs::create_directories(folder);
      const fs::path file = folder / c.file;
      if (std::string(c.file) == "p.mp3") fs::copy_file(kMedia / "mono.mp3", file);
      if (std::string(c.file) != "p.mp3") WriteOldSidecars(folder);
      ::chmod(file.c_str(), 0640);
      if (hadList) {
        ASSERT_EQ(RunCommand("setfacl -m u:" + std::to_string(kOtherUser) + ":rw " + Quoted(file)).status, 0);
      }
      // New files in the folder would let the other user read them.
      ASSERT_EQ(RunCommand("setfacl -d -m u:" + std::to_string(kOtherUser) + ":r " + Quoted(folder)).status, 0);
      const std::string before = AccessList(Quoted(file));
      ASSERT_EQ(Readable(file, kOtherUser), hadList);

      std::vector<std::string> args;
      for (const auto& a : c.args)
        args.push_back(a == "JOB" ? (dir_ / "job.json").string() : a[0] == '@' ? folder.string() + a.substr(1) : a);
      const fs::path seen = dir_ / "seen";
      const Fault look{std::string(c.firstData).substr(0, std::string(c.firstData).find(':')),
                       std::stoull(std::string(c.firstData).substr(std::string(c.firstData).find(':') + 1)), "run",
                       "getfacl --absolute-names " + Quoted(folder) + "/.*.kxmpmeta-*.tmp > " + Quoted(seen)};
      const Outcome run = Run(args, std::vector<Fault>{look});
      ASSERT_EQ(run.code, 0) << run.err;
      ASSERT_TRUE(faults_.Fired());
      // The working file, when its first bytes were about to be written, held the old file's list only.
      const std::string early = ReadFile(seen);
      EXPECT_THAT(early, HasSubstr("# file:")) << "no temporary was there to look at";
      EXPECT_EQ(early.find("user:" + std::to_string(kOtherUser)) != std::string::npos, hadList) << early;
      EXPECT_EQ(AccessList(Quoted(file)), before);
      EXPECT_EQ(Readable(file, kOtherUser), hadList);
    }
  }
}

TEST_F(ReplacementFaults, refuseAMediaFileAnotherProgramWroteIntoAndGaveItsTimeBack) {
  // An MP3 file, replaced by a copy; a switch in place is refused likewise (tag_switch_test.cpp).
  const fs::path media = dir_ / "clip.mp3";
  fs::copy_file(kMedia / "mono.mp3", media);
  fs::copy_file(media, dir_ / "times", fs::copy_options::overwrite_existing);
  ASSERT_EQ(RunCommand("touch -r " + Quoted(media) + " " + Quoted(dir_ / "times")).status, 0);
  // As the copy begins: four bytes of the media changed in place, at the same size, and its times put back.
  const Fault writer{"ioctl", 1, "run",
                     "printf XXXX | dd of=" + Quoted(media) + " bs=1 seek=100 conv=notrunc status=none && touch -r " +
                         Quoted(dir_ / "times") + " " + Quoted(media)};
  const Outcome run = Run({"tag", media.string(), (dir_ / "job.json").string()}, std::vector<Fault>{writer});
  ASSERT_TRUE(faults_.Fired());
  EXPECT_EQ(run.code, 1);
  EXPECT_THAT(run.err, HasSubstr("changed while it was being tagged"));
  std::string expected = ReadFile(kMedia / "mono.mp3");
  expected.replace(100, 4, "XXXX");
  EXPECT_EQ(ReadFile(media), expected) << "not as the other program left it";
  EXPECT_EQ(Entries(dir_), (std::vector<std::string>{".fault-state", ".streams", "clip.mp3", "job.json", "times"}));
}

TEST_F(ReplacementFaults, leaveTheMediaAndItsSidecarsAllOldWhicheverRenameFails) {
  const fs::path media = dir_ / "clip.mp3";
  const std::string tagged = MediaAt("mono.mp3", media);
  const std::string old = ReadFile(media);
  const std::vector<std::string> args = {"tag", media.string(), (dir_ / "job.json").string(), "--sidecars",
                                         (dir_ / "xmp").string()};
  // The three sidecars' renames, then the media file's.
  for (std::uint64_t rename = 1; rename <= 4; ++rename) {
    SCOPED_TRACE("rename " + std::to_string(rename));
    fs::copy_file(kMedia / "mono.mp3", media, fs::copy_options::overwrite_existing);
    WriteOldSidecars(dir_ / "xmp");
    const Outcome run = Run(args, std::vector<Fault>{{"rename", rename, "EIO", ""}});
    ASSERT_TRUE(faults_.Fired());
    EXPECT_EQ(run.code, 1);
    EXPECT_THAT(run.err, HasSubstr(std::strerror(EIO)));
    EXPECT_EQ(ReadFile(media), old);
    for (const auto& name : kSidecars) EXPECT_EQ(ReadFile(dir_ / "xmp" / name), "old " + name) << name;
    EXPECT_EQ(Entries(dir_ / "xmp"), (std::vector<std::string>{"audio.xmp", "file.xmp", "video.xmp"}));
  }
  ASSERT_EQ(Run(args).code, 0);
  EXPECT_EQ(ReadFile(media), tagged);
  for (const auto& name : kSidecars) EXPECT_THAT(ReadFile(dir_ / "xmp" / name), HasSubstr("<x:xmpmeta")) << name;
}

TEST_F(ReplacementFaults, sayWhichSidecarsAreNewWhenAnOldOneCannotBePutBackAndKeepItForGood) {
  const fs::path out = dir_ / "out";
  WriteOldSidecars(out);
  const std::vector<std::string> args = {"encode", (dir_ / "job.json").string(), "-o", out.string()};
  // video.xmp cannot be replaced, and then file.xmp, replaced already, cannot be put back.
  const Outcome run = Run(args, std::vector<Fault>{{"rename", 2, "EIO", ""}, {"rename", 3, "EIO", ""}});
  ASSERT_TRUE(faults_.Fired(2));
  EXPECT_EQ(run.code, 1);
  EXPECT_THAT(run.err, HasSubstr("holds a mixed set: file.xmp is new, video.xmp and audio.xmp are old"));
  EXPECT_THAT(ReadFile(out / "file.xmp"), HasSubstr("Faulted"));
  EXPECT_EQ(ReadFile(out / "video.xmp"), "old video.xmp");
  EXPECT_EQ(ReadFile(out / "audio.xmp"), "old audio.xmp");
  std::vector<std::string> kept;
  for (const auto& name : Entries(out))
    if (name.rfind(".file.xmp.kxmpmeta-", 0) == 0) kept.push_back(name);
  ASSERT_EQ(kept.size(), 1u) << ::testing::PrintToString(Entries(out));
  EXPECT_THAT(run.err, HasSubstr("the old file.xmp is kept as " + (out / kept[0]).string()));
  EXPECT_EQ(ReadFile(out / kept[0]), "old file.xmp");
  // The next run puts its own set in place, and leaves the kept file alone.
  const Outcome next = Run(args);
  EXPECT_EQ(next.code, 0) << next.err;
  EXPECT_EQ(ReadFile(out / kept[0]), "old file.xmp");
}

TEST_F(ReplacementFaults, finishTheSetOfARunKilledBetweenItsRenamesBeforeTheirOwn) {
  const fs::path out = dir_ / "out";
  struct Case {
    const char* what;
    std::vector<Fault> faults;
    bool newSet;       // what the set is once the next run has finished it
    const char* said;  // what the next run says it did
  };
  const std::vector<Case> cases = {
      {"killed after rename 1", {{"rename", 1, "kill", ""}}, true, "put in place video.xmp and audio.xmp"},
      {"killed after rename 2", {{"rename", 2, "kill", ""}}, true, "put in place audio.xmp"},
      // audio.xmp cannot be replaced; file.xmp is put back, and then the run is killed.
      {"killed while putting back", {{"rename", 3, "EIO", ""}, {"rename", 4, "kill", ""}}, false, "put back video.xmp"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(out);
    WriteOldSidecars(out);
    const Outcome killed = Run({"encode", (dir_ / "job.json").string(), "-o", out.string()}, c.faults);
    ASSERT_EQ(killed.code, 128 + SIGKILL);
    // The next run into the folder fails at its first temporary, after it has taken the folder's lock.
    WriteFile(dir_ / "other.json", R"({"title": "Other"})");
    const Outcome next = Run({"encode", (dir_ / "other.json").string(), "-o", out.string()},
                             std::vector<Fault>{{"mkstemp", 1, "EIO", ""}});
    EXPECT_EQ(next.code, 1);
    EXPECT_THAT(next.err, HasSubstr(std::string(c.said) + " in " + out.string() +
                                    ", which an earlier run was stopped in the middle of"));
    for (const auto& name : kSidecars)
      EXPECT_EQ(ReadFile(out / name).rfind("old ", 0) == 0, !c.newSet) << name << ": " << ReadFile(out / name);
    if (c.newSet) {
      EXPECT_THAT(ReadFile(out / "file.xmp"), HasSubstr("Faulted")) << "not the killed run's";
    }
    EXPECT_EQ(Entries(out), (std::vector<std::string>{"audio.xmp", "file.xmp", "video.xmp"}));
  }
}

TEST_F(ReplacementFaults, syncANewOutputFolderIntoTheFolderThatHoldsIt) {
  const fs::path out = dir_ / "new" / "sidecars";
  const Outcome run =
      Run({"encode", (dir_ / "job.json").string(), "-o", out.string()}, std::vector<Fault>{{"fsync", 1, "EIO", ""}});
  EXPECT_EQ(run.code, 1);
  EXPECT_THAT(run.err, HasSubstr("cannot sync the folder " + dir_.string() + ": " + std::strerror(EIO)));
  const Outcome clean = Run({"encode", (dir_ / "job.json").string(), "-o", out.string()});
  EXPECT_EQ(clean.code, 0) << clean.err;
  EXPECT_EQ(Entries(out), (std::vector<std::string>{"audio.xmp", "file.xmp", "video.xmp"}));
}

TEST_F(ReplacementFaults, carryOnACopyTheKernelEndsEarlyWithReadsAndWrites) {
  const fs::path media = dir_ / "clip.mp3";
  const std::string tagged = MediaAt("mono.mp3", media);
  for (const char* action : {"zero", "short", "EXDEV"}) {
    SCOPED_TRACE(action);
    fs::copy_file(kMedia / "mono.mp3", media, fs::copy_options::overwrite_existing);
    const Outcome run = Run({"tag", media.string(), (dir_ / "job.json").string()},
                            std::vector<Fault>{{"copy_file_range", 1, action, ""}});
    ASSERT_TRUE(faults_.Fired());
    EXPECT_EQ(run.code, 0) << run.err;
    EXPECT_EQ(ReadFile(media), tagged);
  }
}

TEST_F(ReplacementFaults, sayTheNewFilesAreInPlaceButMayNotLastWhenTheirFolderCannotBeSynced) {
  const fs::path media = dir_ / "clip.mp3";
  const std::string tagged = MediaAt("mono.mp3", media);
  const std::vector<std::string> tag = {"tag", media.string(), (dir_ / "job.json").string()};
  ASSERT_EQ(Run(tag, faults_.Environment()).code, 0);
  const std::uint64_t syncs = faults_.Count("fsync");
  fs::copy_file(kMedia / "mono.mp3", media, fs::copy_options::overwrite_existing);
  Outcome run = Run(tag, std::vector<Fault>{{"fsync", syncs, "EIO", ""}});
  EXPECT_EQ(run.code, 1);
  EXPECT_THAT(run.err, HasSubstr("the new file is in place, but cannot sync the folder"));
  EXPECT_THAT(run.err, HasSubstr("it may not survive a power cut"));
  EXPECT_EQ(ReadFile(media), tagged);

  const fs::path out = dir_ / "out";
  WriteOldSidecars(out);
  const std::vector<std::string> encode = {"encode", (dir_ / "job.json").string(), "-o", out.string()};
  ASSERT_EQ(Run(encode, faults_.Environment()).code, 0);
  const std::uint64_t encodeSyncs = faults_.Count("fsync");
  WriteOldSidecars(out);
  run = Run(encode, std::vector<Fault>{{"fsync", encodeSyncs, "EIO", ""}});
  EXPECT_EQ(run.code, 1);
  EXPECT_THAT(run.err, HasSubstr("the sidecars are in place in " + out.string() + ", but cannot sync the folder"));
  for (const auto& name : kSidecars) EXPECT_THAT(ReadFile(out / name), HasSubstr("<x:xmpmeta")) << name;
  EXPECT_EQ(Entries(out), (std::vector<std::string>{"audio.xmp", "file.xmp", "video.xmp"}));
}

TEST_F(ReplacementFaults, removeOnlyTheMarkedFilesStoppedRunsLeftAndSayEachRemoval) {
  const fs::path media = dir_ / "clip.mp4";
  fs::copy_file(kMedia / "h264_aac.mp4", media);
  WriteOldSidecars(dir_ / "xmp");
  const std::vector<std::string> stale = {".clip.mp4.kxmpmeta-Ab3dE9.tmp", "xmp/.file.xmp.kxmpmeta-Ab3dE9.tmp"};
  const std::vector<std::string> persons = {".clip.mp4.backup.mp4", ".clip.mp4.orig01.mp4", "xmp/.file.xmp.backup",
                                            ".clip.mp4.Ab3dE9.mp4"};
  for (const auto& name : stale) WriteFile(dir_ / name, "left by a killed run");
  for (const auto& name : persons) WriteFile(dir_ / name, "a person's");
  const Outcome run = Run({"tag", media.string(), (dir_ / "job.json").string(), "--sidecars", (dir_ / "xmp").string()});
  ASSERT_EQ(run.code, 0) << run.err;
  for (const auto& name : stale) {
    EXPECT_FALSE(fs::exists(dir_ / name)) << name;
    EXPECT_THAT(run.err, HasSubstr("removed " + (dir_ / name).string())) << name;
  }
  for (const auto& name : persons) EXPECT_EQ(ReadFile(dir_ / name), "a person's") << name;
  // strip alike, of the file just tagged.
  WriteFile(dir_ / stale[0], "left by a killed run");
  const Outcome stripped = Run({"strip", media.string()});
  ASSERT_EQ(stripped.code, 0) << stripped.err;
  EXPECT_FALSE(fs::exists(dir_ / stale[0]));
  EXPECT_THAT(stripped.err, HasSubstr("removed " + (dir_ / stale[0]).string()));
  for (const auto& name : persons) EXPECT_EQ(ReadFile(dir_ / name), "a person's") << name;
}

TEST_F(ReplacementFaults, readTheFolderOnceARunAndStillRemoveWhatStoppedRunsLeftOfEachFile) {
  // The folders a run reads, by how many files of one folder it tags: the same for one file as for three.
  const auto foldersRead = [&](const std::vector<std::string>& names) {
    std::vector<std::string> args = {"tag", "-P", "1", "--job", (dir_ / "job.json").string()};
    for (const auto& name : names) {
      fs::copy_file(kMedia / "h264_aac.mp4", dir_ / name, fs::copy_options::overwrite_existing);
      WriteFile(dir_ / ("." + name + ".kxmpmeta-Ab3dE9.tmp"), "left by a killed run");
      args.push_back((dir_ / name).string());
    }
    const Outcome run = Run(args, faults_.Environment({}, true));
    EXPECT_EQ(run.code, 0) << run.err;
    for (const auto& name : names) {
      EXPECT_FALSE(fs::exists(dir_ / ("." + name + ".kxmpmeta-Ab3dE9.tmp"))) << name;
      EXPECT_THAT(run.err, HasSubstr("removed " + (dir_ / ("." + name + ".kxmpmeta-Ab3dE9.tmp")).string()));
    }
    std::size_t read = 0;
    for (const auto& call : faults_.Calls()) read += call.function == "opendir" || call.function == "fdopendir";
    return read;
  };
  const std::size_t one = foldersRead({"a.mp4"});
  EXPECT_GE(one, 1u);
  EXPECT_EQ(foldersRead({"b.mp4", "c.mp4", "d.mp4"}), one);
}

TEST_F(ReplacementFaults, sayTheyWaitForAProgramThatHoldsALeaseAndGoOnOnceItLetsGo) {
  const fs::path media = dir_ / "clip.wav";
  const std::string tagged = MediaAt("pcm_s24le.wav", media);
  int ready[2];
  ASSERT_EQ(::pipe(ready), 0);
  const pid_t holder = ::fork();
  if (holder == 0) {
    // Told by SIGIO that another program wants the file, it lets go.
    sigset_t io;
    ::sigemptyset(&io);
    ::sigaddset(&io, SIGIO);
    ::sigprocmask(SIG_BLOCK, &io, nullptr);
    const int fd = ::open(media.c_str(), O_RDONLY);
    const bool leased = fd >= 0 && ::fcntl(fd, F_SETLEASE, F_RDLCK) == 0;
    (void)!::write(ready[1], leased ? "y" : "n", 1);
    if (!leased) ::_exit(1);
    int signal = 0;
    ::sigwait(&io, &signal);
    ::fcntl(fd, F_SETLEASE, F_UNLCK);
    ::_exit(0);
  }
  ::close(ready[1]);
  char leased = 0;
  ASSERT_EQ(::read(ready[0], &leased, 1), 1);
  ::close(ready[0]);
  if (leased != 'y') {
    ::waitpid(holder, nullptr, 0);
    GTEST_SKIP() << "the file system gives no leases here";
  }
  const Outcome run = Run({"tag", media.string(), (dir_ / "job.json").string(), "--in-place"});
  int status = 0;
  ::waitpid(holder, &status, 0);
  EXPECT_EQ(run.code, 0) << run.err;
  EXPECT_THAT(run.err, ::testing::MatchesRegex(".*waiting for another program that holds the file to let go of it "
                                               "\\(at most [0-9]+ s\\).*"));
  EXPECT_EQ(ReadFile(media), tagged);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the holder was not asked to let go";
}

}  // namespace
