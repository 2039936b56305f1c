#include "app/manual.hpp"

#include <string_view>
#include <vector>

#include "base/exit_statuses.hpp"
#include "kxmpmeta/kxmpmeta.h"

namespace kxmpmeta::cli {

namespace {

// The names of an option ("-o", "--output"), or the name of a positional.
std::vector<std::string> NamesOf(const Option& option) {
  std::vector<std::string> names;
  for (std::size_t at = 0; at <= option.names.size();) {
    const std::size_t comma = std::min(option.names.find(',', at), option.names.size());
    names.push_back(option.names.substr(at, comma - at));
    at = comma + 1;
  }
  return names;
}

bool IsPositional(const Option& option) { return option.names.front() != '-'; }
bool TakesValue(const Option& option) { return !std::holds_alternative<bool*>(option.value); }
std::string ValueName(const Option& option) { return option.typeName.empty() ? "VALUE" : option.typeName; }

// `text` as roff takes it: backslashes and dashes escaped, and no line that starts as a request would.
std::string Roff(std::string_view text) {
  std::string out;
  bool lineStart = true;
  for (const char c : text) {
    if (lineStart && (c == '.' || c == '\'')) out += "\\&";
    if (c == '\\')
      out += "\\e";
    else if (c == '-')
      out += "\\-";
    else
      out += c;
    lineStart = c == '\n';
  }
  return out;
}

// `text` without `tail` where it ends with it, and without the blank lines before: a command's help ends
// with texts the page gives once in sections of their own (the exit statuses, the job's keys).
std::string WithoutTail(std::string text, const std::string& tail) {
  if (!tail.empty() && text.size() >= tail.size() && text.compare(text.size() - tail.size(), tail.size(), tail) == 0)
    text.erase(text.size() - tail.size());
  while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
  return text;
}

// Text as the help lays it out, line for line.
std::string Preformatted(const std::string& text) {
  return text.empty() ? std::string() : ".PP\n.nf\n" + Roff(text) + "\n.fi\n";
}

// One option's entry: its names in bold, its value in italics, its help below.
std::string OptionEntry(const Option& option) {
  std::string entry = ".TP\n";
  if (IsPositional(option)) {
    entry += "\\fI" + Roff(option.names) + "\\fR";
    if (std::holds_alternative<std::vector<std::string>*>(option.value)) entry += "...";
  } else {
    const std::vector<std::string> names = NamesOf(option);
    for (std::size_t i = 0; i < names.size(); ++i) entry += (i == 0 ? "\\fB" : ", \\fB") + Roff(names[i]) + "\\fR";
    if (TakesValue(option)) entry += " \\fI" + Roff(ValueName(option)) + "\\fR";
  }
  return entry + "\n" + Roff(option.help) + "\n";
}

// The synopsis of a command: its name, [OPTIONS], then its positionals.
std::string CommandSynopsis(const Command& command) {
  std::string line = ".B kxmpmeta " + command.name + "\n[\\fIOPTIONS\\fR]";
  for (const Option& option : command.options)
    if (IsPositional(option))
      line += " \\fI" + Roff(option.names) + "\\fR" +
              (std::holds_alternative<std::vector<std::string>*>(option.value) ? "..." : "");
  return line + "\n";
}

// The words the completion offers for options of `options`, and the options whose values are folders, files,
// or neither (a count, a size).
struct OptionWords {
  std::string all, folders, files, others;
};

void AddWords(OptionWords& words, const std::vector<Option>& options) {
  for (const Option& option : options) {
    if (IsPositional(option)) continue;
    for (const std::string& name : NamesOf(option)) {
      words.all += (words.all.empty() ? "" : " ") + name;
      if (!TakesValue(option)) continue;
      std::string& kind = option.typeName == "DIR"                              ? words.folders
                          : option.typeName == "N" || option.typeName == "SIZE" ? words.others
                                                                                : words.files;
      kind += (kind.empty() ? "" : "|") + name;
    }
  }
}

// The part of the completion for one command (or for none, the short form): its options' values, then its
// options.
std::string CompletionCase(const std::string& command, const OptionWords& words) {
  std::string out = "    " + (command.empty() ? std::string("''") : command) + ")\n      case $prev in\n";
  if (!words.folders.empty()) out += "        " + words.folders + ") _kxmpmeta_folders; return ;;\n";
  if (!words.files.empty()) out += "        " + words.files + ") _kxmpmeta_files; return ;;\n";
  if (!words.others.empty()) out += "        " + words.others + ") return ;;\n";
  return out + "      esac\n      options='" + words.all + "'\n      ;;\n";
}

}  // namespace

std::string ManualPage(const HelpModel& help) {
  const std::string exits = ExitStatusHelp();
  const std::string job = help.shortFormHelp ? help.shortFormHelp() : "";
  std::string summary = help.description.substr(0, help.description.find('\n'));
  if (summary.rfind("kxmpmeta ", 0) == 0) summary.erase(0, 9);
  if (!summary.empty() && summary.back() == '.') summary.pop_back();
  std::string page =
      ".\\\" kxmpmeta(1), made by kxmpmeta_manual from the descriptions of the commands and options that the\n"
      ".\\\" program's --help shows.\n"
      ".TH KXMPMETA 1 \"\" \"kxmpmeta " KXMPMETA_VERSION_STRING
      "\" \"User Commands\"\n"
      ".SH NAME\nkxmpmeta \\- " +
      Roff(summary) + "\n.SH SYNOPSIS\n.B kxmpmeta\n\\fICOMMAND\\fR [\\fIOPTIONS\\fR] \\fIARGUMENTS\\fR...\n.br\n" +
      Roff(help.shortForm) + "\n.SH DESCRIPTION\n" + Roff(help.description) + "\n.PP\nThe commands:\n";
  for (const Command& command : help.commands) page += ".TP\n.B " + command.name + "\n" + Roff(command.summary) + "\n";
  page += ".SH OPTIONS\nOf the program, before or after a command's name:\n";
  for (const Option& option : help.options) page += OptionEntry(option);
  page += ".PP\nOf the short form, " + Roff(help.shortForm) + ", which runs the encode command:\n";
  for (const Option& option : help.shortFormOptions) page += OptionEntry(option);
  page += ".SH COMMANDS\n";
  for (const Command& command : help.commands) {
    page +=
        ".SS \"kxmpmeta " + command.name + "\"\n" + CommandSynopsis(command) + ".PP\n" + Roff(command.summary) + ".\n";
    for (const Option& option : command.options) page += OptionEntry(option);
    if (command.footer) page += Preformatted(WithoutTail(WithoutTail(command.footer(), job), exits));
  }
  if (!job.empty()) page += ".SH \"THE JOB\"\n" + Preformatted(WithoutTail(job, exits));
  return page + ".SH \"EXIT STATUS\"\n" + Preformatted(WithoutTail(exits, ""));
}

std::string BashCompletion(const HelpModel& help) {
  OptionWords shortForm;
  AddWords(shortForm, help.options);
  AddWords(shortForm, help.shortFormOptions);
  std::string commands, cases;
  for (const Command& command : help.commands) {
    commands += (commands.empty() ? "" : "|") + command.name;
    // Options of the whole program may follow a command's name too.
    OptionWords words;
    AddWords(words, command.options);
    AddWords(words, help.options);
    cases += CompletionCase(command.name, words);
  }
  std::string spaced = commands;
  for (char& c : spaced)
    if (c == '|') c = ' ';
  return "# bash completion for kxmpmeta, made by kxmpmeta_manual from the descriptions of the commands and\n"
         "# options that the program's --help shows.\n"
         "_kxmpmeta_files() {\n"
         "  local IFS=$'\\n'\n"
         "  COMPREPLY+=($(compgen -f -- \"$cur\"))\n"
         "}\n"
         "_kxmpmeta_folders() {\n"
         "  local IFS=$'\\n'\n"
         "  COMPREPLY+=($(compgen -d -- \"$cur\"))\n"
         "}\n"
         "_kxmpmeta() {\n"
         "  local cur=${COMP_WORDS[COMP_CWORD]} prev=${COMP_WORDS[COMP_CWORD-1]} command='' options i\n"
         "  COMPREPLY=()\n"
         "  for ((i = 1; i < COMP_CWORD; i++)); do\n"
         "    case ${COMP_WORDS[i]} in\n"
         "      " +
         commands +
         ") command=${COMP_WORDS[i]}; break ;;\n"
         "    esac\n"
         "  done\n"
         "  case $command in\n" +
         cases + CompletionCase("", shortForm) +
         "  esac\n"
         "  if [[ $cur == -* ]]; then\n"
         "    COMPREPLY=($(compgen -W \"$options\" -- \"$cur\"))\n"
         "    return\n"
         "  fi\n"
         "  [[ -z $command ]] && COMPREPLY=($(compgen -W '" +
         spaced +
         "' -- \"$cur\"))\n"
         "  _kxmpmeta_files\n"
         "}\n"
         "complete -o filenames -F _kxmpmeta kxmpmeta\n";
}

}  // namespace kxmpmeta::cli
