// How each file of a run over files is reported, and the run's summary: the
// report of one file as it crosses from a worker process, and the reporter
// that prints the reports in the order of the files (or with --json as they
// come) and counts them.
#pragma once

#include <chrono>
#include <cstddef>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "app/command.hpp"
#include "app/file_run.hpp"

namespace kxmpmeta::cli {

/// How one file of a run ended, whether its work returned or threw.
struct FileReport {
  int exit = 0;
  FileStatus status = FileStatus::kFailed;
  FileResult result;  ///< its status and message are the report's
  std::string said;   ///< its notes and steps, lines for standard error
  OutcomeKind kind = OutcomeKind::kDone;
};

/// The report of work that ended with `outcome` (the result of a work that returned, or what it threw).
FileReport ReportOf(const Outcome& outcome, FileResult result, std::string said);

/// The report as bytes, to cross from a worker process, and back.
std::string Encoded(const FileReport& report);
/// The report Encoded wrote; a failure saying so when the bytes are not one.
FileReport Decoded(std::string_view bytes);

/// The JSON object of a file's report, on one line: file (exact, see BytesEscaped), status, exit, message,
/// and the work's own members.
std::string JsonLine(const std::string& file, const FileReport& report, bool dryRun);

/// Prints the reports of a run's files and counts them.
class RunReporter {
 public:
  RunReporter(const std::vector<RunFile>& files, const RunOptions& options, Console console, Progress& progress,
              ProgressClock clock);
  /// File `index` is done: without --json its report is printed once those of the files before it are,
  /// with --json at once.
  void Done(std::size_t index, FileReport report);
  /// "N files: 997 tagged, 2 refused, 1 failed in 1.9 s" on standard error, for a run over several files.
  void Summarise(bool several);
  int worst() const { return worst_; }
  /// How many files are done.
  std::size_t done() const { return done_; }

 private:
  void Print(std::size_t index, const FileReport& report);

  const std::vector<RunFile>& files_;
  const RunOptions& options_;
  Console console_;
  Progress& progress_;
  ProgressClock clock_;
  std::chrono::steady_clock::time_point started_;
  std::map<std::size_t, FileReport> waiting_;
  std::size_t next_ = 0;
  std::size_t done_ = 0;
  bool printedOutput_ = false;
  std::vector<std::size_t> counts_;
  int worst_ = 0;
};

}  // namespace kxmpmeta::cli
