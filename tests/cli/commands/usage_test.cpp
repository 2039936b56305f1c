// What the built program says to a command line that names no command, or a
// command it does not know: the usage, or the command the user most likely
// meant, with exit status 2 and nothing run.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <regex>
#include <string>
#include <vector>

#include "program.hpp"

namespace {

namespace fs = std::filesystem;
using kxmpmeta::program::Execute;
using kxmpmeta::program::Outcome;
using kxmpmeta::program::ScratchFolder;
using kxmpmeta::program::WriteFile;
using ::testing::HasSubstr;

const std::string kProgram = KXMPMETA_CLI_PATH;
const std::string kLibrary = KXMPMETA_LIBRARY_PATH;

class Usage : public ::testing::Test {
 protected:
  // The program run in the scratch folder, so that a bare word can name a file there.
  Outcome Kxmpmeta(const std::vector<std::string>& args) const {
    std::vector<std::string> shell = {"-c", R"(cd "$0" && exec "$@")", dir_.string(), kProgram};
    shell.insert(shell.end(), args.begin(), args.end());
    return Execute("/bin/sh", shell, dir_);
  }

  ScratchFolder scratch_{"kxmpmeta-usage"};
  fs::path dir_ = scratch_.path();
};

// The commands as the parser's own help lists them: "  NAME  SUMMARY" under "Subcommands:".
std::vector<std::string> CommandLinesOfTheHelp(const std::string& help) {
  const auto from = help.find("Subcommands:\n");
  EXPECT_NE(from, std::string::npos) << help;
  std::vector<std::string> lines;
  static const std::regex kLine(R"(  ([a-z]+) +(\S.*))");
  std::smatch m;
  for (auto at = from + 13; at < help.size();) {
    const auto end = help.find('\n', at);
    const std::string line = help.substr(at, end - at);
    if (!std::regex_match(line, m, kLine)) break;
    lines.push_back(m[1].str() + " " + m[2].str());
    at = end + 1;
  }
  return lines;
}

TEST_F(Usage, printsEveryCommandWithItsLineAndWhereTheHelpIsWhenGivenNoArguments) {
  const Outcome help = Kxmpmeta({"--help"});
  ASSERT_EQ(help.code, 0) << help.err;
  const std::vector<std::string> commands = CommandLinesOfTheHelp(help.out);
  ASSERT_EQ(commands.size(), 5u) << help.out;

  const Outcome run = Kxmpmeta({});
  EXPECT_EQ(run.code, 2);
  EXPECT_EQ(run.out, "");
  EXPECT_THAT(run.err, HasSubstr("Usage: kxmpmeta COMMAND"));
  EXPECT_THAT(run.err, HasSubstr("kxmpmeta JOB.json [-o DIR]"));
  // Each command's line, its name padded to one column.
  static const std::regex kSpaces(" +");
  std::string usage = std::regex_replace(run.err, kSpaces, " ");
  for (const std::string& command : commands) EXPECT_THAT(usage, HasSubstr("\n " + command + "\n")) << command;
  EXPECT_THAT(run.err, HasSubstr("'kxmpmeta --help'"));
  EXPECT_THAT(run.err, HasSubstr("'kxmpmeta COMMAND --help'"));
}

TEST_F(Usage, takesABareWordThatNamesNoFileForAMisspeltCommandAndSuggestsTheNearest) {
  struct Case {
    std::vector<std::string> args;
    std::string says;
  };
  const Case cases[] = {
      {{"tga", "a.mp4"}, R"(unknown command "tga"; did you mean "tag"?)"},
      {{"tga"}, R"(unknown command "tga"; did you mean "tag"?)"},
      {{"shwo", "a.mp4", "b.mp4"}, R"(unknown command "shwo"; did you mean "show"?)"},
      {{"stirp", "a.mp4"}, R"(unknown command "stirp"; did you mean "strip"?)"},
      {{"porbe", "a.mp4"}, R"(unknown command "porbe"; did you mean "probe"?)"},
      {{"Encode", "job.json"}, R"(unknown command "Encode"; did you mean "encode"?)"},
      {{"--library", kLibrary, "tags", "a.mp4"}, R"(unknown command "tags"; did you mean "tag"?)"},
      // Options the short form does not take: the misspelt name is still what is wrong.
      {{"tga", "a.mp4", "--sidecars", "xmp/"}, R"(unknown command "tga"; did you mean "tag"?)"},
      {{"job", "a.mp4"},
       R"(unknown command "job", and no file of that name (the commands are encode, probe, tag, strip and show))"},
      {{"frobnicate"},
       R"(unknown command "frobnicate", and no file of that name (the commands are encode, probe, tag, strip and show))"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    const Outcome run = Kxmpmeta(c.args);
    EXPECT_EQ(run.code, 2);
    EXPECT_EQ(run.err, "kxmpmeta: " + c.says + "\nTry 'kxmpmeta --help' for more information.\n");
    EXPECT_EQ(run.out, "");
  }
}

TEST_F(Usage, stillReadsAJobNamedByItsFormOrByAnExistingFile) {
  WriteFile(dir_ / "tga", R"({"title": "x"})");
  fs::create_directories(dir_ / "jobs");
  struct Case {
    std::vector<std::string> args;
    std::string says;  // the job reader's word on it, so the argument was read as a job
  };
  const Case cases[] = {
      {{"tga", "--library", kLibrary}, "==> file.xmp <=="}, {{"tgaa.json"}, "cannot read the job tgaa.json"},
      {{"TGAA.JSON"}, "cannot read the job TGAA.JSON"},     {{"jobs/tga"}, "cannot read the job jobs/tga"},
      {{"jobs"}, "jobs: is a folder, not a job file"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    const Outcome run = Kxmpmeta(c.args);
    EXPECT_THAT(run.out + run.err, HasSubstr(c.says));
    EXPECT_THAT(run.err, ::testing::Not(HasSubstr("unknown command")));
  }
}

}  // namespace
