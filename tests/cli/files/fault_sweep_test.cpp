// Every I/O call of a command failed once: each scenario's clean run is
// counted by the injector, then each call of each function group (sampled
// where a group makes many) fails in its own run, with an errno value, a
// short count, a zero return or a SIGKILL right after it. Each run must leave
// the files it replaces old or new byte for byte, exit 0 only when they are
// all new, say the system's reason when it fails, and leave nothing of its
// own once the next clean run is done. KXMPMETA_FAULT_SWEEP=GROUP:CALL:ACTION
// runs one case of each scenario alone.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "io_faults.hpp"
#include "media_support.hpp"
#include "program.hpp"

namespace {

namespace fs = std::filesystem;
using kxmpmeta::faults::ErrorOf;
using kxmpmeta::faults::Fault;
using kxmpmeta::faults::InjectedRuns;
using kxmpmeta::faults::SampledCalls;
using kxmpmeta::program::ReadFile;
using kxmpmeta::program::WriteFile;
using kxmpmeta::testing::ContentOutsideFreeSpace;

const std::string kProgram = KXMPMETA_CLI_PATH;
const std::string kInjector = KXMPMETA_IO_FAULT_INJECTOR;
const fs::path kMedia = KXMPMETA_TEST_MEDIA_DIR;

// A command the sweep runs, in a folder that holds job.json, the media as clip.EXT and the files it replaces
// as they were before. In arguments, "@" stands for that folder.
struct Scenario {
  const char* name;
  const char* media;                  // a file of the test media, or none
  std::vector<std::string> args;      // the command line after the program
  std::vector<std::string> replaced;  // files that must be old or new, whole; written beforehand when not MEDIA
  bool inPlace;                       // MEDIA is edited where it is: a fault mid-write may damage it
  std::vector<std::string> made;      // files that must be missing or new, whole
  std::vector<std::string> before;    // a command run once on the fresh media, which every run then starts from
  bool switched = false;              // MEDIA takes the packet by a switch in place: old or new outside its free space
};

// The scenario's name, not its bytes, in the test's name and reports.
void PrintTo(const Scenario& scenario, std::ostream* out) { *out << scenario.name; }

const Scenario kScenarios[] = {
    {"encodeIntoAFolder",
     nullptr,
     {"encode", "@/job.json", "-o", "@/out"},
     {"out/file.xmp", "out/video.xmp", "out/audio.xmp"},
     false,
     {},
     {}},
    // An MP3 file's ID3 tag has no switch: it is replaced by a copy, or edited where it is.
    {"tagReplacingTheFile", "mono.mp3", {"tag", "@/clip.mp3", "@/job.json"}, {"clip.mp3"}, false, {}, {}},
    {"tagSwitchingInPlace", "h264_aac.mp4", {"tag", "@/clip.mp4", "@/job.json"}, {"clip.mp4"}, false, {}, {}, true},
    {"tagSwitchingWithSidecars",
     "pcm_s24le.wav",
     {"tag", "@/clip.wav", "@/job.json", "--sidecars", "@/xmp"},
     {"clip.wav", "xmp/file.xmp", "xmp/video.xmp", "xmp/audio.xmp"},
     false,
     {},
     {},
     true},
    {"tagIntoACopy",
     "timecode_23976.mov",
     {"tag", "@/clip.mov", "@/job.json", "-o", "@/copy.mov"},
     {"copy.mov"},
     false,
     {},
     {}},
    {"tagInPlace", "mono.mp3", {"tag", "@/clip.mp3", "@/job.json", "--in-place"}, {"clip.mp3"}, true, {}, {}},
    {"tagWithSidecars",
     "mono.mp3",
     {"tag", "@/clip.mp3", "@/job.json", "--sidecars", "@/xmp"},
     {"clip.mp3", "xmp/file.xmp", "xmp/video.xmp", "xmp/audio.xmp"},
     false,
     {},
     {}},
    {"tagIntoItsSidecar",
     "chapters.mkv",
     {"tag", "@/clip.mkv", "@/job.json", "--sidecar", "--replace"},
     {"clip.mkv", "clip.xmp"},
     false,
     {},
     {}},
    {"tagIntoANewSidecar",
     "mono.flac",
     {"tag", "@/clip.flac", "@/job.json", "--sidecar"},
     {"clip.flac"},
     false,
     {"clip.xmp"},
     {}},
    {"stripReplacingTheFile",
     "pcm_s24le.wav",
     {"strip", "@/clip.wav"},
     {"clip.wav"},
     false,
     {},
     {"tag", "@/clip.wav", "@/job.json"}},
};

// What a file the run replaces holds before it: a sidecar a packet that a merge can take, any other file text.
std::string OldContentOf(const std::string& file) {
  if (fs::path(file).extension() != ".xmp") return "old " + file + "\n";
  return "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\"><rdf:RDF xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\">"
         "<rdf:Description rdf:about=\"\" xmlns:xmp=\"http://ns.adobe.com/xap/1.0/\"><xmp:Label>old " +
         file + "</xmp:Label></rdf:Description></rdf:RDF></x:xmpmeta>\n";
}

// How each group is swept: the family its shard belongs to; whether its calls move bytes (and so get short
// counts and zero returns too); whether a kill right after one of its calls is worth a run.
struct GroupSweep {
  const char* group;
  const char* family;
  bool movesBytes;
  bool killAfter;
};

constexpr GroupSweep kGroupSweeps[] = {
    {"open", "opening", false, false},     {"mkstemp", "opening", false, true},
    {"mkdir", "opening", false, true},     {"close", "opening", false, true},
    {"read", "reading", true, false},      {"pread", "reading", true, false},
    {"lseek", "reading", false, false},    {"write", "writing", true, true},
    {"pwrite", "writing", true, true},     {"ftruncate", "writing", false, true},
    {"fallocate", "writing", false, true}, {"copy_file_range", "writing", true, true},
    {"sendfile", "writing", true, true},   {"ioctl", "writing", false, true},
    {"fsync", "naming", false, true},      {"rename", "naming", false, true},
    {"link", "naming", false, true},       {"unlink", "naming", false, true},
    {"fstat", "state", false, false},      {"stat", "state", false, false},
    {"chmod", "state", false, true},       {"setxattr", "state", false, true},
    {"getxattr", "state", false, false},   {"fcntl", "state", false, false},
    {"flock", "state", false, true},
};
static_assert(std::size(kGroupSweeps) == std::size(kxmpmeta::faults::kGroups), "every group is swept");

const char* const kFamilies[] = {"opening", "reading", "writing", "naming", "state"};

// Besides EIO at every call, one of these, in turn.
const char* const kOtherErrors[] = {"ENOSPC", "EPERM", "ENOMEM", "EINTR", "EXDEV"};

std::vector<Fault> FaultsOf(const GroupSweep& sweep, std::uint64_t count) {
  std::vector<Fault> faults;
  for (const std::uint64_t n : SampledCalls(count)) {
    faults.push_back({sweep.group, n, "EIO", ""});
    faults.push_back({sweep.group, n, kOtherErrors[n % std::size(kOtherErrors)], ""});
    if (sweep.movesBytes) {
      faults.push_back({sweep.group, n, "short", ""});
      faults.push_back({sweep.group, n, "zero", ""});
    }
    if (sweep.killAfter) faults.push_back({sweep.group, n, "kill", ""});
  }
  return faults;
}

std::string Expanded(const std::string& arg, const fs::path& work) {
  std::string out = arg;
  if (const auto at = out.find('@'); at != std::string::npos) out.replace(at, 1, work.string());
  return out;
}

// Every entry under `dir`, as paths relative to it.
std::set<std::string> Listing(const fs::path& dir) {
  std::set<std::string> names;
  for (const auto& e : fs::recursive_directory_iterator(dir)) names.insert(fs::relative(e.path(), dir).string());
  return names;
}

class FaultSweep : public ::testing::TestWithParam<std::tuple<Scenario, const char*>> {
 protected:
  const Scenario& scenario() const { return std::get<0>(GetParam()); }

