/*
 * Builds the rows of exit statuses once per call and renders them in two forms. ExitStatusRows
 * joins the constants of errors.hpp with a row derived from the stop signals; ExitStatusHelp lays
 * the rows out as aligned, wrapped plain text, and ExitStatusTableMarkdown as a table. The
 * meanings are written in Markdown, so the help strips their backquotes while the table passes
 * them through.
 */
#include "base/exit_statuses.hpp"

#include <string.h>

#include <algorithm>

#include "base/errors.hpp"
#include "base/stop_signals.hpp"
#include "base/wrapped.hpp"

namespace kxmpmeta::cli {

namespace {

// "130, 143, 129" and "SIGINT, SIGTERM or SIGHUP".
ExitStatusRow StopSignalRow() {
  ExitStatusRow row;
  std::string names;
  const std::size_t count = std::size(kStopSignals);
  for (std::size_t i = 0; i < count; ++i) {
    // The first test wins, so a lone signal gets no separator; three give "A, B or C".
    const char* separator = i == 0 ? "" : i + 1 == count ? " or " : ", ";
    // Shells report a process ended by signal N as 128 + N: SIGINT (2) becomes 130, SIGTERM (15)
    // becomes 143.
    row.statuses += (i == 0 ? "" : ", ") + std::to_string(128 + kStopSignals[i]);
    // sigabbrev_np gives the name without its prefix ("INT"), and null for a number it does not
    // know, so kStopSignals must hold only signals it can name.
    names += separator + std::string("SIG") + ::sigabbrev_np(kStopSignals[i]);
  }
  row.meaning = names + " (128 + the signal), after the temporaries are removed";
  return row;
}

std::string WithoutMarkdown(std::string text) {
  text.erase(std::remove(text.begin(), text.end(), '`'), text.end());
  return text;
}

}  // namespace

std::vector<ExitStatusRow> ExitStatusRows() {
  return {
      {std::to_string(kExitOk),
       "done: every file written, probed, tagged, stripped or shown; for `strip`, also a file that holds no "
       "packet"},
      {std::to_string(kExitUsage),
       "a usage error, a job error, or an input the command does not take: a missing or unreadable file, a "
       "folder, no media FFmpeg can read (`probe`, `tag`, `strip`), a format that cannot take XMP (`tag` "
       "without `--sidecars`; `strip` of such a file that holds a packet) or a file refused as damaged. The file in "
       "question is left as it was"},
      {std::to_string(kExitFailure),
       "a failure: a library that cannot be loaded, an error of the component (the message names the result "
       "code), a file that cannot be written or whose reading fails part way (the system's reason), a file "
       "another program changed while it was tagged or stripped, a tagged or stripped file FFmpeg cannot open or reads "
       "otherwise than the file before (not committed), a crash or time-out of FFmpeg or the toolkit on one file, "
       "memory "
       "running out (\"out of memory\"); for `show`, a file that holds no packet"},
      StopSignalRow(),
  };
}

std::string ExitStatusHelp() {
  const std::vector<ExitStatusRow> rows = ExitStatusRows();
  std::size_t column = 0;
  for (const auto& row : rows) column = std::max(column, row.statuses.size());
  std::string out = "Exit status, the same for every command; with several files, the worst of them:";
  for (const auto& row : rows) {
    std::string lead = "  " + row.statuses;
    // Two spaces of indent, the widest status, two spaces of gap: "130, 143, 129" has 13
    // characters, so a table where it is widest gets leads of 17. As `column` is the maximum, the
    // resize pads and never cuts.
    lead.resize(2 + column + 2, ' ');
    out += '\n' + Wrapped(lead, WithoutMarkdown(row.meaning));
  }
  return out;
}

std::string ExitStatusTableMarkdown() {
  std::string out = "| status | meaning |\n|---|---|\n";
  // A '|' or a line feed in a meaning would break the table's row, so the texts above must hold
  // neither.
  for (const auto& row : ExitStatusRows()) out += "| " + row.statuses + " | " + row.meaning + " |\n";
  return out;
}

}  // namespace kxmpmeta::cli
