// Running the XMP toolkit's file handling in a child process, so that a crash
// or a hang of the toolkit on a damaged file fails one command cleanly.
#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <string>

#include "base/outcome.hpp"

namespace kxmpmeta::cli {

/// What a child reports: how its work ended, or how the child ended without saying, and what it printed.
struct ChildReport {
  std::optional<Outcome> outcome;  ///< nothing when the child crashed or ran out of time
  std::string ended;               ///< without an outcome: "signal 11", "time limit of 2 s exceeded"
  std::string printed;             ///< what the child wrote to standard error
  bool overran = false;            ///< without an outcome: the time ran out, and the child was killed
  int status = 0;                  ///< without an outcome: the child's wait status
};

/// Work for the child: returns its data on success; throws InputError to refuse, anything else to fail.
using ChildWork = std::function<std::string()>;

/// Serves one request in a helper process (a worker, a serving child); what it throws comes back as the
/// request's outcome.
using Serve = std::function<std::string(const std::string& request)>;

/// What a child printed, on one line, cut after its first words: they say what went wrong, and a long report
/// (a sanitizer's) would bury the message they are added to.
std::string PrintedWords(std::string printed);

/// How a child ended, from its wait status: "signal 11", "exit status 3".
std::string DescribeWaitStatus(int status);

/// Runs `work` in a forked child with `limit` of time; what it throws comes back as its outcome.
ChildReport RunInChild(const ChildWork& work, std::chrono::milliseconds limit);

/// Runs `work` in a child and returns its data; what it threw is thrown again as its outcome stands
/// for (see ResultOf), and a crash or a hang is a std::runtime_error "`crashed` (signal 11)".
std::string RunToolkitInChild(const ChildWork& work, const std::string& crashed, std::chrono::milliseconds limit);

/// The data of a toolkit child's `report`, as RunToolkitInChild returns or throws it.
std::string ToolkitResult(ChildReport report, const std::string& crashed);

/// "time limit of 2 s exceeded": how a child that overran `limit` ended.
std::string OverranLimit(std::chrono::milliseconds limit);

}  // namespace kxmpmeta::cli