  // The folder as it is before every run.
  void Prepare() {
    std::error_code ec;
    fs::remove_all(work_, ec);
    fs::create_directories(work_);
    WriteFile(work_ / "job.json", R"({"title": "Swept", "creator": "I. O. Fault", "frameRate": 25})");
    if (!preparedMedia_.empty()) {
      WriteFile(work_ / media_, preparedMedia_);
    } else if (scenario().media != nullptr) {
      fs::copy_file(kMedia / scenario().media, work_ / media_);
    }
    for (const auto& file : scenario().replaced) {
      if (file == media_) continue;
      fs::create_directories((work_ / file).parent_path());
      WriteFile(work_ / file, OldContentOf(file));
    }
  }

  std::vector<std::string> Arguments() const {
    std::vector<std::string> args;
    for (const auto& a : scenario().args) args.push_back(Expanded(a, work_));
    return args;
  }

  kxmpmeta::program::Outcome Run(const std::vector<std::string>& env) {
    ++runs_;
    return kxmpmeta::program::Execute(kProgram, Arguments(), streams_, env);
  }

  // Every file the run replaces or makes.
  std::vector<std::string> Written() const {
    std::vector<std::string> files = scenario().replaced;
    files.insert(files.end(), scenario().made.begin(), scenario().made.end());
    return files;
  }

