// What a parse reports: the problems and warnings, with places and quoted
// text safe to print on a terminal.
#pragma once

#include <cstddef>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "base/printable.hpp"
#include "job/job.hpp"

namespace kxmpmeta::cli::job {

/// `text` quoted, cut after 40 characters ("…") so a long text does not fill the terminal.
std::string Excerpt(std::string_view text);

/// The place of member `key` of the value at `place`.
std::string Field(const std::string& place, std::string_view key);

/// The place of element `i` of the array at `place`.
std::string Index(const std::string& place, std::size_t i);

/// Writes each warning of `parse`, then each problem, on a line of its own: "FILE: PLACE: warning: MESSAGE",
/// FILE the job file `path` ("<stdin>" for "-") with its control characters escaped.
void WriteProblems(std::ostream& err, const std::string& path, const JobParse& parse);

/// Collects problems and warnings up to kMaxJobProblems each and counts the rest.
class Report {
 public:
  explicit Report(JobParse& result) : result_(result) {}

  void Fail(std::string place, std::string message);
  void Warn(std::string place, std::string message);

  /// Whether further problems are only counted, so their messages need not be composed.
  bool Full() const { return result_.problems.size() >= kMaxJobProblems; }
  /// Counts `count` problems whose messages were not composed because the report is full.
  void Skip(std::size_t count = 1) { omitted_ += count; }
  bool Failed() const { return !result_.problems.empty(); }
  /// Forgets every problem and warning so far.
  void Clear();

  /// Ends the report: a last line for the problems left out, and one for the warnings.
  void Finish();

 private:
  JobParse& result_;
  std::size_t omitted_ = 0;
  std::size_t omittedWarnings_ = 0;
};

}  // namespace kxmpmeta::cli::job
