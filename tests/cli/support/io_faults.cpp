/*
 * Readies the files and environment variables for a run under a preloaded injector, then reads
 * back what that run left behind. Environment zeroes the shared state file, deletes the old trace
 * and journal and returns the variables to start the program with. After the run, Count, Fired and
 * FiredIn read the state file, Calls parses the trace and Journal the journal. Because Environment
 * wipes the previous results, read them before preparing the next run.
 */
#include "io_faults.hpp"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <set>
#include <sstream>
#include <stdexcept>

namespace kxmpmeta::faults {

// The set sorts the numbers and drops repeats where the ranges overlap: 7 gives 1 to 5 and 3 to 7,
// so 1 to 7 once each. A count of zero gives an empty list.
std::vector<std::uint64_t> SampledCalls(std::uint64_t count) {
  constexpr std::uint64_t kEnds = 5, kBetween = 6;
  std::set<std::uint64_t> calls;
  for (std::uint64_t n = 1; n <= count && n <= kEnds; ++n) calls.insert(n);
  // The conditional keeps the unsigned subtraction from wrapping when there are fewer than five
  // calls.
  for (std::uint64_t n = count > kEnds ? count - kEnds + 1 : 1; n <= count; ++n) calls.insert(n);
  // For 80 calls this adds 5 + k * 70 / 7, so 15, 25 and on to 65, between 1 to 5 and 76 to 80.
  // Multiplying before dividing keeps the spread even.
  for (std::uint64_t k = 1; k <= kBetween && count > 2 * kEnds; ++k)
    calls.insert(kEnds + k * (count - 2 * kEnds) / (kBetween + 1));
  return {calls.begin(), calls.end()};
}

std::string Fault::Text() const { return group + ":" + std::to_string(call) + ":" + action; }

InjectedRuns::InjectedRuns(std::filesystem::path stateFile, std::string injector)
    : stateFile_(std::move(stateFile)),
      traceFile_(stateFile_.string() + ".trace"),
      journalFile_(stateFile_.string() + ".journal"),
      injector_(std::move(injector)) {}

std::vector<std::string> InjectedRuns::Environment(const Fault& fault, bool traced,
                                                   const std::filesystem::path& journaled) {
  const FaultState zero{};
  // The temporary stream closes at the end of this statement, so the zeroed state is on file
  // before the caller can start the run.
  std::ofstream(stateFile_, std::ios::binary | std::ios::trunc)
      .write(reinterpret_cast<const char*>(&zero), sizeof zero);
  // A program built with AddressSanitizer wants its runtime first among the libraries; the injector
  // comes before it, and beneath its interceptors.
  const char* asan = std::getenv("ASAN_OPTIONS");
  // Options already set are kept in front, joined by a colon: "a=1" becomes
  // "a=1:verify_asan_link_order=0".
  std::vector<std::string> env = {
      "LD_PRELOAD=" + injector_, std::string(kStateVariable) + "=" + stateFile_.string(),
      "ASAN_OPTIONS=" + std::string(asan != nullptr ? std::string(asan) + ":" : "") + "verify_asan_link_order=0"};
  if (!fault.group.empty()) env.push_back(std::string(kFaultVariable) + "=" + fault.Text());
  if (!fault.command.empty()) env.push_back(std::string(kCommandVariable) + "=" + fault.command);
  // Removed even for an untraced run, so that Calls() cannot return an earlier run's calls.
  std::filesystem::remove(traceFile_);
  if (traced) env.push_back(std::string(kTraceVariable) + "=" + traceFile_.string());
  std::filesystem::remove(journalFile_);
  if (!journaled.empty()) {
    env.push_back(std::string(kJournalVariable) + "=" + journalFile_.string());
    env.push_back(std::string(kJournalOfVariable) + "=" + journaled.string());
  }
  return env;
}

std::vector<JournalEntry> InjectedRuns::Journal() const {
  std::ifstream in(journalFile_, std::ios::binary);
  std::vector<JournalEntry> entries;
  // Each record is a fixed header followed by record.size bytes; a record cut short at the end of
  // the file is dropped and the ones before it are kept.
  for (JournalRecord record{}; in.read(reinterpret_cast<char*>(&record), sizeof record);) {
    JournalEntry entry{record.kind, record.at, std::string(record.size, '\0')};
    if (!in.read(entry.bytes.data(), static_cast<std::streamsize>(record.size))) break;
    entries.push_back(std::move(entry));
  }
  return entries;
}

std::vector<TracedCall> InjectedRuns::Calls() const {
  std::vector<TracedCall> calls;
  std::vector<int> processes;  // each process id in the order it first made a call
  std::ifstream in(traceFile_);
  for (std::string line; std::getline(in, line);) {
    std::istringstream fields(line);
    int pid = 0;
    std::string numbered, function;
    if (!(fields >> pid >> numbered >> function)) continue;
    const auto colon = numbered.rfind(':');
    auto seen = std::find(processes.begin(), processes.end(), pid);
    // insert may move the elements, so its returned iterator replaces the old one. Process ids
    // 900, 905, 900 become 0, 1, 0.
    if (seen == processes.end()) seen = processes.insert(processes.end(), pid);
    calls.push_back({static_cast<int>(seen - processes.begin()), numbered.substr(0, colon),
                     std::stoull(numbered.substr(colon + 1)), function});
  }
  return calls;
}

FaultState InjectedRuns::Read() const {
  FaultState state{};
  std::ifstream in(stateFile_, std::ios::binary);
  if (!in.read(reinterpret_cast<char*>(&state), sizeof state))
    throw std::runtime_error("cannot read the fault state " + stateFile_.string());
  return state;
}

std::uint64_t InjectedRuns::Count(std::string_view group) const {
  const int index = GroupIndex(group);
  // An unknown group throws rather than passing for one that made no calls.
  if (index < 0) throw std::invalid_argument("no fault group " + std::string(group));
  return Read().counts[index];
}

bool InjectedRuns::Fired(int faults) const { return Read().fired >= faults; }

std::vector<std::string> InjectedRuns::Environment(const std::vector<Fault>& faults) {
  std::string texts, command;
  for (const auto& fault : faults) {
    texts += (texts.empty() ? "" : ",") + fault.Text();
    if (command.empty()) command = fault.command;
  }
  // The empty fault makes the other overload reset the files without adding a fault variable; the
  // joined list, such as "a:1:EIO,b:3:short", is added here.
  std::vector<std::string> env = Environment(Fault{}, false);
  env.push_back(std::string(kFaultVariable) + "=" + texts);
  if (!command.empty()) env.push_back(std::string(kCommandVariable) + "=" + command);
  return env;
}

std::string InjectedRuns::FiredIn() const {
  const FaultState state = Read();
  // strnlen stops at the array's end, so a name that fills it needs no terminating zero.
  return std::string(state.firedIn, strnlen(state.firedIn, sizeof state.firedIn));
}

}  // namespace kxmpmeta::faults
