// The sidecar set through the built program: runs into one folder at the same
// time, and runs stopped by a signal or killed while they write.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/inotify.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "program.hpp"

namespace {

namespace fs = std::filesystem;

const std::string kProgram = KXMPMETA_CLI_PATH;
const std::vector<std::string> kNames = {"file.xmp", "video.xmp", "audio.xmp"};

using kxmpmeta::program::ReadFile;
using kxmpmeta::program::WriteFile;

// Starts the program on `job` with -o `out`, its output thrown away; a `slow` run yields to the test.
pid_t Start(const fs::path& job, const fs::path& out, bool slow = false) {
  const pid_t pid = ::fork();
  if (pid == 0) {
    if (slow) ::setpriority(PRIO_PROCESS, 0, 19);
    const int null = ::open("/dev/null", O_RDWR);
    ::dup2(null, 0), ::dup2(null, 1), ::dup2(null, 2);
    ::execl(kProgram.c_str(), kProgram.c_str(), job.c_str(), "-o", out.c_str(), static_cast<char*>(nullptr));
    ::_exit(127);
  }
  return pid;
}

int Wait(pid_t pid) {
  int status = 0;
  ::waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

class SidecarRuns : public ::testing::Test {
 protected:
  std::vector<std::string> Entries() const {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(out_)) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  }
  // The three files as they stand, joined.
  std::string Set(const fs::path& dir) const {
    std::string set;
    for (const auto& name : kNames) set += ReadFile(dir / name) + '\0';
    return set;
  }
  void WriteOldSet() {
    fs::create_directories(out_);
    for (const auto& name : kNames) WriteFile(out_ / name, "old " + name);
  }

  kxmpmeta::program::ScratchFolder scratch_{"kxmpmeta-runs"};
  fs::path dir_ = scratch_.path();
  fs::path out_ = dir_ / "out";
};

TEST_F(SidecarRuns, intoTheSameFolderAtOnceLeaveOneRunsWholeSetEveryRound) {
  // Each run's values differ in every one of the three packets.
  const std::vector<std::string> jobs = {R"({"title": "A", "frameRate": 24, "audioSampleRate": 44100})",
                                         R"({"title": "B", "frameRate": 25, "audioSampleRate": 48000})",
                                         R"({"title": "C", "frameRate": 30, "audioSampleRate": 96000})"};
  std::vector<fs::path> jobFiles;
  std::map<std::string, std::size_t> setOfRun;
  for (std::size_t i = 0; i < jobs.size(); ++i) {
    jobFiles.push_back(dir_ / ("job" + std::to_string(i) + ".json"));
    WriteFile(jobFiles.back(), jobs[i]);
    const fs::path alone = dir_ / ("alone" + std::to_string(i));
    ASSERT_EQ(Wait(Start(jobFiles.back(), alone)), 0);
    setOfRun[Set(alone)] = i;
  }
  ASSERT_EQ(setOfRun.size(), jobs.size());
  int mixed = 0;
  constexpr int kRounds = 200;
  for (int round = 0; round < kRounds; ++round) {
    std::vector<pid_t> runs;
    for (const auto& job : jobFiles) runs.push_back(Start(job, out_));
    for (const pid_t run : runs) ASSERT_EQ(Wait(run), 0) << "round " << round;
    mixed += setOfRun.count(Set(out_)) == 0;
  }
  EXPECT_EQ(mixed, 0) << "rounds of " << kRounds << " that ended with files of different runs";
  EXPECT_EQ(Entries(), (std::vector<std::string>{"audio.xmp", "file.xmp", "video.xmp"}));
}

// A job whose file packet is large enough that writing it takes a while.
std::string LargeJob() { return R"({"title": ")" + std::string(std::size_t{48} << 20, 'x') + R"("})"; }

// Starts the program and returns once it has made its first temporary in `out`, which must exist.
pid_t StartAndWaitForItsTemporary(const fs::path& job, const fs::path& out) {
  const int watch = ::inotify_init1(IN_CLOEXEC);
  EXPECT_GE(watch, 0);
  EXPECT_GE(::inotify_add_watch(watch, out.c_str(), IN_CREATE), 0);
  const pid_t run = Start(job, out, true);
  alignas(inotify_event) char events[4096];
  for (bool seen = false; !seen;) {
    pollfd p{watch, POLLIN, 0};
    if (::poll(&p, 1, 60000) != 1) break;  // a minute: the test then fails on what it finds
    const ssize_t n = ::read(watch, events, sizeof events);
    for (ssize_t at = 0; at < n;) {
      const auto* event = reinterpret_cast<const inotify_event*>(events + at);
      seen = seen || (event->len > 0 && std::string(event->name).rfind(".file.xmp.", 0) == 0);
      at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
    }
  }
  ::close(watch);
  return run;
}

// Whether the folder holds the old set, or a whole new one (when the run ended before the signal came).
bool HoldsTheOldSet(const fs::path& out) {
  for (const auto& name : kNames)
    if (ReadFile(out / name) != "old " + name) return false;
  return true;
}
bool HoldsANewSet(const fs::path& out) {
  for (const auto& name : kNames)
    if (ReadFile(out / name).rfind("<x:xmpmeta", 0) != 0) return false;
  return true;
}

class SidecarRunsStopped : public SidecarRuns, public ::testing::WithParamInterface<int> {
 protected:
  // Sends `signal` to a run of the large job once its first temporary exists; the run's exit status. A
  // run the signal reaches only after its writing (a loaded machine) must leave a whole new set, and is
  // tried again, a few times.
  int StopWhileWriting(int signal) {
    const fs::path job = dir_ / "large.json";
    WriteFile(job, LargeJob());
    int code = -1;
    for (int attempt = 0; attempt < 5; ++attempt) {
      WriteOldSet();
      const pid_t run = StartAndWaitForItsTemporary(job, out_);
      ::kill(run, signal);
      code = Wait(run);
      if (code != 0 && !HoldsANewSet(out_)) break;
      // Ended before the signal, or stopped once the set was in place (a signal waits for the renames).
      EXPECT_TRUE(code == 0 || code == 128 + signal) << code;
      EXPECT_TRUE(HoldsANewSet(out_));
      EXPECT_EQ(Entries(), (std::vector<std::string>{"audio.xmp", "file.xmp", "video.xmp"}));
    }
    return code;
  }
};

TEST_P(SidecarRunsStopped, whileWritingLeaveNoTemporaryAndExitWith128PlusTheSignal) {
  EXPECT_EQ(StopWhileWriting(GetParam()), 128 + GetParam());
  EXPECT_EQ(Entries(), (std::vector<std::string>{"audio.xmp", "file.xmp", "video.xmp"}));
  EXPECT_TRUE(HoldsTheOldSet(out_));
}

INSTANTIATE_TEST_SUITE_P(IntTermHup, SidecarRunsStopped, ::testing::Values(SIGINT, SIGTERM, SIGHUP));

using SidecarRunsKilled = SidecarRunsStopped;

TEST_F(SidecarRunsKilled, leaveTemporariesThatTheNextRunRemoves) {
  ASSERT_EQ(StopWhileWriting(SIGKILL), 128 + SIGKILL);
  EXPECT_TRUE(HoldsTheOldSet(out_));
  ASSERT_GT(Entries().size(), 3u) << "the killed run left nothing to remove";
  const fs::path small = dir_ / "small.json";
  WriteFile(small, R"({"title": "after"})");
  ASSERT_EQ(Wait(Start(small, out_)), 0);
  EXPECT_EQ(Entries(), (std::vector<std::string>{"audio.xmp", "file.xmp", "video.xmp"}));
  EXPECT_NE(ReadFile(out_ / "file.xmp").find("after"), std::string::npos);
}

}  // namespace
