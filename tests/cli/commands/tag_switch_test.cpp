// kxmpmeta tag switching the packet in place, through the built program: every state a crash can leave reads
// as the old file or the new one to ffprobe, ExifTool and `show` — the program killed after each write, cut and
// sync (through the I/O fault injector), and the writes since the last sync lost in part, sector by sector, as a
// power cut can leave them (replayed from the injector's journal of the file's writes). Runs on one file take
// turns, and a file that another program writes meanwhile is refused.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <future>
#include <map>
#include <nlohmann/json.hpp>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "base/test_stop.hpp"
#include "io_faults.hpp"
#include "locks.hpp"
#include "media_support.hpp"
#include "program.hpp"

namespace {

namespace fs = std::filesystem;
using kxmpmeta::faults::Fault;
using kxmpmeta::faults::InjectedRuns;
using kxmpmeta::faults::JournalEntry;
using kxmpmeta::program::Execute;
using kxmpmeta::program::Outcome;
using kxmpmeta::testing::MakeMedia;
using kxmpmeta::testing::MediaRecipes;
using kxmpmeta::testing::ProbeSummary;
using kxmpmeta::testing::Quoted;
using kxmpmeta::testing::ReadBytes;
using kxmpmeta::testing::RunCommand;
using kxmpmeta::testing::WriteBytes;
using ::testing::HasSubstr;
using ::testing::Not;

const std::string kProgram = KXMPMETA_CLI_PATH;
const std::string kLibrary = KXMPMETA_LIBRARY_PATH;
constexpr std::size_t kSector = 512;

// A file whose layout takes the packet by a switch: one of the media recipes, tagged `before` times first.
// ExifTool reads a chunk form's chunks to the end of the file, past the form's own end.
struct SwitchCase {
  const char* name;
  const char* recipe;
  int before;
  bool chunkForm;
};

const SwitchCase kCases[] = {
    {"Mp4WhoseMovieBoxEndsIt", "clip.mp4", 0, false},  // the movie box moves behind the packet once
    {"Mp4TaggedBefore", "clip.mp4", 1, false},
    {"Mp4WithFastStartTaggedBefore", "faststart.mp4", 1, false},  // the first tag, a copy, made room
    {"FragmentedMp4", "fragmented.mp4", 0, false},                // the fragment index moves behind the packet once
    {"Mov", "clip.mov", 0, false},
    {"MovWithRoomInFrontOfTheMediaData", "reserved.mov", 0, false},
    {"Wav", "tone.wav", 0, true},
    {"WavTaggedBefore", "tone.wav", 1, true},
    {"Rf64", "tone.rf64.wav", 0, true},
    {"Bw64", "tone.bw64.wav", 0, true},
    {"Avi", "clip.avi", 0, true},
    {"Aiff", "tone.aiff", 0, true},
};

std::string NameOf(const ::testing::TestParamInfo<SwitchCase>& info) { return info.param.name; }
void PrintTo(const SwitchCase& c, std::ostream* out) { *out << c.recipe << " tagged " << c.before << " times before"; }

// How the three readers read a file: ffprobe's format and streams, ExifTool's tags (the file system's and those
// made of the file's size and layout left out), and the packet `show` prints.
struct Reading {
  std::string probe;
  nlohmann::json exif;  // its warnings among them
  std::string shown;

  // As one text, with ExifTool's warnings or without them.
  std::string Text(bool warnings = true) const {
    nlohmann::json tags = exif;
    if (!warnings) tags.erase("ExifTool:Warning");
    return probe + "\n" + tags.dump(1) + "\n" + shown;
  }
};

struct Readers {
  std::map<fs::path, Reading> Read(const std::vector<fs::path>& files) const {
    std::map<fs::path, nlohmann::json> tags = ExifTool(files);
    std::map<fs::path, std::string> shown = Shown(files);
    // ffprobe reads one file a run: four at once.
    std::map<fs::path, std::future<std::string>> probes;
    std::map<fs::path, Reading> read;
    for (std::size_t i = 0; i < files.size(); ++i) {
      probes[files[i]] = std::async(std::launch::async, [file = files[i]] { return ProbeSummary(file); });
      if (probes.size() < 4 && i + 1 < files.size()) continue;
      for (auto& [file, probe] : probes) read[file] = {probe.get(), std::move(tags[file]), std::move(shown[file])};
      probes.clear();
    }
    return read;
  }
  Reading Read(const fs::path& file) const { return Read(std::vector<fs::path>{file}).begin()->second; }

