// Runs of tag with several worker processes, through the built program: the
// same files and lines as one worker gives, every file old or new and no
// temporary left when the run is stopped by a signal or killed outright, and
// a worker killed outright failing its file alone.
#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "base/test_stop.hpp"
#include "program.hpp"

namespace {

namespace fs = std::filesystem;
using Json = nlohmann::json;
using kxmpmeta::program::Execute;
using kxmpmeta::program::Outcome;
using kxmpmeta::program::ReadFile;
using kxmpmeta::program::WriteFile;
using ::testing::HasSubstr;

const std::string kProgram = KXMPMETA_CLI_PATH;
const fs::path kMedia = KXMPMETA_TEST_MEDIA_DIR;

// Files of every writer, a format that takes no packet, a file that is no media and one that is missing.
const std::vector<std::string> kSources = {"h264_aac.mp4",  "pcm_s24le.wav", "mono.mp3",    "dropframe_2997.mov",
                                           "mpeg4_pcm.avi", "aac_mono.m4a",  "chapters.mkv"};

class ParallelRuns : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(fs::exists(kMedia / "h264_aac.mp4")) << "no test media in " << kMedia;
    WriteFile(dir_ / "job.json", R"({"title": "In parallel", "creator": "W. Orker"})");
  }

  // A folder of two copies of each source, a text and the name of a missing file; the names in order.
  std::vector<std::string> MakeFolder(const fs::path& folder) const {
    fs::create_directories(folder);
    std::vector<std::string> names;
    for (int copy = 0; copy < 2; ++copy)
      for (const auto& source : kSources) {
        const std::string name = std::to_string(copy) + "-" + source;
        fs::copy_file(kMedia / source, folder / name);
        names.push_back(name);
      }
    WriteFile(folder / "notes.txt", "no media");
    names.push_back("notes.txt");
    names.push_back("missing.mp4");
    return names;
  }

  // Runs tag over `names` in `folder` with `options`; what it printed, with the folder's path and the run's
  // time taken out.
  Outcome Tag(const fs::path& folder, const std::vector<std::string>& names, std::vector<std::string> options) const {
    std::vector<std::string> args = {"tag", "--library", KXMPMETA_LIBRARY_PATH};
    args.insert(args.end(), options.begin(), options.end());
    for (const auto& name : names) args.push_back((folder / name).string());
    args.push_back((dir_ / "job.json").string());
    fs::create_directories(dir_ / "run");
    Outcome run = Execute(kProgram, args, dir_ / "run");
    for (std::string* text : {&run.out, &run.err}) {
      *text = std::regex_replace(*text, std::regex(folder.string()), "FOLDER");
      *text = std::regex_replace(*text, std::regex(" in [0-9.]+ s\n"), " in T s\n");
    }
    return run;
  }

  kxmpmeta::program::ScratchFolder scratch_{"kxmpmeta-parallel"};
  fs::path dir_ = scratch_.path();
};

TEST_F(ParallelRuns, tagTheFilesIntoTheSameBytesAndReportTheSameLinesInTheSameOrderAsOneWorker) {
  const std::vector<std::string> names = MakeFolder(dir_ / "one");
  MakeFolder(dir_ / "four");
  const Outcome one = Tag(dir_ / "one", names, {"-P", "1"});
  const Outcome four = Tag(dir_ / "four", names, {"-P", "4"});
  EXPECT_EQ(one.code, 2) << one.err;  // the Matroska files, the text and the missing file are refused
  EXPECT_EQ(four.code, one.code);
  EXPECT_EQ(four.out, one.out);
  EXPECT_EQ(four.err, one.err);
  EXPECT_THAT(one.err, HasSubstr("16 files: 12 tagged, 4 refused in T s\n"));
  for (const auto& name : names)
    EXPECT_EQ(ReadFile(dir_ / "four" / name), ReadFile(dir_ / "one" / name)) << name << " differs";
}

TEST_F(ParallelRuns, giveTheSameJsonObjectsAsOneWorkerEachOnceInTheOrderTheFilesEnd) {
  const std::vector<std::string> names = MakeFolder(dir_ / "one");
  MakeFolder(dir_ / "four");
  std::map<std::string, Json> byFile[2];
  const char* workers[] = {"1", "4"};
  for (int run = 0; run < 2; ++run) {
    const Outcome json = Tag(dir_ / (run == 0 ? "one" : "four"), names, {"--json", "-P", workers[run]});
    std::istringstream lines(json.out);
    for (std::string line; std::getline(lines, line);) {
      const Json object = Json::parse(line);
      EXPECT_TRUE(byFile[run].emplace(object.at("file").get<std::string>(), object).second) << line;
    }
  }
  EXPECT_EQ(byFile[0].size(), names.size());
  EXPECT_EQ(byFile[1], byFile[0]);
}

