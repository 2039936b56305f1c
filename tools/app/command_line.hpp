// The command line: the program's own options, its subcommands and the short
// form. Each command describes its options with the types below; only
// command_line.cpp turns them into the parser's calls, so the commands and
// everything that includes them compile without the parser's headers.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <variant>
#include <vector>

namespace kxmpmeta::cli {

class ComponentLibrary;

/// A size in bytes, given as a number with an optional unit such as KiB, MiB or GiB.
struct ByteCount {
  std::uint64_t* bytes;
};

/// A whole number from `least` to `most`.
struct Count {
  unsigned* value;
  unsigned least;
  unsigned most;
};

/// Where an option's value goes: one text, every text of a repeated positional, a flag's state, a size, a
/// count.
using OptionValue = std::variant<std::string*, std::vector<std::string>*, bool*, ByteCount, Count>;

/// One option or positional of a command, in the order its help lists it.
struct Option {
  std::string names;          ///< "-o,--output" for an option, "MEDIA" for a positional
  std::string help;           ///< what its line in the help says
  OptionValue value;          ///< where the parse puts it; a bool* makes a flag
  std::string typeName = {};  ///< the value's name in the help (DIR); empty: the parser's own (TEXT)
  bool required = false;      ///< the command does not run without it
  bool nonEmpty = false;      ///< an empty value is refused: it would quietly mean "none"
};

/// A subcommand as the program's help lists it and its own help shows it.
struct Command {
  std::string name;
  std::string summary;                  ///< its line in the program's help
  std::vector<Option> options;          ///< its options and positionals, in order
  std::function<std::string()> footer;  ///< the text that ends its help, made when it is shown; may be empty
  std::function<int()> run;             ///< called when it is chosen; its exit status is the program's
};

/// What the help shows, as the commands described it: the manual page and the shell's completion are made
/// from it, so they list what the parser takes.
struct HelpModel {
  std::string description;                          ///< the program's help starts with it
  std::string shortForm;                            ///< "kxmpmeta JOB.json [-o DIR]"
  std::vector<Option> options = {};                 ///< of the whole program: before or after a command's name
  std::vector<Option> shortFormOptions = {};        ///< those the short form takes besides
  std::function<std::string()> shortFormHelp = {};  ///< the text that ends the program's help
  std::vector<Command> commands = {};               ///< in the order they were added
};

/// The command line: the options all commands share and the subcommands added to it.
class CommandLine {
 public:
  CommandLine();
  ~CommandLine();
  CommandLine(const CommandLine&) = delete;
  CommandLine& operator=(const CommandLine&) = delete;

  /// Adds a subcommand; options of the whole program, such as --library, may follow its name.
  void Add(Command command);
  /// The short form, run when no subcommand is named: the program itself takes `options`, and
  /// `footer` ends the program's help. Only one may be set.
  void SetDefault(std::vector<Option> options, std::function<std::string()> footer, std::function<int()> run);
  /// What the help shows.
  const HelpModel& Help() const;
  /// The component library, from --library or the search beside the program.
  std::unique_ptr<ComponentLibrary> LoadLibrary() const;
  /// Parses the arguments, runs the chosen command and returns the exit status.
  int Run(int argc, const char* const* argv);

 private:
  struct Parser;
  std::unique_ptr<Parser> parser_;
};

}  // namespace kxmpmeta::cli