  // What `show` prints of each file, one run for them all: the packet under the file's heading, or the error it
  // says of the file.
  std::map<fs::path, std::string> Shown(const std::vector<fs::path>& files) const {
    std::vector<std::string> args = {"show", "--library", kLibrary};
    for (const fs::path& file : files) args.push_back(file.string());
    const Outcome run = Execute(kProgram, args, scratch);
    std::map<fs::path, std::string> shown;
    std::istringstream out(run.out), err(run.err);
    fs::path current = files.size() == 1 ? files.front() : fs::path();
    for (std::string line; std::getline(out, line);) {
      if (files.size() > 1 && line.rfind("==> ", 0) == 0 && line.size() > 8 && line.ends_with(" <==")) {
        current = line.substr(4, line.size() - 8);
        continue;
      }
      shown[current] += line + "\n";
    }
    for (std::string line; std::getline(err, line);)
      for (const fs::path& file : files)
        if (const std::string named = "kxmpmeta: " + file.string() + ": "; line.rfind(named, 0) == 0)
          shown[file] += "error: " + line.substr(named.size()) + "\n";
    // The empty line between two files' packets is no part of either.
    for (auto& [file, text] : shown)
      while (text.ends_with("\n\n")) text.pop_back();
    return shown;
  }

  // One ExifTool for many files: its start costs more than reading a small file.
  std::map<fs::path, nlohmann::json> ExifTool(const std::vector<fs::path>& files) const {
    std::string command =
        "exiftool -j -a -G1 -n -struct --File:all --System:all --Composite:all --QuickTime:MediaDataOffset";
    for (const fs::path& file : files) command += " " + Quoted(file);
    const auto run = RunCommand(command + " 2>&1");
    const nlohmann::json all = nlohmann::json::parse(run.out, nullptr, false);
    std::map<fs::path, nlohmann::json> tags;
    for (const fs::path& file : files) tags[file] = "exiftool failed: " + run.out;
    if (!all.is_array()) return tags;
    for (nlohmann::json one : all) {
      const fs::path file = one["SourceFile"].get<std::string>();
      // Its version, and the form's size that RF64 keeps in ds64, which grows with the free space added.
      for (const char* key : {"SourceFile", "ExifTool:ExifToolVersion", "RIFF:RIFFSize64"}) one.erase(key);
      tags[file] = std::move(one);
    }
    return tags;
  }

  fs::path scratch;
};

class TagSwitch : public ::testing::TestWithParam<SwitchCase> {
 protected:
  void SetUp() override {
    fs::create_directories(run_);
    kxmpmeta::program::WriteFile(job_, R"({"title": "Switched in", "description": "the new packet"})");
    kxmpmeta::program::WriteFile(oldJob_, R"({"title": "Tagged before", "creator": "an earlier run"})");
    const SwitchCase& c = GetParam();
    for (const auto& recipe : MediaRecipes())
      if (recipe.name == c.recipe) media_ = MakeMedia(dir_, recipe);
    ASSERT_FALSE(media_.empty()) << c.recipe;
    for (int i = 0; i < c.before; ++i) ASSERT_EQ(Tag({oldJob_.string()}).code, 0);
    old_ = ReadBytes(media_);
  }

  Outcome Tag(const std::vector<std::string>& more, const std::vector<std::string>& env = {}) const {
    std::vector<std::string> args = {"tag", "--library", kLibrary, media_.string()};
    args.insert(args.end(), more.begin(), more.end());
    return Execute(kProgram, args, run_, env);
  }

  // The tag this test makes, once without faults: the file after it, which must be the same file (a switch in
  // place, not a copy put in its place), and what the readers read of the old file and the new one.
  void TagOnce(const std::vector<std::string>& env) {
    struct stat before {};
    ASSERT_EQ(::stat(media_.c_str(), &before), 0);
    const Outcome clean = Tag({job_.string(), "--replace"}, env);
    ASSERT_EQ(clean.code, 0) << clean.err;
    struct stat after {};
    ASSERT_EQ(::stat(media_.c_str(), &after), 0);
    ASSERT_EQ(after.st_ino, before.st_ino) << "the tag made a copy instead of a switch";
    new_ = ReadBytes(media_);
    const fs::path old = dir_ / ("old" + media_.extension().string());
    WriteBytes(old, old_);
    const auto read = readers_.Read({old, media_});
    oldReading_ = read.at(old);
    newReading_ = read.at(media_);
    ASSERT_NE(oldReading_.Text(), newReading_.Text());
    ASSERT_FALSE(oldReading_.exif.contains("ExifTool:Warning")) << oldReading_.Text();
    ASSERT_FALSE(newReading_.exif.contains("ExifTool:Warning")) << newReading_.Text();
  }