// Starts the program with `args` in a process group of its own, its output thrown away and the stop at
// `step` asked for; returns once the run has stopped there.
pid_t StartStoppedAt(std::string_view step, const std::vector<std::string>& args) {
  const std::string stop = std::string(kxmpmeta::cli::kTestStopVariable) + "=" + std::string(step);
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::setpgid(0, 0);
    const int null = ::open("/dev/null", O_RDWR);
    ::dup2(null, 0), ::dup2(null, 1), ::dup2(null, 2);
    ::putenv(const_cast<char*>(stop.c_str()));
    std::vector<char*> argv{const_cast<char*>(kProgram.c_str())};
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    ::execv(kProgram.c_str(), argv.data());
    ::_exit(127);
  }
  int status = 0;
  EXPECT_EQ(::waitpid(pid, &status, WUNTRACED), pid);
  EXPECT_TRUE(WIFSTOPPED(status)) << "the run ended before the step, with status " << status;
  return pid;
}

int Wait(pid_t pid) {
  int status = 0;
  ::waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

class ParallelRunsStopped : public ParallelRuns {
 protected:
  // Four MP3 files, which take their packets by a copy (no switch in place), and the bytes each has once tagged.
  void SetUp() override {
    ParallelRuns::SetUp();
    fs::create_directories(dir_ / "media");
    fs::create_directories(dir_ / "tagged");
    for (int i = 0; i < 4; ++i) {
      const std::string name = "clip" + std::to_string(i) + ".mp3";
      fs::copy_file(kMedia / "mono.mp3", dir_ / "media" / name);
      fs::copy_file(kMedia / "mono.mp3", dir_ / "tagged" / name);
      names_.push_back(name);
    }
    ASSERT_EQ(Tag(dir_ / "tagged", names_, {"-P", "1"}).code, 0);
  }
  std::vector<std::string> Args(const std::vector<std::string>& options) const {
    std::vector<std::string> args = {"tag", "--library", KXMPMETA_LIBRARY_PATH};
    args.insert(args.end(), options.begin(), options.end());
    for (const auto& name : names_) args.push_back((dir_ / "media" / name).string());
    args.push_back((dir_ / "job.json").string());
    return args;
  }
  // Every file the old one or the tagged one, whole, and nothing else in the folder.
  void ExpectEachFileOldOrNewAndNothingElse() const {
    const std::string old = ReadFile(kMedia / "mono.mp3");
    for (const auto& name : names_) {
      const std::string now = ReadFile(dir_ / "media" / name);
      EXPECT_TRUE(now == old || now == ReadFile(dir_ / "tagged" / name)) << name << " is neither old nor tagged";
    }
    std::vector<std::string> entries;
    for (const auto& entry : fs::directory_iterator(dir_ / "media")) entries.push_back(entry.path().filename());
    std::sort(entries.begin(), entries.end());
    EXPECT_EQ(entries, names_);
  }
  std::vector<std::string> names_;
};

class ParallelRunsSignalled : public ParallelRunsStopped, public ::testing::WithParamInterface<int> {};

TEST_P(ParallelRunsSignalled, leaveEveryFileOldOrNewAndNoWorkingCopyAndExitWith128PlusTheSignal) {
  const pid_t run = StartStoppedAt(kxmpmeta::cli::test_stop::kMediaCopyMade, Args({"-P", "2"}));
  std::size_t copies = 0;
  for (const auto& entry : fs::directory_iterator(dir_ / "media")) copies += entry.path().filename().string()[0] == '.';
  EXPECT_GE(copies, 1u) << "no working copy beside the files when the run stopped";
  ::kill(run, GetParam());
  ::kill(run, SIGCONT);
  EXPECT_EQ(Wait(run), 128 + GetParam());
  ExpectEachFileOldOrNewAndNothingElse();
}

INSTANTIATE_TEST_SUITE_P(IntTermHup, ParallelRunsSignalled, ::testing::Values(SIGINT, SIGTERM, SIGHUP));

TEST_F(ParallelRunsStopped, leaveNoSidecarTemporaryWhenStoppedWhileWorkersWriteSidecars) {
  const fs::path xmp = dir_ / "xmp";
  const pid_t run =
      StartStoppedAt(kxmpmeta::cli::test_stop::kSidecarTemporaryMade, Args({"-P", "2", "--sidecars", xmp.string()}));
  std::size_t temporaries = 0;
  for (const auto& entry : fs::recursive_directory_iterator(xmp))
    temporaries += entry.path().filename().string()[0] == '.' && entry.path().filename() != ".kxmpmeta.lock";
  EXPECT_GE(temporaries, 1u) << "no sidecar's temporary when the run stopped";
  ::kill(run, SIGTERM);
  ::kill(run, SIGCONT);
  EXPECT_EQ(Wait(run), 128 + SIGTERM);
  ExpectEachFileOldOrNewAndNothingElse();
  // Each file's sidecars are whole or absent, and no temporary of one is left (a lock file may be).
  for (const auto& entry : fs::recursive_directory_iterator(xmp)) {
    const std::string name = entry.path().filename();
    EXPECT_TRUE(name[0] != '.' || name == ".kxmpmeta.lock") << entry.path() << " was left";
    if (entry.is_directory()) {
      std::size_t sidecars = 0;
      for (const char* sidecar : {"file.xmp", "video.xmp", "audio.xmp"}) sidecars += fs::exists(entry.path() / sidecar);
      EXPECT_TRUE(sidecars == 0 || sidecars == 3) << entry.path() << " holds " << sidecars << " of the three";
    }
  }
}

TEST_F(ParallelRunsStopped, leaveNoWorkingCopyWhenTheProgramIsKilledOutright) {
  // The workers outlive the program; as their subreaper this test waits for each of them to end.
  ASSERT_EQ(::prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
  const pid_t run = StartStoppedAt(kxmpmeta::cli::test_stop::kMediaCopyMade, Args({"-P", "2"}));
  ::kill(run, SIGKILL);
  ::kill(-run, SIGCONT);  // the worker that stopped itself, in the program's group
  while (::waitpid(-1, nullptr, 0) > 0 || errno == EINTR) {
  }
  ::prctl(PR_SET_CHILD_SUBREAPER, 0);
  ExpectEachFileOldOrNewAndNothingElse();
}

// The workers of `run`, the program.
std::vector<pid_t> ChildrenOf(pid_t run) {
  std::ifstream list("/proc/" + std::to_string(run) + "/task/" + std::to_string(run) + "/children");
  std::vector<pid_t> children;
  for (pid_t child = 0; list >> child;) children.push_back(child);
  return children;
}

// The state letter of a process: 'T' for one that is stopped.
char StateOf(pid_t pid) {
  const std::string stat = ReadFile("/proc/" + std::to_string(pid) + "/stat");
  const auto end = stat.rfind(')');
  return end == std::string::npos || end + 2 >= stat.size() ? '?' : stat[end + 2];
}

TEST_F(ParallelRunsStopped, failOnlyTheFileOfAWorkerKilledOutrightAndGoOnWithTheOthers) {
  const std::string out = (dir_ / "out.jsonl").string();
  std::vector<std::string> args = Args({"-P", "2", "--json"});
  const pid_t run = ::fork();
  if (run == 0) {
    // Standard output to a file, for the objects; the rest as StartStoppedAt does.
    ::setpgid(0, 0);
    const int file = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ::dup2(file, 1);
    const std::string stop =
        std::string(kxmpmeta::cli::kTestStopVariable) + "=" + std::string(kxmpmeta::cli::test_stop::kMediaCopyMade);
    ::putenv(const_cast<char*>(stop.c_str()));
    std::vector<char*> argv{const_cast<char*>(kProgram.c_str())};
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    ::execv(kProgram.c_str(), argv.data());
    ::_exit(127);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(run, &status, WUNTRACED), run);
  ASSERT_TRUE(WIFSTOPPED(status));
  // The worker that stopped the run has stopped itself by the time the program's stop is seen, or is about to.
  pid_t stopped = -1;
  while (stopped < 0)
    for (const pid_t child : ChildrenOf(run))
      if (StateOf(child) == 'T') stopped = child;
  ::kill(stopped, SIGKILL);
  ::kill(run, SIGCONT);
  EXPECT_EQ(Wait(run), 1);
  std::map<std::string, int> statuses;
  std::istringstream lines(ReadFile(out));
  for (std::string line; std::getline(lines, line);) {
    const Json object = Json::parse(line);
    ++statuses[object.at("status").get<std::string>()];
    if (object.at("status") == "failed") {
      EXPECT_EQ(object.at("message"), "the worker process ended without an answer (signal 9)");
    }
  }
  EXPECT_EQ(statuses, (std::map<std::string, int>{{"failed", 1}, {"tagged", 3}}));
}

TEST_F(ParallelRuns, workOnTheNamesOfOneFileOneAfterAnotherAsOneWorkerWould) {
  fs::copy_file(kMedia / "h264_aac.mp4", dir_ / "clip.mp4");
  std::vector<std::string> names = {"clip.mp4"};
  for (int i = 0; i < 7; ++i) {
    names.push_back("link" + std::to_string(i) + ".mp4");
    fs::create_symlink(dir_ / "clip.mp4", dir_ / names.back());
  }
  const Outcome run = Tag(dir_, names, {"-P", "8"});
  EXPECT_EQ(run.code, 0) << run.err;
  EXPECT_THAT(run.err, HasSubstr("8 files: 8 tagged"));
}

}  // namespace
