// The pieces every subcommand of kxmpmeta shares: where it reports, the one
// place that turns what a command throws into its exit status, and the
// progress line of a run over several files (app/file_run.hpp runs them).
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <iosfwd>
#include <string>
#include <vector>

#include "base/outcome.hpp"

namespace kxmpmeta::cli {

/// Where a command reports: its result, its problems, and whether problems go to a terminal.
struct Console {
  std::ostream& out;
  std::ostream& err;
  bool terminal = false;  ///< standard error is a terminal, so a progress line may be drawn
};

/// The console of the process: standard output and error.
Console StandardConsole();

/// Whether a command-line argument names a job by its form: "-" (standard input) or a name ending in
/// ".json", in any letter case.
bool NamesAJob(const std::string& argument);

/// `message` with its control characters escaped, its lines kept; the name of `file` in it escaped whole, so
/// that a line feed in the name does not start a line of its own.
std::string Shown(std::string message, const std::string& file);

/// "kxmpmeta: SUBJECT: MESSAGE" on `err`, escaped as Shown says; for a misuse, with a pointer to --help.
void WriteProblem(std::ostream& err, const std::string& subject, const std::string& message,
                  OutcomeKind kind = OutcomeKind::kFailed);

/// The exit status of work that ended so: 0 done, 2 an input refused or misused, 1 any failure.
int ExitStatusFor(OutcomeKind kind);

/// Runs `body` and returns its exit status, or the status of what it throws, with the message
/// on `err` prefixed "kxmpmeta: ": InputError 2 (UsageError adding a pointer to --help),
/// std::bad_alloc "out of memory" 1, anything else 1.
int ExitStatusOf(const std::function<int()>& body, std::ostream& err);
/// ExitStatusOf, the message naming `subject` (a file) after the prefix.
int ExitStatusOf(const std::function<int()>& body, std::ostream& err, const std::string& subject);

/// The clock the progress line reads; tests give one of their own.
using ProgressClock = std::function<std::chrono::steady_clock::time_point()>;

/// The progress line of a run over files, on standard error when it is a terminal: drawn for
/// more than one file, or for one file once it has taken about a second.
class Progress {
 public:
  Progress(Console console, std::size_t files, ProgressClock clock = std::chrono::steady_clock::now);
  /// Starts file `index` (from 0).
  void Begin(std::size_t index, const std::string& file);
  /// How far the current file is, from 0 to 1; redrawn a few times a second at most.
  void Update(double fraction);
  /// `count` files are done, `file` the last: for runs whose files end in another order than they began.
  void Finished(std::size_t count, const std::string& file);
  /// Takes the line away, so that a report line can be written where it stood.
  void Clear();

 private:
  void Draw(double fraction);

  Console console_;
  std::size_t files_;
  ProgressClock clock_;
  std::size_t index_ = 0;
  std::string file_;
  std::chrono::steady_clock::time_point started_{};
  std::chrono::steady_clock::time_point drawn_{};
  bool shown_ = false;
};

}  // namespace kxmpmeta::cli