  // Whether `reading` is the old file's or the new one's, ExifTool's warnings compared too or not.
  bool OldOrNew(const Reading& reading, bool warnings = true) const {
    const std::string text = reading.Text(warnings);
    return text == oldReading_.Text(warnings) || text == newReading_.Text(warnings);
  }

  // Fails unless `reading` is the old file's or the new one's.
  void ExpectOldOrNew(const Reading& reading, const std::string& state, bool warnings = true) const {
    EXPECT_TRUE(OldOrNew(reading, warnings)) << state << " reads as neither the old file nor the new one:\n"
                                             << reading.Text() << "\n--- the old file:\n"
                                             << oldReading_.Text() << "\n--- the new one:\n"
                                             << newReading_.Text();
  }

  kxmpmeta::program::ScratchFolder scratch_{"kxmpmeta-switch"};
  fs::path dir_ = scratch_.path();
  fs::path run_ = dir_ / "run";
  fs::path job_ = dir_ / "job.json", oldJob_ = dir_ / "old.json";
  fs::path media_;
  std::string old_, new_;
  Reading oldReading_, newReading_;
  Readers readers_{run_};
  InjectedRuns faults_{dir_ / "fault-state", KXMPMETA_IO_FAULT_INJECTOR};
};

TEST_P(TagSwitch, killedAfterAnyWriteCutOrSyncLeavesTheOldFileOrTheNewOneWhichTheNextTagCompletes) {
  TagOnce(faults_.Environment({}, true));
  std::vector<Fault> kills;
  for (const auto& call : faults_.Calls())
    if (call.group == "pwrite" || call.group == "ftruncate" || call.group == "fsync")
      kills.push_back({call.group, call.call, "kill", ""});
  ASSERT_GE(kills.size(), 4u) << "a switch writes, syncs, switches and syncs";
  for (const Fault& kill : kills) {
    SCOPED_TRACE(kill.Text());
    WriteBytes(media_, old_);
    const Outcome killed = Tag({job_.string(), "--replace"}, faults_.Environment(kill));
    ASSERT_TRUE(faults_.Fired());
    EXPECT_EQ(killed.code, 128 + SIGKILL);
    ExpectOldOrNew(readers_.Read(media_), "the file killed after " + kill.Text());
    const Outcome again = Tag({job_.string(), "--replace"});
    EXPECT_EQ(again.code, 0) << again.err;
    EXPECT_EQ(readers_.Read(media_).Text(), newReading_.Text()) << "tagged again after the kill";
  }
  std::printf("%s: killed after each of %zu writes, cuts and syncs\n", GetParam().name, kills.size());
}

// The file as a crash may leave it after each run of writes between two syncs: everything before the last
// sync there; of the writes since, each one's every 512-byte sector either there or not, in the order they
// were made; and the file as long as its last sector there, or as long as the writes made it. A state is one
// that a file system which extends a file only over data it has written can leave (ext4's delayed allocation,
// XFS, Btrfs) when the sectors past the old end that are there are the first ones, and the file ends with them.
class CrashStates {
 public:
  explicit CrashStates(std::string old) : durable_(std::move(old)) {}

  void Replay(const std::vector<JournalEntry>& journal) {
    std::vector<const JournalEntry*> since;
    for (const JournalEntry& entry : journal) {
      ASSERT_NE(entry.kind, 'x') << "the run changed the file in a way the journal cannot replay";
      if (entry.kind != 's') {
        since.push_back(&entry);
        continue;
      }
      Lose(since);
      for (const JournalEntry* change : since) Apply(durable_, *change);
      since.clear();
    }
    Lose(since);
  }

  /// Each state, and whether a file system that extends files only over written data can leave it.
  const std::map<std::string, bool>& states() const { return states_; }

 private:
  struct Piece {
    const JournalEntry* entry;
    std::size_t from, to;  // the bytes of the file it writes
  };

  static void Apply(std::string& file, const JournalEntry& entry) {
    if (entry.kind == 't') {
      file.resize(entry.at, '\0');
    } else if (entry.kind == 'w') {
      if (file.size() < entry.at + entry.bytes.size()) file.resize(entry.at + entry.bytes.size(), '\0');
      file.replace(entry.at, entry.bytes.size(), entry.bytes);
    }
  }

