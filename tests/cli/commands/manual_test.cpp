// The manual page and the bash completion the build writes: every command and
// option the built program's --help lists is in them, read back the way man
// and bash read them, and nothing else is offered.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "program.hpp"

namespace {

namespace fs = std::filesystem;
using kxmpmeta::program::Execute;
using kxmpmeta::program::Outcome;
using kxmpmeta::program::ReadFile;
using ::testing::HasSubstr;

const std::string kProgram = KXMPMETA_CLI_PATH;
const fs::path kPage = KXMPMETA_MANUAL_PAGE;
const fs::path kCompletion = KXMPMETA_BASH_COMPLETION;

// The lines of `text` under the heading `section` ("Options:"), up to the next blank line.
std::vector<std::string> Section(const std::string& text, const std::string& section) {
  std::vector<std::string> lines;
  // A missing heading makes find return npos, which min turns into the end of the text, so the
  // result is an empty list instead of an exception from substr.
  std::istringstream in(text.substr(std::min(text.find("\n" + section + "\n"), text.size())));
  std::string line;
  // The text now starts with the line feed before the heading, so the first read takes an empty
  // line and the second the heading itself.
  std::getline(in, line);
  std::getline(in, line);
  while (std::getline(in, line) && !line.empty()) lines.push_back(line);
  return lines;
}

// The option names a help's "Options:" lists ("-o", "--output", ...).
std::set<std::string> OptionsOf(const std::string& help) {
  std::set<std::string> names;
  // Matches names after exactly two spaces, joined by commas without spaces: a line starting "
  // -o,--output" yields the group "-o,--output", which is split below. Description lines indented
  // further do not match, as the third character must be a dash.
  const std::regex name(R"(^  ((-[A-Za-z0-9]|--[a-z][a-z0-9-]*)(,(-[A-Za-z0-9]|--[a-z][a-z0-9-]*))*))");
  for (const std::string& line : Section(help, "Options:")) {
    std::smatch found;
    if (!std::regex_search(line, found, name)) continue;
    std::istringstream each(found[1].str());
    for (std::string option; std::getline(each, option, ',');) names.insert(option);
  }
  return names;
}

class Manual : public ::testing::Test {
 protected:
  std::string Help(const std::vector<std::string>& args) {
    const Outcome run = Execute(kProgram, args, scratch_.path());
    EXPECT_EQ(run.code, 0) << run.err;
    return run.out;
  }
  // The commands the program's help lists.
  std::vector<std::string> Commands() {
    std::vector<std::string> commands;
    // The name runs from the third column to the next space: in "  tag   ..." that space is at 5,
    // so three characters are taken.
    for (const std::string& line : Section(Help({"--help"}), "Subcommands:"))
      commands.push_back(line.substr(2, line.find(' ', 2) - 2));
    return commands;
  }
  // What bash's completion offers for the words `line` ending in `current`, in an empty folder but for
  // `folder` and `file`.
  std::set<std::string> Completed(const std::string& line, const std::string& current) {
    // A folder of its own, so nothing else in the scratch folder can turn up among the offers.
    const fs::path here = scratch_.path() / "here";
    fs::create_directories(here / "folder");
    kxmpmeta::program::WriteFile(here / "file", "");
    // Sets up by hand what bash prepares before it calls a completion function. `line` is left
    // unquoted so that bash splits it into words, while `current` is quoted so that an empty one
    // still counts: "kxmpmeta tag -P" and "" make four words, and COMP_CWORD is 3.
    const std::string script = "cd \"$1\" && source \"$2\" && COMP_WORDS=(" + line + " '" + current +
                               "') && COMP_CWORD=$((${#COMP_WORDS[@]} - 1)) && _kxmpmeta && "
                               "printf '%s\\n' \"${COMPREPLY[@]}\"";
    // After -c and the script, "bash" becomes $0, so the two paths arrive as $1 and $2 and need no
    // quoting inside the script.
    const Outcome run =
        Execute("/bin/bash", {"-c", script, "bash", here.string(), kCompletion.string()}, scratch_.path());
    EXPECT_EQ(run.code, 0) << run.err;
    std::set<std::string> words;
    std::istringstream in(run.out);
    // With no offers printf still prints one empty line, which is dropped so that the set comes
    // out empty.
    for (std::string word; std::getline(in, word);)
      if (!word.empty()) words.insert(word);
    return words;
  }

