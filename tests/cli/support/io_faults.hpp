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

/// Every call number of a group that made few calls; of one that made many, the first and last few and
/// some spread between them.
std::vector<std::uint64_t> SampledCalls(std::uint64_t count);

/// The state file that runs under the injector share, and the environment that points them at it.
class InjectedRuns {
 public:
  /// `stateFile` is made (or emptied) here; `injector` is the built library's path.
  InjectedRuns(std::filesystem::path stateFile, std::string injector);

  /// The environment of one run: the injector preloaded, every counter at zero, and `fault` to inject
  /// (none when its group is empty); `traced`, every call kept for Calls().
  std::vector<std::string> Environment(const Fault& fault = {}, bool traced = false);
  /// The same with several faults, each at its own call; the command of the first "run", if any.
  std::vector<std::string> Environment(const std::vector<Fault>& faults);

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
  std::string injector_;
};

}  // namespace kxmpmeta::faults