  // Every subset of up to 6 pieces; of more, the empty one and the whole, each prefix and suffix, each piece
  // alone and each one missing, and 24 drawn at random (the same each run).
  static std::vector<std::vector<bool>> Subsets(std::size_t n) {
    std::vector<std::vector<bool>> subsets;
    if (n <= 6) {
      for (std::size_t mask = 0; mask < (std::size_t{1} << n); ++mask) {
        std::vector<bool> chosen(n);
        for (std::size_t i = 0; i < n; ++i) chosen[i] = (mask >> i) & 1;
        subsets.push_back(chosen);
      }
      return subsets;
    }
    for (std::size_t k = 0; k <= n; ++k) {
      std::vector<bool> prefix(n), suffix(n), alone(n), missing(n, true);
      for (std::size_t i = 0; i < n; ++i) prefix[i] = i < k, suffix[i] = i >= k;
      if (k < n) alone[k] = true, missing[k] = false;
      for (const auto& subset : {prefix, suffix, alone, missing}) subsets.push_back(subset);
    }
    std::mt19937 random(20);
    for (int i = 0; i < 24; ++i) {
      std::vector<bool> chosen(n);
      for (std::size_t j = 0; j < n; ++j) chosen[j] = random() % 2 == 1;
      subsets.push_back(chosen);
    }
    return subsets;
  }

  void Lose(const std::vector<const JournalEntry*>& since) {
    std::string whole = durable_;
    std::vector<Piece> pieces;
    for (const JournalEntry* entry : since) {
      Apply(whole, *entry);
      if (entry->kind != 'w') continue;
      for (std::size_t at = entry->at; at < entry->at + entry->bytes.size();) {
        const std::size_t to = std::min<std::size_t>((at / kSector + 1) * kSector, entry->at + entry->bytes.size());
        pieces.push_back({entry, at, to});
        at = to;
      }
    }
    for (const std::vector<bool>& chosen : Subsets(pieces.size())) {
      std::string state = durable_;
      std::size_t end = durable_.size();
      // Whether the pieces past the old end that are there come first, in the file's order.
      bool firstOnes = true, gap = false, allPast = true;
      for (std::size_t i = 0; i < pieces.size(); ++i) {
        const Piece& piece = pieces[i];
        if (piece.from >= durable_.size()) {
          firstOnes = firstOnes && !(chosen[i] && gap);
          gap = gap || !chosen[i];
          allPast = allPast && chosen[i];
        }
        if (!chosen[i]) continue;
        if (state.size() < piece.to) state.resize(piece.to, '\0');
        state.replace(piece.from, piece.to - piece.from, piece.entry->bytes, piece.from - piece.entry->at,
                      piece.to - piece.from);
        end = std::max(end, piece.to);
      }
      // As long as its last sector there (never longer than the writes made it), or as the writes made it.
      const std::pair<std::size_t, bool> sizes[] = {{std::min(end, std::max(whole.size(), durable_.size())), firstOnes},
                                                    {whole.size(), allPast}};
      for (const auto& [size, ordered] : sizes) {
        std::string sized = state;
        sized.resize(size, '\0');
        states_[std::move(sized)] |= ordered;
      }
    }
  }