  // Old (for a file the run makes, missing), new, neither, or the same as before for a file the clean run
  // leaves as it was (the media a sidecar describes).
  enum class State { kOld, kNew, kOther, kSame };
  State StateOf(const std::string& file) const {
    const std::string bytes = ReadFile(work_ / file);
    const bool made = std::find(scenario().made.begin(), scenario().made.end(), file) != scenario().made.end();
    std::error_code ec;
    if (scenario().switched && file == media_) {
      const std::string content = ContentOutsideFreeSpace(bytes);
      if (content == ContentOutsideFreeSpace(old_.at(file))) return State::kOld;
      if (content == ContentOutsideFreeSpace(new_.at(file))) return State::kNew;
      return State::kOther;
    }
    if (!made && old_.at(file) == new_.at(file)) return bytes == old_.at(file) ? State::kSame : State::kOther;
    if (bytes == old_.at(file) && fs::exists(work_ / file, ec) != made) return State::kOld;
    if (bytes == new_.at(file) && fs::exists(work_ / file, ec)) return State::kNew;
    return State::kOther;
  }

  // What is wrong with the run of `fault` and what it left; empty when nothing is.
  std::string Judge(const Fault& fault, const kxmpmeta::program::Outcome& run) {
    const bool killed = run.code == 128 + 9;
    std::vector<std::string> olds, news, others;
    for (const auto& file : Written()) {
      const State s = StateOf(file);
      if (s != State::kSame) (s == State::kOld ? olds : s == State::kNew ? news : others).push_back(file);
    }
    if (!faults_.Fired()) return "the faulted call was never reached (the clean run counts differently)";
    if (run.code == 0 && (!olds.empty() || !others.empty()))
      return "exit 0, but " + (olds.empty() ? others[0] + " is neither old nor new" : olds[0] + " is old");
    if (run.code != 0 && !killed) {
      if (run.err.empty()) return "exit " + std::to_string(run.code) + " without a message";
      // A process of the toolkit's that crashed on the failed call (exempi does, on some) cannot say why.
      const bool crashed = run.err.find("failed on this file (signal ") != std::string::npos;
      if (const int e = ErrorOf(fault.action);
          e != 0 && !crashed && run.err.find(std::strerror(e)) == std::string::npos)
        return "exit " + std::to_string(run.code) + " without the system's reason: " + run.err;
    }
    if (!others.empty() && !(scenario().inPlace && (killed || run.err.find("damaged") != std::string::npos)))
      return others[0] + " is neither old nor new (exit " + std::to_string(run.code) + "): " + run.err;
    // A set left part old, part new must say so and which is which, unless killed (the next run finishes it).
    if (!olds.empty() && !news.empty() && !killed) {
      if (run.err.find("mixed set") == std::string::npos)
        return "a mixed set, and the message does not say so: " + run.err;
      for (const auto& file : news)
        if (run.err.find(fs::path(file).filename().string()) == std::string::npos)
          return "a mixed set, and the message does not name " + file + " as new: " + run.err;
    }
    return {};
  }