  kxmpmeta::program::ScratchFolder scratch_{"kxmpmeta-manual"};
};

TEST_F(Manual, isAPageManReadsWithoutAWarningThatListsEveryCommandAndItsOptions) {
  const Outcome checked =
      Execute("/usr/bin/groff", {"-k", "-man", "-Tutf8", "-ww", "-z", kPage.string()}, scratch_.path());
  // Warnings need not change groff's exit status, so its error output must be empty as well.
  EXPECT_EQ(checked.code, 0);
  EXPECT_EQ(checked.err, "") << "groff's warnings on the page";
  // Plain text, without bold or underlining, as a reader sees it.
  const Outcome shown =
      Execute("/usr/bin/groff", {"-k", "-man", "-Tascii", "-P-c", "-P-b", "-P-u", kPage.string()}, scratch_.path());
  ASSERT_EQ(shown.code, 0) << shown.err;
  const std::string page = shown.out;
  // The page is cut at this heading so that an option of the program has to be described before
  // it, and a mention under some command does not count. Without the heading this part is empty,
  // and the search for the first command's section fails.
  const std::string commandsPart = page.substr(std::min(page.find("\nCOMMANDS\n"), page.size()));
  const std::string optionsPart = page.substr(0, std::min(page.find("\nCOMMANDS\n"), page.size()));
  for (const std::string& option : OptionsOf(Help({"--help"})))
    EXPECT_THAT(optionsPart, HasSubstr(option)) << "the program's option " << option;
  const std::vector<std::string> commands = Commands();
  ASSERT_FALSE(commands.empty());
  for (std::size_t i = 0; i < commands.size(); ++i) {
    const std::string heading = "\n   kxmpmeta " + commands[i] + "\n";
    const auto start = commandsPart.find(heading);
    ASSERT_NE(start, std::string::npos) << "no section for " << commands[i];
    // A command's part ends where the next one's heading begins. For the last command the end is
    // npos, and substr stops at the end of the text.
    const auto end = i + 1 < commands.size() ? commandsPart.find("\n   kxmpmeta " + commands[i + 1] + "\n") : page.npos;
    const std::string part = commandsPart.substr(start, end - start);
    for (const std::string& option : OptionsOf(Help({commands[i], "--help"}))) {
      if (option == "-h" || option == "--help") continue;  // the program's, in its own part
      // The option must stand alone between separators, so a longer option that merely begins with
      // the same letters does not satisfy it. It can go into the pattern unescaped because
      // OptionsOf only lets through letters, digits and dashes.
      EXPECT_THAT(part, ::testing::ContainsRegex("(^|[ ,])" + option + "([ ,\n]|$)"))
          << commands[i] << "'s option " << option;
    }
  }
  EXPECT_THAT(page, HasSubstr("\nEXIT STATUS\n"));
  EXPECT_THAT(page, HasSubstr("\nTHE JOB\n"));
}

TEST_F(Manual, completionOffersEachCommandsOptionsAndTheProgramsAndNothingElse) {
  // The sets are compared for equality, so an option the completion invents fails the test just as
  // one it leaves out.
  const std::set<std::string> program = OptionsOf(Help({"--help"}));
  for (const std::string& command : Commands()) {
    std::set<std::string> expected = OptionsOf(Help({command, "--help"}));
    // Added to what the command's own help lists, since the completion offers these after any
    // command; those already in the set change nothing.
    for (const char* shared : {"-h", "--help", "--version", "--library"}) expected.insert(shared);
    EXPECT_EQ(Completed("kxmpmeta " + command, "-"), expected) << command;
  }
  EXPECT_EQ(Completed("kxmpmeta", "-"), program) << "the short form";
  const std::vector<std::string> listed = Commands();
  std::set<std::string> commands(listed.begin(), listed.end());
  commands.insert({"file", "folder"});  // the short form's job file
  EXPECT_EQ(Completed("kxmpmeta", ""), commands);
}

TEST_F(Manual, completionOffersFoldersForAFolderFilesForAFileAndNothingForANumber) {
  // Only an option that wants a folder hides the file. Where a file is wanted, folders are offered
  // too, as the path may lead through one.
  EXPECT_EQ(Completed("kxmpmeta tag --sidecars", ""), std::set<std::string>{"folder"});
  EXPECT_EQ(Completed("kxmpmeta tag --files-from", ""), (std::set<std::string>{"file", "folder"}));
  EXPECT_EQ(Completed("kxmpmeta tag -P", ""), std::set<std::string>{});
  // "clip.mp4" does not exist in the folder; a further file is offered after it all the same.
  EXPECT_EQ(Completed("kxmpmeta tag clip.mp4", ""), (std::set<std::string>{"file", "folder"}));
}

}  // namespace
