// What each exit status of the program means: one table, which every
// command's help prints and the README carries.
#pragma once

#include <string>
#include <vector>

namespace kxmpmeta::cli {

/// One row of the table: the status, or the statuses of one kind, and what it means (Markdown: `code`).
struct ExitStatusRow {
  std::string statuses;
  std::string meaning;
};

/// The rows, in the order the help and the README list them.
std::vector<ExitStatusRow> ExitStatusRows();

/// The table as each command's help ends with it: wrapped to 80 columns, without Markdown.
std::string ExitStatusHelp();

/// The table as the README carries it, in Markdown.
std::string ExitStatusTableMarkdown();

}  // namespace kxmpmeta::cli
