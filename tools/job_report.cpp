/*
 * Prepares what a job's report shows: text with its control characters escaped, places such as
 * "a.b[2]", and the problems and warnings themselves. Escape does the byte work behind Printable
 * and Escaped, which the other text helpers build on. Report stores entries up to a limit and only
 * counts those beyond it; Finish turns the counts into closing entries, so it belongs after the
 * last Fail or Warn.
 */
#include "job_report.hpp"

#include <cstdio>

namespace kxmpmeta::cli::job {

namespace {

std::string Escape(std::string_view text, bool quotes) {
  std::string out;
  out.reserve(text.size());
  auto escape = [&out](unsigned code) {
    char buffer[8];
    std::snprintf(buffer, sizeof buffer, "\\u%04x", code);
    out += buffer;
  };
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    // Without `quotes` a backslash stays single, so Printable's output cannot be turned back into
    // the original text.
    if (quotes && (c == '"' || c == '\\')) {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c < 0x20 || c == 0x7F) {
      escape(c);
    } else if (const auto next = i + 1 < text.size() ? static_cast<unsigned char>(text[i + 1]) : 0;
               c == 0xC2 && next >= 0x80 && next < 0xA0) {
      // U+0080 to U+009F: terminals may read them as control sequences.
      escape(next);
      // After the lead byte C2 the code point equals the second byte (C2 85 is U+0085), so both
      // bytes become one escape and the second must be skipped.
      ++i;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

}  // namespace

std::string Printable(std::string_view text) { return Escape(text, false); }

std::string Escaped(std::string_view text) { return Escape(text, true); }

std::string Quoted(std::string_view text) { return "\"" + Escaped(text) + "\""; }

std::string Excerpt(std::string_view text) {
  constexpr std::size_t kShown = 40;
  std::size_t characters = 0, end = 0;
  // UTF-8 continuation bytes are not counted, so the cut falls just before the 41st character and
  // never inside one. Text of exactly 40 characters runs to its end and gets no ellipsis.
  for (; end < text.size(); ++end)
    if ((static_cast<unsigned char>(text[end]) & 0xC0) != 0x80 && ++characters > kShown) break;
  return end < text.size() ? Quoted(text.substr(0, end)) + "…" : Quoted(text);
}

std::string Field(const std::string& place, std::string_view key) {
  return place.empty() ? Printable(key) : place + "." + Printable(key);
}

std::string Index(const std::string& place, std::size_t i) { return place + "[" + std::to_string(i) + "]"; }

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

void Report::Finish() {
  // Added directly, because Fail would count this entry as omitted too once the report is full.
  if (omitted_ > 0) result_.problems.push_back({"", "… and " + std::to_string(omitted_) + " more problems"});
  if (omittedWarnings_ > 0)
    result_.warnings.push_back({"", "… and " + std::to_string(omittedWarnings_) + " more warnings"});
  // With the counts cleared, a second Finish adds nothing.
  omitted_ = omittedWarnings_ = 0;
}

}  // namespace kxmpmeta::cli::job
