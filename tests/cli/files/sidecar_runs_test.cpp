// The sidecar set through the built program: runs into one folder at the same
// time, and runs stopped by a signal or killed while they write.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "base/test_stop.hpp"
#include "program.hpp"

namespace {

namespace fs = std::filesystem;

const std::string kProgram = KXMPMETA_CLI_PATH;
const std::vector<std::string> kNames = {"file.xmp", "video.xmp", "audio.xmp"};

using kxmpmeta::cli::kTestStopVariable;
namespace test_stop = kxmpmeta::cli::test_stop;
using kxmpmeta::program::ReadFile;
using kxmpmeta::program::WriteFile;

// Starts the program on `job` with -o `out`, its output thrown away and `env` ("NAME=value") added to its
// environment.
pid_t Start(const fs::path& job, const fs::path& out, const std::vector<std::string>& env = {}) {
  std::vector<std::string> variables = env;
  for (char** at = environ; *at != nullptr; ++at) variables.emplace_back(*at);
  std::vector<char*> envp;
  for (auto& variable : variables) envp.push_back(variable.data());
  envp.push_back(nullptr);
  const pid_t pid = ::fork();
  if (pid == 0) {
    const int null = ::open("/dev/null", O_RDWR);
    ::dup2(null, 0), ::dup2(null, 1), ::dup2(null, 2);
    ::execle(kProgram.c_str(), kProgram.c_str(), job.c_str(), "-o", out.c_str(), static_cast<char*>(nullptr),
             envp.data());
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

// Starts the program on `job` and returns once it has stopped itself, its first temporary in `out` just made.
pid_t StartStoppedAtItsFirstTemporary(const fs::path& job, const fs::path& out) {
  const std::string stop = std::string(kTestStopVariable) + "=" + std::string(test_stop::kSidecarTemporaryMade);
  const pid_t run = Start(job, out, {stop});
  int status = 0;
  EXPECT_EQ(::waitpid(run, &status, WUNTRACED), run);
  EXPECT_TRUE(WIFSTOPPED(status)) << "the run ended before it made a temporary, with status " << status;
  return run;
}

// Whether the folder holds the old set.
bool HoldsTheOldSet(const fs::path& out) {
  for (const auto& name : kNames)
    if (ReadFile(out / name) != "old " + name) return false;
  return true;
}

class SidecarRunsStopped : public SidecarRuns, public ::testing::WithParamInterface<int> {
 protected:
  // Sends `signal` to a run over the old set once its first temporary exists, and lets it go on; the run's
  // exit status.
  int StopWhileWriting(int signal) {
    const fs::path job = dir_ / "job.json";
    WriteFile(job, R"({"title": "new"})");
    WriteOldSet();
    const pid_t run = StartStoppedAtItsFirstTemporary(job, out_);
    EXPECT_GT(Entries().size(), 3u) << "no temporary beside the old set";
    ::kill(run, signal);
    ::kill(run, SIGCONT);
    return Wait(run);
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
  const std::vector<std::string> left = Entries();
  ASSERT_GT(left.size(), 3u) << "the killed run left nothing to remove";
  const fs::path small = dir_ / "small.json";
  WriteFile(small, R"({"title": "after"})");
  ASSERT_EQ(Wait(Start(small, out_)), 0);
  EXPECT_EQ(Entries(), (std::vector<std::string>{"audio.xmp", "file.xmp", "video.xmp"}));
  EXPECT_NE(ReadFile(out_ / "file.xmp").find("after"), std::string::npos);
}

}  // namespace
