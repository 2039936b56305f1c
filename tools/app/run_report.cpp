/*
 * The outcome of a file's work becomes a FileReport, which can be packed into length-prefixed
 * bytes and unpacked again, and a RunReporter prints and counts the reports. Without --json,
 * reports that arrive early wait in a map until those before them are printed, so output follows
 * the order of the files. Encoded and Decoded must keep the same fields in the same order.
 * Summarise reads the counts Done has gathered, so it belongs after the last Done.
 */
#include "app/run_report.hpp"

#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <nlohmann/json.hpp>
#include <ostream>
#include <utility>

#include "base/errors.hpp"
#include "base/printable.hpp"

namespace kxmpmeta::cli {

namespace {

using Json = nlohmann::ordered_json;

// A field is its length in eight hex digits, then its bytes.
void Put(std::string& out, std::string_view field) {
  // Eight digits and the terminating null, which is not appended: "tagged" becomes
  // "00000006tagged". The length in front lets a field hold newlines or null bytes.
  char length[9];
  std::snprintf(length, sizeof length, "%08" PRIx32, static_cast<std::uint32_t>(field.size()));
  out.append(length, 8);
  out.append(field);
}

bool Take(std::string_view& in, std::string& field) {
  if (in.size() < 8) return false;
  const std::string length(in.substr(0, 8));
  char* end = nullptr;
  const unsigned long size = std::strtoul(length.c_str(), &end, 16);
  // The first test makes sure the subtraction cannot wrap below zero. A length with a character
  // that is no hex digit, or longer than what is left, is refused, and `in` is then left as it
  // was.
  if (end != length.c_str() + 8 || size > in.size() - 8) return false;
  field.assign(in.substr(8, size));
  in.remove_prefix(8 + size);
  return true;
}

// Texts that are not UTF-8 (a message quoting a file's name) are written with U+FFFD in their place.
std::string Dumped(const Json& json) { return json.dump(-1, ' ', false, Json::error_handler_t::replace); }

std::string Seconds(std::chrono::steady_clock::duration taken) {
  const double seconds = std::chrono::duration<double>(taken).count();
  char text[32];
  // Two decimals below one second, one from there on: 0.42 gives "0.42 s" and 12.34 gives "12.3
  // s". The choice is made before rounding, so 0.996 gives "1.00 s".
  std::snprintf(text, sizeof text, seconds < 1 ? "%.2f s" : "%.1f s", seconds);
  return text;
}

}  // namespace

// For an outcome other than kDone the passed result is dropped, and the message comes from the
// outcome. The exit status then tells a refused file from a failed one.
FileReport ReportOf(const Outcome& outcome, FileResult result, std::string said) {
  FileReport report;
  report.kind = outcome.kind;
  report.exit = ExitStatusFor(outcome.kind);
  report.said = std::move(said);
  if (outcome.kind == OutcomeKind::kDone) {
    // The status is read before the result is moved away.
    report.status = result.status;
    report.result = std::move(result);
  } else {
    report.status = report.exit == kExitUsage ? FileStatus::kRefused : FileStatus::kFailed;
    report.result.status = report.status;
    report.result.message = outcome.text;
  }
  return report;
}

// An absent `kept` is written as an empty field, so that it stays distinct from a count of 0,
// written as "0".
std::string Encoded(const FileReport& report) {
  std::string out;
  const FileResult& r = report.result;
  for (const std::string& field :
       {std::to_string(report.exit), std::to_string(static_cast<int>(report.status)),
        std::to_string(static_cast<int>(report.kind)), r.message, r.output, std::string(r.separated ? "1" : ""),
        r.jsonFields, r.kept ? std::to_string(*r.kept) : std::string(), report.said})
    Put(out, field);
  return out;
}

FileReport Decoded(std::string_view bytes) {
  // Nine fields, as many as Encoded writes. If one cannot be taken, the whole report is replaced
  // by a failure and no half-read values are used.
  std::string fields[9];
  for (std::string& field : fields)
    if (!Take(bytes, field)) return ReportOf({OutcomeKind::kFailed, "a worker's report cannot be read"}, {}, "");
  FileReport report;
  report.exit = std::atoi(fields[0].c_str());
  report.status = static_cast<FileStatus>(std::atoi(fields[1].c_str()));
  report.kind = static_cast<OutcomeKind>(std::atoi(fields[2].c_str()));
  FileResult& r = report.result;
  r.status = report.status;
  r.message = std::move(fields[3]);
  r.output = std::move(fields[4]);
  r.separated = !fields[5].empty();
  r.jsonFields = std::move(fields[6]);
  if (!fields[7].empty()) r.kept = std::atoi(fields[7].c_str());
  report.said = std::move(fields[8]);
  return report;
}

std::string JsonLine(const std::string& file, const FileReport& report, bool dryRun) {
  Json line;
  if (IsUtf8(file)) {
    line["file"] = file;
  } else {
    line["file"] = BytesEscaped(file);
    line["fileEscaped"] = true;
  }
  line["status"] = StatusName(report.status);
  line["exit"] = report.exit;
  line["message"] = report.result.message;
  if (dryRun) line["dryRun"] = true;
  if (report.result.kept) line["kept"] = *report.result.kept;
  std::string text = Dumped(line);
  // The work's members are already JSON text, so they are spliced in before the closing brace. The
  // leading comma is right because the object has at least its file member.
  if (!report.result.jsonFields.empty()) text.insert(text.size() - 1, "," + report.result.jsonFields);
  return text;
}

// The clock must be declared before started_ in the class, since members are initialised in that
// order and started_ calls it. The counts are indexed by status, which needs kFailed to be the
// highest value. The files, options and progress are held by reference and must outlive the
// reporter.
RunReporter::RunReporter(const std::vector<RunFile>& files, const RunOptions& options, Console console,
                         Progress& progress, ProgressClock clock)
    : files_(files),
      options_(options),
      console_(console),
      progress_(progress),
      clock_(std::move(clock)),
      started_(clock_()),
      counts_(static_cast<std::size_t>(FileStatus::kFailed) + 1, 0) {}

// Counts and the worst exit status are updated on arrival, even for a report that has to wait. If
// files finish in the order 2, 0, 1, the first call prints nothing, the second prints 0, and the
// third prints 1 and then 2.
void RunReporter::Done(std::size_t index, FileReport report) {
  ++done_;
  ++counts_[static_cast<std::size_t>(report.status)];
  worst_ = std::max(worst_, report.exit);
  if (options_.json) {
    Print(index, report);
    return;
  }
  waiting_.emplace(index, std::move(report));
  for (auto at = waiting_.find(next_); at != waiting_.end(); at = waiting_.find(next_)) {
    Print(next_, at->second);
    waiting_.erase(at);
    ++next_;
  }
}

// The progress display is cleared before anything is written, and the file's notes come before its
// result. A skipped file is tested for first, so it gets no JSON line either and is mentioned only
// under -v.
void RunReporter::Print(std::size_t index, const FileReport& report) {
  const std::string& file = files_[index].path;
  const FileResult& r = report.result;
  progress_.Clear();
  console_.err << report.said;
  if (report.status == FileStatus::kSkipped) {
    if (options_.verbose)
      console_.err << "kxmpmeta: " << Printable(file) << ": skipped: " << Shown(r.message, file) << '\n';
  } else if (options_.json) {
    console_.out << JsonLine(file, report, options_.dryRun) << '\n';
  } else if (report.kind != OutcomeKind::kDone) {
    WriteProblem(console_.err, file, r.message, report.kind);
  } else {
    // The blank line goes between outputs, so it waits until an earlier file has printed some. A
    // file with empty output does not count as one.
    if (r.separated && printedOutput_) console_.out << '\n';
    console_.out << r.output;
    printedOutput_ = printedOutput_ || !r.output.empty();
    if (!r.message.empty() && !options_.quiet)
      console_.out << Printable(file) << ": " << Shown(r.message, file) << '\n';
  }
  // Each line reaches a pipe whole and at once, so a run stopped later has said what it did.
  console_.out.flush();
  console_.err.flush();
}

void RunReporter::Summarise(bool several) {
  if (!several || options_.quiet) return;
  progress_.Clear();
  std::string counts;
  for (std::size_t status = 0; status < counts_.size(); ++status) {
    // Statuses no file ended with are left out, and the others follow the order of the enum. The
    // total is the number of files given, so in a run stopped early it can exceed the sum of the
    // counts.
    if (counts_[status] == 0) continue;
    counts += (counts.empty() ? "" : ", ") + std::to_string(counts_[status]) + " " +
              StatusName(static_cast<FileStatus>(status));
  }
  console_.err << files_.size() << (files_.size() == 1 ? " file" : " files") << (counts.empty() ? "" : ": ") << counts
               << " in " << Seconds(clock_() - started_) << (options_.dryRun ? " (a dry run: nothing was written)" : "")
               << '\n';
}

}  // namespace kxmpmeta::cli
