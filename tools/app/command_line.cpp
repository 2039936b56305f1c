// The one place that includes the parser: each command's description of its
// options becomes the parser's calls here.
#include "app/command_line.hpp"

#include <sys/stat.h>

#include <CLI/CLI.hpp>
#include <algorithm>
#include <iostream>
#include <string_view>
#include <utility>

#include "app/command.hpp"
#include "base/errors.hpp"
#include "base/printable.hpp"
#include "encode/encode.hpp"
#include "job/report.hpp"
#include "job/suggest.hpp"
#include "kxmpmeta/kxmpmeta.h"

namespace kxmpmeta::cli {

namespace {

// Refuses an option's empty value, such as --output "".
CLI::Validator NonEmpty() {
  return CLI::Validator(
      [](const std::string& value) { return value.empty() ? std::string("needs a non-empty value") : std::string(); },
      "", "non-empty");
}

template <typename Value>
CLI::Option* AddValue(CLI::App& app, const Option& option, Value& value) {
  return app.add_option(option.names, value, option.help);
}

CLI::Option* AddOption(CLI::App& app, const Option& option) {
  CLI::Option* added = std::visit(
      [&](auto target) -> CLI::Option* {
        using Target = decltype(target);
        if constexpr (std::is_same_v<Target, bool*>) {
          return app.add_flag(option.names, *target, option.help);
        } else if constexpr (std::is_same_v<Target, ByteCount>) {
          return AddValue(app, option, *target.bytes)->transform(CLI::AsSizeValue(false).description(""));
        } else if constexpr (std::is_same_v<Target, Count>) {
          return AddValue(app, option, *target.value)->check(CLI::Range(target.least, target.most).description(""));
        } else {
          return AddValue(app, option, *target);
        }
      },
      option.value);
  if (!option.typeName.empty()) added->type_name(option.typeName);
  if (option.nonEmpty) added->check(NonEmpty());
  if (option.required) added->required();
  return added;
}

void AddOptions(CLI::App& app, const std::vector<Option>& options, std::function<std::string()> footer) {
  for (const Option& option : options) AddOption(app, option);
  if (footer) app.footer(std::move(footer));
}

// CLI11 puts a line break of its own after a footer that is made when the help is shown, which would leave a
// blank line at the end of the help.
class HelpFormatter : public CLI::Formatter {
 public:
  std::string make_footer(const CLI::App* app) const override {
    std::string footer = app->get_footer();
    while (!footer.empty() && footer.back() == '\n') footer.pop_back();
    return footer.empty() ? footer : footer + '\n';
  }
};

// The short form, as the help and the usage write it.
constexpr const char* kShortForm = "kxmpmeta JOB.json [-o DIR]";

// The first value given to a positional of `app`, or null when it has none.
const std::string* FirstPositional(const CLI::App& app) {
  for (const CLI::Option* option : app.get_options())
    if (option->get_positional() && !option->results().empty()) return &option->results().front();
  return nullptr;
}

// Whether the short form's first argument can only be a job file: "-", a name ending in .json, a path
// with a folder in it, or anything that exists. A bare word that names nothing is a command misspelt.
bool IsJobFile(const std::string& argument) {
  struct stat st {};
  return NamesAJob(argument) || argument.find('/') != std::string::npos || ::lstat(argument.c_str(), &st) == 0;
}

}  // namespace

struct CommandLine::Parser {
  HelpModel help{.description =
                     "kxmpmeta writes the XMP of media encodes through the kxmpmeta component.\n"
                     "Without a command name, " +
                     std::string(kShortForm) + " runs the encode command.",
                 .shortForm = kShortForm};
  CLI::App app{help.description, "kxmpmeta"};
  std::string library;
  bool version = false;
  bool helpAsked = false;  // the parser's own help flag sets nothing; this stands for it in the model
  std::vector<std::pair<CLI::App*, std::function<int()>>> commands;
  std::function<int()> shortForm;

