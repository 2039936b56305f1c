// The test side of the I/O fault injector: runs of the built program with the
// injector preloaded, counting its calls by group or failing one of them.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "io_fault_groups.hpp"

namespace kxmpmeta::faults {

/// What happens at the faulted call: an errno name (EIO, ENOSPC, …), "short", "zero", "kill" or "run".
struct Fault {
  std::string group;
  std::uint64_t call = 0;
  std::string action;
  std::string command;  ///< the shell command of "run", run just before the call

  /// GROUP:CALL:ACTION, as the injector reads it and a report shows it.
  std::string Text() const;
};

/// One call the injector saw, in the order of the run.
struct TracedCall {
  int process;  ///< which process made it: 0 the program, 1 the first process forked from it, and so on
  std::string group;
  std::uint64_t call = 0;
  std::string function;
};

/// One change of the journaled file, in the order the run made them (see kJournalVariable).
struct JournalEntry {
  char kind = 0;         ///< 'w' bytes written, 't' the file's size set, 's' a sync, 'x' a change not replayed
  std::uint64_t at = 0;  ///< where the bytes were written, or the size set
  std::string bytes;
};

/// Every call number of a group that made few calls; of one that made many, the first and last few and
/// some spread between them.
std::vector<std::uint64_t> SampledCalls(std::uint64_t count);

/// The state file that runs under the injector share, and the environment that points them at it.
class InjectedRuns {
 public:
  /// `stateFile` is made (or emptied) here; `injector` is the built library's path.
  InjectedRuns(std::filesystem::path stateFile, std::string injector);

  /// The environment of one run: the injector preloaded, every counter at zero, and `fault` to inject
  /// (none when its group is empty); `traced`, every call kept for Calls(); with `journaled`, every write, cut
  /// and sync of that file kept for Journal().
  std::vector<std::string> Environment(const Fault& fault = {}, bool traced = false,
                                       const std::filesystem::path& journaled = {});
  /// The same with several faults, each at its own call; the command of the first "run", if any.
  std::vector<std::string> Environment(const std::vector<Fault>& faults);

  /// The changes of the journaled file the last run made.
  std::vector<JournalEntry> Journal() const;

  /// The calls of the last traced run.
  std::vector<TracedCall> Calls() const;

  /// How many calls of `group` the last run made, all its processes together.
  std::uint64_t Count(std::string_view group) const;
  /// Whether the last run reached the faulted call (every one of them, when `faults` more), and in which
  /// function the last was.
  bool Fired(int faults = 1) const;
  std::string FiredIn() const;

 private:
  FaultState Read() const;

  std::filesystem::path stateFile_;
  std::filesystem::path traceFile_;
  std::filesystem::path journalFile_;
  std::string injector_;
};

}  // namespace kxmpmeta::faults
