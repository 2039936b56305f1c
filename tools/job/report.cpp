/*
 * Gathers a job's problems and warnings into its JobParse up to a cap, counts those beyond it, and
 * prints them. Finish has to follow the last Fail or Warn, since it turns the counts into closing
 * lines.
 */
#include "job/report.hpp"

namespace kxmpmeta::cli::job {

std::string Excerpt(std::string_view text) {
  constexpr std::size_t kShown = 40;
  std::size_t characters = 0, end = 0;
  // Bytes of the form 10xxxxxx continue a UTF-8 character and are not counted, so the cut falls
  // before the 41st character's first byte: 41 two-byte letters stop at byte 80.
  for (; end < text.size(); ++end)
    if ((static_cast<unsigned char>(text[end]) & 0xC0) != 0x80 && ++characters > kShown) break;
  return end < text.size() ? Quoted(text.substr(0, end)) + "…" : Quoted(text);
}

std::string Field(const std::string& place, std::string_view key) {
  return place.empty() ? Printable(key) : place + "." + Printable(key);
}

std::string Index(const std::string& place, std::size_t i) { return place + "[" + std::to_string(i) + "]"; }

void WriteProblems(std::ostream& err, const std::string& path, const JobParse& parse) {
  const std::string file = path == "-" ? "<stdin>" : Printable(path);
  const auto write = [&](const JobProblem& p, const char* kind) {
    err << file << ": " << (p.place.empty() ? "" : p.place + ": ") << kind << p.message << '\n';
  };
  for (const auto& w : parse.warnings) write(w, "warning: ");
  for (const auto& p : parse.problems) write(p, "");
}

void Report::Fail(std::string place, std::string message) {
  if (Full()) {
    ++omitted_;
    return;
  }
  result_.problems.push_back({std::move(place), std::move(message)});
}

void Report::Warn(std::string place, std::string message) {
  if (result_.warnings.size() < kMaxJobProblems)
    result_.warnings.push_back({std::move(place), std::move(message)});
  else
    ++omittedWarnings_;
}

void Report::Clear() {
  result_.problems.clear();
  result_.warnings.clear();
  omitted_ = omittedWarnings_ = 0;
}

void Report::Finish() {
  // Pushed directly, past the cap, with an empty place, so WriteProblems prints it right after the
  // file name.
  if (omitted_ > 0) result_.problems.push_back({"", "… and " + std::to_string(omitted_) + " more problems"});
  if (omittedWarnings_ > 0)
    result_.warnings.push_back({"", "… and " + std::to_string(omittedWarnings_) + " more warnings"});
  // Zeroed so that a second call adds no second line.
  omitted_ = omittedWarnings_ = 0;
}

}  // namespace kxmpmeta::cli::job