  // What a run without arguments prints: the forms, each command with its line of the help, and where
  // the help is.
  std::string Usage() const {
    std::size_t width = 0;
    for (const auto& [command, run] : commands) width = std::max(width, command->get_name().size());
    std::string out = "Usage: kxmpmeta COMMAND ARGUMENTS... [OPTIONS]\n       " + std::string(kShortForm) +
                      "    (the encode command)\n\nCommands:\n";
    for (const auto& [command, run] : commands)
      out += "  " + command->get_name() + std::string(width + 2 - command->get_name().size(), ' ') +
             command->get_description() + "\n";
    return out +
           "\n'kxmpmeta --help' lists every option and job key, 'kxmpmeta COMMAND --help' one\ncommand's options.\n";
  }

  // Refuses the short form's first argument when it is no job but a word, as a misspelt command is.
  void RefuseUnknownCommand() const {
    const std::string* first = FirstPositional(app);
    if (first == nullptr || IsJobFile(*first)) return;
    std::vector<std::string_view> names;
    for (const auto& [command, run] : commands) names.emplace_back(command->get_name());
    const std::string closest = job::CloseMatch(*first, names);
    if (!closest.empty())
      throw UsageError("unknown command " + job::Excerpt(*first) + "; did you mean " + Quoted(closest) + "?");
    std::string list;
    for (std::size_t i = 0; i < names.size(); ++i)
      list += (i == 0 ? "" : i + 1 == names.size() ? " and " : ", ") + std::string(names[i]);
    throw UsageError("unknown command " + job::Excerpt(*first) + ", and no file of that name (the commands are " +
                     list + ")");
  }
};

CommandLine::CommandLine() : parser_(std::make_unique<Parser>()) {
  CLI::App& app = parser_->app;
  app.formatter(std::make_shared<HelpFormatter>());  // before the subcommands, which take it from here
  const Option help{.names = "-h,--help", .help = "show this help and exit", .value = &parser_->helpAsked};
  app.set_help_flag(help.names, help.help);
  parser_->help.options = {
      help,
      {.names = "--version", .help = "show the version and exit", .value = &parser_->version},
      {.names = "--library",
       .help = "the component's shared library (default: the one beside this program, or in ../lib)",
       .value = &parser_->library,
       .typeName = "PATH",
       .nonEmpty = true}};
  for (std::size_t i = 1; i < parser_->help.options.size(); ++i) AddOption(app, parser_->help.options[i]);
  app.require_subcommand(0, 1);
}

CommandLine::~CommandLine() = default;

void CommandLine::Add(Command command) {
  CLI::App* added = parser_->app.add_subcommand(command.name, command.summary);
  // Options of the whole program, such as --library, may follow the command's name.
  added->fallthrough();
  AddOptions(*added, command.options, command.footer);
  parser_->commands.emplace_back(added, command.run);
  parser_->help.commands.push_back(std::move(command));
}

void CommandLine::SetDefault(std::vector<Option> options, std::function<std::string()> footer,
                             std::function<int()> run) {
  if (parser_->shortForm) throw std::logic_error("the short form is set twice");
  AddOptions(parser_->app, options, footer);
  parser_->shortForm = std::move(run);
  parser_->help.shortFormOptions = options;
  parser_->help.shortFormHelp = std::move(footer);
}

const HelpModel& CommandLine::Help() const { return parser_->help; }

std::unique_ptr<ComponentLibrary> CommandLine::LoadLibrary() const { return LoadComponentLibrary(parser_->library); }

int CommandLine::Run(int argc, const char* const* argv) {
  if (argc <= 1 && parser_->shortForm) {
    std::cerr << parser_->Usage();
    return kExitUsage;
  }
  return ExitStatusOf(
      [&] {
        try {
          parser_->app.parse(argc, argv);
        } catch (const CLI::Success& e) {
          return parser_->app.exit(e);  // the help
        } catch (const CLI::ParseError& e) {
          // A misspelt command's arguments rarely suit the short form: the name is the problem to report.
          if (parser_->app.get_subcommands().empty()) parser_->RefuseUnknownCommand();
          throw UsageError(e.what());
        }
        if (parser_->version) {
          std::cout << "kxmpmeta " << KXMPMETA_VERSION_STRING << '\n';
          return kExitOk;
        }
        for (const auto& [command, run] : parser_->commands)
          if (command->parsed()) return run();
        if (!parser_->shortForm) throw UsageError("no command given");
        parser_->RefuseUnknownCommand();
        return parser_->shortForm();
      },
      std::cerr);
}

}  // namespace kxmpmeta::cli
