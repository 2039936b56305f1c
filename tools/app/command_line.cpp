// The one place that includes the parser: each command's description of its
// options becomes the parser's calls here.
#include "app/command_line.hpp"

#include <CLI/CLI.hpp>
#include <iostream>
#include <utility>

#include "app/command.hpp"
#include "base/errors.hpp"
#include "encode/encode.hpp"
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

}  // namespace

struct CommandLine::Parser {
  CLI::App app{
      "kxmpmeta writes the XMP of media encodes through the kxmpmeta component.\n"
      "Without a command name, kxmpmeta JOB.json [-o DIR] runs the encode command.",
      "kxmpmeta"};
  std::string library;
  bool version = false;
  std::vector<std::pair<CLI::App*, std::function<int()>>> commands;
  std::function<int()> shortForm;
};

CommandLine::CommandLine() : parser_(std::make_unique<Parser>()) {
  CLI::App& app = parser_->app;
  app.formatter(std::make_shared<HelpFormatter>());  // before the subcommands, which take it from here
  app.set_help_flag("-h,--help", "show this help and exit");
  app.add_flag("--version", parser_->version, "show the version and exit");
  app.add_option("--library", parser_->library,
                 "the component's shared library (default: the one beside this program, or in ../lib)")
      ->type_name("PATH")
      ->check(NonEmpty());
  app.require_subcommand(0, 1);
}

CommandLine::~CommandLine() = default;

void CommandLine::Add(Command command) {
  CLI::App* added = parser_->app.add_subcommand(command.name, command.summary);
  // Options of the whole program, such as --library, may follow the command's name.
  added->fallthrough();
  AddOptions(*added, command.options, std::move(command.footer));
  parser_->commands.emplace_back(added, std::move(command.run));
}

void CommandLine::SetDefault(std::vector<Option> options, std::function<std::string()> footer,
                             std::function<int()> run) {
  if (parser_->shortForm) throw std::logic_error("the short form is set twice");
  AddOptions(parser_->app, options, std::move(footer));
  parser_->shortForm = std::move(run);
}

std::unique_ptr<ComponentLibrary> CommandLine::LoadLibrary() const { return LoadComponentLibrary(parser_->library); }

int CommandLine::Run(int argc, const char* const* argv) {
  return ExitStatusOf(
      [&] {
        try {
          parser_->app.parse(argc, argv);
        } catch (const CLI::Success& e) {
          return parser_->app.exit(e);  // the help
        } catch (const CLI::ParseError& e) {
          throw UsageError(e.what());
        }
        if (parser_->version) {
          std::cout << "kxmpmeta " << KXMPMETA_VERSION_STRING << '\n';
          return kExitOk;
        }
        for (const auto& [command, run] : parser_->commands)
          if (command->parsed()) return run();
        if (!parser_->shortForm) throw UsageError("no command given");
        return parser_->shortForm();
      },
      std::cerr);
}

}  // namespace kxmpmeta::cli