  std::string durable_;
  std::map<std::string, bool> states_;
};

TEST_P(TagSwitch, leavesTheOldFileOrTheNewOneWhateverPartOfTheUnsyncedWritesACrashLoses) {
  TagOnce(faults_.Environment({}, false, media_));
  const std::vector<JournalEntry> journal = faults_.Journal();
  ASSERT_GE(std::count_if(journal.begin(), journal.end(), [](const JournalEntry& e) { return e.kind == 's'; }), 2)
      << "a switch syncs what it prepared, then the switch";
  CrashStates crashes(old_);
  crashes.Replay(journal);
  // The states that are neither file's bytes, each read once.
  const fs::path states = dir_ / "states";
  fs::create_directories(states);
  std::map<fs::path, bool> files;
  for (const auto& [state, ordered] : crashes.states()) {
    if (state == old_ || state == new_) continue;
    const fs::path file = states / (std::to_string(files.size()) + media_.extension().string());
    WriteBytes(file, state);
    files[file] = ordered;
  }
  ASSERT_FALSE(files.empty());
  std::vector<fs::path> paths;
  for (const auto& [file, ordered] : files) paths.push_back(file);
  int warned = 0;
  for (const auto& [file, reading] : readers_.Read(paths)) {
    // Where a power cut loses sectors past the form's end but keeps the file's new size, ExifTool, which reads a
    // chunk form to the end of the file, warns of the zeros it finds there; everything it reads is as before.
    ExpectOldOrNew(reading, file.string(), files.at(file) || !GetParam().chunkForm);
    warned += !OldOrNew(reading);
  }
  RecordProperty("states", static_cast<int>(files.size()));
  RecordProperty("statesWithExifToolWarnings", warned);
  std::printf("%s: %zu states a power cut can leave, %d of them with ExifTool's warning\n", GetParam().name,
              files.size(), warned);
}

// Whether process `pid` has ended (and waits to be reaped).
bool Ended(pid_t pid) {
  const std::string stat = kxmpmeta::program::ReadFile("/proc/" + std::to_string(pid) + "/stat");
  const std::size_t name = stat.rfind(')');
  return name == std::string::npos || name + 2 >= stat.size() || stat[name + 2] == 'Z';
}

TEST_P(TagSwitch, refusesAFileAnotherProgramWroteWhileTheSwitchWasPreparedAndLeavesItAsThatProgramLeftIt) {
  const fs::path scratch = dir_ / "stopped";
  fs::create_directories(scratch);
  kxmpmeta::program::Run run = kxmpmeta::program::Start(
      kProgram, {"tag", "--library", kLibrary, media_.string(), job_.string()}, scratch,
      {std::string(kxmpmeta::cli::kTestStopVariable) + "=" + std::string(kxmpmeta::cli::test_stop::kSwitchPrepared)});
  ASSERT_TRUE(run.AwaitStop()) << run.Finish().err;
  // The other program writes four bytes of the media data at the same size.
  std::string other = old_;
  other.replace(old_.size() / 2, 4, "XXXX");
  {
    std::string now = ReadBytes(media_);
    now.replace(old_.size() / 2, 4, "XXXX");
    WriteBytes(media_, now);
  }
  const Outcome refused = run.Finish();
  EXPECT_EQ(refused.code, 1);
  EXPECT_THAT(refused.err, HasSubstr("changed while it was being tagged"));
  EXPECT_TRUE(ReadBytes(media_) == other) << "not the old file with the other program's bytes";
}

TEST_P(TagSwitch, runsOnOneFileTakeTurnsAndLeaveItWholeWithTheSecondRunsPacket) {
  const fs::path first = dir_ / "first", second = dir_ / "second";
  fs::create_directories(first);
  fs::create_directories(second);
  const fs::path firstJob = dir_ / "first.json", secondJob = dir_ / "second.json";
  kxmpmeta::program::WriteFile(firstJob, R"({"title": "Switched in first", "creator": "the first run"})");
  kxmpmeta::program::WriteFile(secondJob, R"({"title": "Switched in second"})");
  kxmpmeta::program::Run one = kxmpmeta::program::Start(
      kProgram, {"tag", "--library", kLibrary, media_.string(), firstJob.string()}, first,
      {std::string(kxmpmeta::cli::kTestStopVariable) + "=" + std::string(kxmpmeta::cli::test_stop::kSwitchPrepared)});
  ASSERT_TRUE(one.AwaitStop()) << one.Finish().err;
  kxmpmeta::program::Run two =
      kxmpmeta::program::Start(kProgram, {"tag", "--library", kLibrary, media_.string(), secondJob.string()}, second);
  // The second waits for the first's lock on the file, which it holds from before its preparation.
  EXPECT_TRUE(kxmpmeta::program::AwaitLockWait(two.pid(), media_, [&] { return Ended(two.pid()); }))
      << "the second run did not wait for the first";
  const Outcome done = one.Finish();
  EXPECT_EQ(done.code, 0) << done.err;
  const Outcome after = two.Finish();
  EXPECT_EQ(after.code, 0) << after.err;
  // The file whole, with the second run's packet: ExifTool reads it without a warning, and the toolkit (`show`)
  // the second title.
  const Reading read = readers_.Read(media_);
  EXPECT_FALSE(read.exif.contains("ExifTool:Warning")) << read.Text();
  EXPECT_THAT(read.shown, HasSubstr("Switched in second"));
  EXPECT_THAT(read.shown, Not(HasSubstr("Switched in first")));
}

INSTANTIATE_TEST_SUITE_P(EachLayout, TagSwitch, ::testing::ValuesIn(kCases), NameOf);

}  // namespace
