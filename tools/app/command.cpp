/*
 * Turns the outcome of a command into an exit status and a message on the error stream, and draws
 * the progress line. ExitStatusOf runs a body through OutcomeOf and passes anything but success to
 * WriteProblem and ExitStatusFor. Progress keeps its own state between calls: Begin sets the file,
 * Update limits how often Draw runs, and Clear removes the line before other output.
 */
#include "app/command.hpp"

#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <iostream>

#include "base/errors.hpp"
#include "base/outcome.hpp"
#include "job/report.hpp"

namespace kxmpmeta::cli {

namespace {

constexpr const char* kHelpPointer = "Try 'kxmpmeta --help' for more information.\n";

}  // namespace

std::string Shown(std::string message, const std::string& file) {
  const std::string printable = Printable(file);
  // An empty name would match everywhere, so it skips the loop. The search resumes behind the
  // replacement, so an escaped name that contains the original is not replaced again.
  for (std::size_t at = file.empty() ? std::string::npos : message.find(file); at != std::string::npos;
       at = message.find(file, at + printable.size()))
    message.replace(at, file.size(), printable);
  // Comes last, because once the whole message is escaped the raw name could no longer be found in
  // it.
  return PrintableLines(message);
}

// File names and messages (which quote names and what files hold) reach the terminal with their control
// characters escaped, so no name can move the cursor or change the colours.
void WriteProblem(std::ostream& err, const std::string& subject, const std::string& message, OutcomeKind kind) {
  err << "kxmpmeta: ";
  if (!subject.empty()) err << Printable(subject) << ": ";
  err << Shown(message, subject) << '\n';
  if (kind == OutcomeKind::kMisused) err << kHelpPointer;
}

int ExitStatusFor(OutcomeKind kind) {
  switch (kind) {
    case OutcomeKind::kDone:
      return kExitOk;
    case OutcomeKind::kRefused:
    case OutcomeKind::kDeclined:
    case OutcomeKind::kMisused:
      return kExitUsage;
    case OutcomeKind::kFailed:
    case OutcomeKind::kOutOfMemory:
      break;
  }
  return kExitFailure;
}

Console StandardConsole() { return Console{std::cout, std::cerr, ::isatty(STDERR_FILENO) == 1}; }

bool NamesAJob(const std::string& argument) {
  if (argument == "-") return true;
  std::string extension = std::filesystem::path(argument).extension().string();
  // tolower needs a non-negative value, hence the unsigned char; "Run.JSON" counts as a job.
  std::transform(extension.begin(), extension.end(), extension.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return extension == ".json";
}

int ExitStatusOf(const std::function<int()>& body, std::ostream& err) { return ExitStatusOf(body, err, std::string()); }

int ExitStatusOf(const std::function<int()>& body, std::ostream& err, const std::string& subject) {
  int status = kExitOk;
  // OutcomeOf takes a body that returns text, so the status leaves through the captured variable.
  const Outcome outcome = OutcomeOf([&] {
    status = body();
    return std::string();
  });
  if (outcome.kind == OutcomeKind::kDone) return status;
  WriteProblem(err, subject, outcome.text, outcome.kind);
  return ExitStatusFor(outcome.kind);
}

Progress::Progress(Console console, std::size_t files, ProgressClock clock)
    : console_(console), files_(files), clock_(std::move(clock)) {}

void Progress::Begin(std::size_t index, const std::string& file) {
  index_ = index;
  file_ = file;
  started_ = clock_();
  Update(0);
}

void Progress::Update(double fraction) {
  if (!console_.terminal) return;
  const auto now = clock_();
  // A single file that finishes within a second never shows a line.
  if (files_ < 2 && now - started_ < std::chrono::seconds(1)) return;
  // Redraws closer than 100 ms are dropped, except at 0 and 1, so the start and the end of a file
  // always appear.
  if (shown_ && fraction > 0 && fraction < 1 && now - drawn_ < std::chrono::milliseconds(100)) return;
  drawn_ = now;
  Draw(fraction);
}

void Progress::Draw(double fraction) {
  const int percent = static_cast<int>(std::clamp(fraction, 0.0, 1.0) * 100);
  // Returns to the line start and erases it; without a line feed, the next draw overwrites this
  // one. Index 2 of 5 files shows as [3/5].
  console_.err << "\r\033[K[" << index_ + 1 << '/' << files_ << "] " << Printable(file_) << ' ' << percent << '%'
               << std::flush;
  shown_ = true;
}

void Progress::Finished(std::size_t count, const std::string& file) {
  if (!console_.terminal || files_ < 2) return;
  // Draw adds 1 to the index, so a count of 3 shows as 3.
  index_ = count - 1;
  file_ = file;
  Draw(1.0);
}

void Progress::Clear() {
  if (!shown_) return;
  console_.err << "\r\033[K" << std::flush;
  // Also lifts the 100 ms limit, so the next Update can redraw the line at once.
  shown_ = false;
}

}  // namespace kxmpmeta::cli
