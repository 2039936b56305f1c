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

// `message` with its control characters escaped, its lines kept; the name of `file` in it escaped whole, so
// that a line feed in the name does not start a line of its own.
std::string Shown(std::string message, const std::string& file) {
  const std::string printable = Printable(file);
  for (std::size_t at = file.empty() ? std::string::npos : message.find(file); at != std::string::npos;
       at = message.find(file, at + printable.size()))
    message.replace(at, file.size(), printable);
  return PrintableLines(message);
}

// File names and messages (which quote names and what files hold) reach the terminal with their control
// characters escaped, so no name can move the cursor or change the colours.
void WriteProblem(std::ostream& err, const std::string& subject, const std::string& message) {
  err << "kxmpmeta: ";
  if (!subject.empty()) err << Printable(subject) << ": ";
  err << Shown(message, subject) << '\n';
}

constexpr const char* kHelpPointer = "Try 'kxmpmeta --help' for more information.\n";

}  // namespace

Console StandardConsole() { return Console{std::cout, std::cerr, ::isatty(STDERR_FILENO) == 1}; }

bool NamesAJob(const std::string& argument) {
  if (argument == "-") return true;
  std::string extension = std::filesystem::path(argument).extension().string();
  std::transform(extension.begin(), extension.end(), extension.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return extension == ".json";
}

int ExitStatusOf(const std::function<int()>& body, std::ostream& err) { return ExitStatusOf(body, err, std::string()); }

int ExitStatusOf(const std::function<int()>& body, std::ostream& err, const std::string& subject) {
  int status = kExitOk;
  const Outcome outcome = OutcomeOf([&] {
    status = body();
    return std::string();
  });
  if (outcome.kind == OutcomeKind::kDone) return status;
  WriteProblem(err, subject, outcome.text);
  if (outcome.kind == OutcomeKind::kMisused) err << kHelpPointer;
  const bool input = outcome.kind == OutcomeKind::kRefused || outcome.kind == OutcomeKind::kDeclined ||
                     outcome.kind == OutcomeKind::kMisused;
  return input ? kExitUsage : kExitFailure;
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
  if (files_ < 2 && now - started_ < std::chrono::seconds(1)) return;
  if (shown_ && fraction > 0 && fraction < 1 && now - drawn_ < std::chrono::milliseconds(100)) return;
  drawn_ = now;
  Draw(fraction);
}

void Progress::Draw(double fraction) {
  const int percent = static_cast<int>(std::clamp(fraction, 0.0, 1.0) * 100);
  console_.err << "\r\033[K[" << index_ + 1 << '/' << files_ << "] " << Printable(file_) << ' ' << percent << '%'
               << std::flush;
  shown_ = true;
}

void Progress::Clear() {
  if (!shown_) return;
  console_.err << "\r\033[K" << std::flush;
  shown_ = false;
}

int ForEachFile(const std::vector<std::string>& files, const FileStep& each, Console console, ProgressClock clock) {
  Progress progress(console, files.size(), std::move(clock));
  int worst = kExitOk;
  for (std::size_t i = 0; i < files.size(); ++i) {
    const std::string& file = files[i];
    std::string result;
    const int status = ExitStatusOf(
        [&] {
          progress.Begin(i, file);
          try {
            result = each(file, progress);
          } catch (...) {
            progress.Clear();
            throw;
          }
          progress.Clear();
          return kExitOk;
        },
        console.err, file);
    if (status == kExitOk && !result.empty()) console.out << Printable(file) << ": " << Shown(result, file) << '\n';
    worst = std::max(worst, status);
  }
  console.out.flush();
  return worst;
}

}  // namespace kxmpmeta::cli
