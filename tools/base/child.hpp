// Running the XMP toolkit's file handling in a child process, so that a crash
// or a hang of the toolkit on a damaged file fails one command cleanly.
#pragma once

#include <chrono>
#include <functional>
#include <string>

namespace kxmpmeta::cli {

/// How a piece of work run in the child ended.
enum class ChildOutcome { kDone, kRefused, kFailed, kCrashed };

/// What the child reports: its outcome, a message (or the data it produced) and what it printed.
struct ChildReport {
  ChildOutcome outcome = ChildOutcome::kCrashed;
  std::string message;
  std::string printed;
};

/// Work for the child: returns its data on success; throws InputError to refuse, anything else to fail.
using ChildWork = std::function<std::string()>;

/// Runs `work` in a forked child with `limit` of time. A signal or the time running out is a
/// failure that names it; what the child printed to standard error comes back in `printed`.
ChildReport RunInChild(const ChildWork& work, std::chrono::milliseconds limit);

/// Runs `work` in a child and returns its data; a refusal becomes InputError, any failure
/// std::runtime_error; a crash or a hang reads "`crashed` (signal 11)".
std::string RunToolkitInChild(const ChildWork& work, const std::string& crashed, std::chrono::milliseconds limit);

}  // namespace kxmpmeta::cli