  // What the next clean run makes of the folder a faulted run left; empty when all is well.
  std::string JudgeNextRun(const kxmpmeta::program::Outcome& faulted) {
    const bool damaged = scenario().inPlace && StateOf(media_) == State::kOther;
    if (damaged) return {};  // --in-place promises no more after a fault mid-write
    const auto next = Run({});
    if (next.code != 0) return "the next clean run failed (exit " + std::to_string(next.code) + "): " + next.err;
    for (const auto& file : Written())
      if (const State s = StateOf(file); s != State::kNew && s != State::kSame)
        return "after the next clean run " + file + " is not new";
    std::vector<std::string> extra;
    for (const auto& name : Listing(work_))
      // A backup the failed run said it kept is the user's to remove.
      if (!listing_.count(name) && faulted.err.find(fs::path(name).filename().string()) == std::string::npos)
        extra.push_back(name);
    if (!extra.empty()) return "after the next clean run " + extra[0] + " is left";
    for (const auto& name : listing_)
      if (!fs::exists(work_ / name) && !fs::is_symlink(work_ / name))
        return "after the next clean run " + name + " is gone";
    return {};
  }

  void SetUp() override {
    if (scenario().media != nullptr) media_ = std::string("clip") + fs::path(scenario().media).extension().string();
    fs::create_directories(streams_);
    Prepare();
    if (!scenario().before.empty()) {
      std::vector<std::string> before;
      for (const auto& a : scenario().before) before.push_back(Expanded(a, work_));
      const auto made = kxmpmeta::program::Execute(kProgram, before, streams_);
      ASSERT_EQ(made.code, 0) << made.err;
      preparedMedia_ = ReadFile(work_ / media_);
      Prepare();
    }
    for (const auto& file : Written()) old_[file] = ReadFile(work_ / file);
    const auto clean = Run(faults_.Environment());
    ASSERT_EQ(clean.code, 0) << clean.err;
    for (const auto& file : Written()) new_[file] = ReadFile(work_ / file);
    listing_ = Listing(work_);
  }

  kxmpmeta::program::ScratchFolder scratch_{"kxmpmeta-sweep"};
  fs::path work_ = scratch_.path() / "work";
  fs::path streams_ = scratch_.path() / "streams";
  InjectedRuns faults_{scratch_.path() / "fault-state", kInjector};
  std::string media_;
  std::string preparedMedia_;  // the media as the scenario's command before left it, or empty
  std::map<std::string, std::string> old_, new_;
  std::set<std::string> listing_;
  int runs_ = 0;  // of the program, the clean one counted first included
};

TEST_P(FaultSweep, leavesEachFileOldOrNewAndSaysWhyWhenAnyCallFails) {
  const std::string family = std::get<1>(GetParam());
  std::vector<Fault> faults;
  if (const char* one = std::getenv("KXMPMETA_FAULT_SWEEP")) {
    const std::string text = one;
    const auto a = text.find(':'), b = text.rfind(':');
    faults.push_back({text.substr(0, a), std::stoull(text.substr(a + 1, b - a - 1)), text.substr(b + 1), ""});
    if (family != kFamilies[0]) GTEST_SKIP() << "one case, run in the first family's shard";
  } else {
    for (const auto& sweep : kGroupSweeps)
      if (family == sweep.family)
        for (auto& f : FaultsOf(sweep, faults_.Count(sweep.group))) faults.push_back(std::move(f));
  }
  // Counts of the clean run are gone after the first faulted run; FaultsOf read them above.
  int failures = 0;
  for (const auto& fault : faults) {
    Prepare();
    const auto run = Run(faults_.Environment(fault));
    std::string wrong = Judge(fault, run);
    if (wrong.empty()) wrong = JudgeNextRun(run);
    if (!wrong.empty()) {
      ++failures;
      ADD_FAILURE() << scenario().name << ", KXMPMETA_FAULT_SWEEP=" << fault.Text() << " (in " << faults_.FiredIn()
                    << "): " << wrong;
    }
  }
  std::printf("%s/%s: %zu faults injected, %d runs, %d wrong\n", scenario().name, family.c_str(), faults.size(), runs_,
              failures);
}

std::string CaseName(const ::testing::TestParamInfo<FaultSweep::ParamType>& info) {
  return std::string(std::get<0>(info.param).name) + "_" + std::get<1>(info.param);
}

INSTANTIATE_TEST_SUITE_P(EveryCall, FaultSweep,
                         ::testing::Combine(::testing::ValuesIn(kScenarios), ::testing::ValuesIn(kFamilies)), CaseName);

}  // namespace
