// The pieces the subcommands share: the exit status of what a command
// throws and the table of what each status means, the run over several
// files in this process with its progress line, and the help's wrapping.
#include "app/command.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <new>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "app/file_run.hpp"
#include "base/errors.hpp"
#include "base/exit_statuses.hpp"
#include "base/wrapped.hpp"
#include "program.hpp"

namespace {

using namespace kxmpmeta::cli;
using ::testing::HasSubstr;
using ::testing::Not;

// Every case compares the whole of the error stream as well as the status, so a body that merely
// returns a number must leave the stream empty. The rule the table pins: InputError and UsageError
// give 2, and whatever else is thrown gives 1, down to a thrown int.
TEST(ExitStatusOf, turnsEachKindOfFailureIntoItsStatusAndOneMessage) {
  struct Case {
    const char* name;
    // The bodies that only throw spell out `-> int`: with no return statement their type would be
    // deduced as void, which does not convert to this function type.
    std::function<int()> body;
    int status;
    std::string message;
  };
  const Case cases[] = {
      {"success", [] { return 0; }, 0, ""},
      {"a status", [] { return 2; }, 2, ""},
      {"input", []() -> int { throw InputError("job.json: is a folder, not a job file"); }, 2,
       "kxmpmeta: job.json: is a folder, not a job file\n"},
      {"usage", []() -> int { throw UsageError("no job file given"); }, 2,
       "kxmpmeta: no job file given\nTry 'kxmpmeta --help' for more information.\n"},
      {"memory", []() -> int { throw std::bad_alloc(); }, 1, "kxmpmeta: out of memory\n"},
      {"failure", []() -> int { throw std::runtime_error("cannot write x"); }, 1, "kxmpmeta: cannot write x\n"},
      {"anything", []() -> int { throw 42; }, 1, "kxmpmeta: failed with an exception that is not a std::exception\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::ostringstream err;
    EXPECT_EQ(ExitStatusOf(c.body, err), c.status);
    EXPECT_EQ(err.str(), c.message);
  }
}

struct Outcome {
  std::ostringstream out, err;
  // None of the statuses the tests expect, so a run that never stored its status cannot pass for
  // one that did.
  int status = -1;
};

// A clock that stands still, so that a summary's time is the same on every run.
std::chrono::steady_clock::time_point Still() { return {}; }

// A run of `each` over `names`, one after another in this process.
int RunEach(const std::vector<std::string>& names,
            const std::function<std::string(const std::string&, Progress&)>& each, Console console) {
  // Adapts a plain function from a name to a message to what RunOverFiles takes, so a test states
  // only what happens to a file.
  std::vector<RunFile> files;
  for (const auto& name : names) files.push_back({.path = name});
  RunOptions options;
  // One worker takes the files in turn, so the tests can expect their reports in a fixed order.
  options.workers = 1;
  // The second argument is a factory: called, it returns the work that is then run on the files.
  // Both lambdas capture by reference, which holds because `each` outlives this call.
  return RunOverFiles(
      files, options,
      [&] {
        return FileWork([&](std::size_t, FileContext& context) {
          // A returned string becomes the file's message; an exception from `each` is not caught
          // here but passes on to RunOverFiles, which has to report it and go on with the next
          // file.
          return FileResult{.message = each(context.file().path, context.progress())};
        });
      },
      console, Still);
}

// Three files: one done, one with a wrong input, one that fails.
void RunThree(Outcome& run, bool terminal) {
  const auto each = [](const std::string& file, Progress& progress) -> std::string {
    // Stands before both throws, so the files that fail have reported progress too.
    progress.Update(0.5);
    if (file == "b.mov") throw InputError("not a media file");
    if (file == "c.mov") throw std::runtime_error("cannot write c.mov");
    return "tagged";
  };
  run.status = RunEach({"a.mov", "b.mov", "c.mov"}, each, Console{run.out, run.err, terminal});
}

TEST(RunOverFiles, reportsEachFileOnItsOwnLineThenTheSummaryAndReturnsTheWorstStatus) {
  Outcome run;
  RunThree(run, false);
  // The files end with 0, 2 and 1 in that order, so neither the first status nor the last decides:
  // a refused input outranks a failure.
  EXPECT_EQ(run.status, 2);
  // Only the success goes to standard output; the refusal, the failure and the summary go to
  // standard error. The summary can be compared word for word because the clock stands still,
  // which makes its time 0.00 s.
  EXPECT_EQ(run.out.str(), "a.mov: tagged\n");
  EXPECT_EQ(run.err.str(),
            "kxmpmeta: b.mov: not a media file\nkxmpmeta: c.mov: cannot write c.mov\n"
            "3 files: 1 tagged, 1 refused, 1 failed in 0.00 s\n");
}

TEST(RunOverFiles, drawsItsProgressOnATerminalOnlyAndClearsItBeforeEachReport) {
  Outcome run;
  RunThree(run, true);
  const std::string err = run.err.str();
  // With several files the line is drawn as soon as a file begins: no time passes on this clock,
  // so a wait of any length would leave these 0% lines out.
  EXPECT_THAT(err, HasSubstr("\r\033[K[1/3] a.mov 0%"));
  EXPECT_THAT(err, HasSubstr("\r\033[K[3/3] c.mov 0%"));
  // The carriage return and the erase sequence stand directly before the report, so no rest of a
  // longer progress line stays behind it.
  EXPECT_THAT(err, HasSubstr("\r\033[Kkxmpmeta: b.mov: not a media file\n"));
  Outcome plain;
  RunThree(plain, false);
  EXPECT_THAT(plain.err.str(), Not(HasSubstr("\r")));
}

TEST(RunOverFiles, escapesControlCharactersOfFileNamesAndMessagesButKeepsTheLinesOfAMessage) {
  // Holds three things a terminal must not get raw: an escape sequence, a line feed and a byte
  // that is no UTF-8.
  const std::string name = "a\033[31m\n\xff.mov";
  for (const bool fails : {false, true}) {
    SCOPED_TRACE(fails ? "a failure" : "a success");
    Outcome run;
    run.status = RunEach(
        {name},
        [&](const std::string& file, Progress&) -> std::string {
          if (fails) throw InputError("job problems:\n  " + file + ": \a");
          return "tagged copy written to " + file;
        },
        Console{run.out, run.err, true});
    const std::string shown = R"(a\u001b[31m\u000a\xff.mov)";
    if (fails) {
      EXPECT_EQ(run.err.str(), "kxmpmeta: " + shown + ": job problems:\n  " + shown + ": \\u0007\n");
      EXPECT_EQ(run.out.str(), "");
    } else {
      EXPECT_EQ(run.out.str(), shown + ": tagged copy written to " + shown + "\n");
      EXPECT_EQ(run.err.str(), "");
    }
  }
}

// The console is a terminal here, so the silence on standard error comes from there being one file
// and no time passing.
TEST(RunOverFiles, drawsNoProgressAndNoSummaryForOneQuickFile) {
  Outcome run;
  run.status = RunEach(
      {"a.mov"},
      [](const std::string&, Progress& progress) {
        progress.Update(0.5);
        return std::string("done");
      },
      Console{run.out, run.err, true});
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.out.str(), "a.mov: done\n");
  EXPECT_EQ(run.err.str(), "");
}

TEST(Progress, drawsOneFileOnceItHasTakenASecondThenAtMostEveryTenthOfASecondAndAlwaysItsEnd) {
  using std::chrono::milliseconds;
  const std::chrono::steady_clock::time_point start{};
  // The progress reads this variable through its clock, so assigning to it moves the time on.
  std::chrono::steady_clock::time_point now = start;
  std::ostringstream out, err;
  Progress progress(Console{out, err, true}, 1, [&] { return now; });
  progress.Begin(0, "a.mov");
  struct Step {
    milliseconds at;
    double fraction;
    const char* drawn;
  };
  // Times count from Begin, and the order matters because a step is measured from the last
  // drawing. 1099 ms is 99 ms after the drawing at 1000 and is left out, 1100 ms is drawn, and
  // 1110 ms is drawn only 10 ms later because its fraction is 1.0.
  const Step steps[] = {
      {milliseconds(999), 0.3, ""},
      {milliseconds(1000), 0.4, "\r\033[K[1/1] a.mov 40%"},
      {milliseconds(1099), 0.5, ""},
      {milliseconds(1100), 0.6, "\r\033[K[1/1] a.mov 60%"},
      {milliseconds(1110), 1.0, "\r\033[K[1/1] a.mov 100%"},
  };
  EXPECT_EQ(err.str(), "");
  for (const auto& step : steps) {
    now = start + step.at;
    // Emptied before the update, so the comparison sees what this step alone has drawn.
    err.str("");
    progress.Update(step.fraction);
    EXPECT_EQ(err.str(), step.drawn) << step.at.count() << " ms";
  }
}

TEST(ExitStatusTable, isTheTableTheReadmeCarries) {
  EXPECT_EQ(kxmpmeta::program::PartBetween(
                KXMPMETA_README, "<!-- exit statuses: generated by ExitStatusTableMarkdown(), checked by the tests -->",
                "<!-- end of exit statuses -->"),
            ExitStatusTableMarkdown())
      << "replace the README's table with the one above";
}

TEST(ExitStatusTable, isPrintedWithoutMarkdownAndWithinEightyColumns) {
  const std::string help = ExitStatusHelp();
  EXPECT_THAT(help, HasSubstr("\n  0              done: every file written, probed, tagged, stripped or shown;\n"));
  EXPECT_THAT(help, HasSubstr("(tag without --sidecars; strip of such a file that holds a\n                 packet)"));
  EXPECT_THAT(help, Not(HasSubstr("`")));
  std::istringstream lines(help);
  // The size is in bytes, so a character outside ASCII would count as more than one column.
  for (std::string line; std::getline(lines, line);) EXPECT_LE(line.size(), 80u) << line;
}

TEST(Wrapped, breaksAtSpacesWithinTheWidthAndIndentsTheLinesAfterTheFirstAsFarAsTheLead) {
  struct Case {
    const char* lead;
    const char* text;
    std::size_t width;
    const char* wrapped;
  };
  // The lead counts towards the width: five characters of "  1  " and seven of "one two" just fill
  // 12. A word longer than the width stays whole on its own line, runs of white space become one
  // space, and an empty text leaves the lead with its trailing space.
  const Case cases[] = {
      {"", "one two three", 80, "one two three"},
      {"", "one two three", 7, "one two\nthree"},
      {"", "one two three", 6, "one\ntwo\nthree"},
      {"  1  ", "one two three", 12, "  1  one two\n     three"},
      {"", "a unbreakable b", 5, "a\nunbreakable\nb"},
      {"", "  spaces   between\nlines ", 80, "spaces between lines"},
      {"- ", "", 80, "- "},
  };
  for (const auto& c : cases) EXPECT_EQ(Wrapped(c.lead, c.text, c.width), c.wrapped) << c.text << " in " << c.width;
}

}  // namespace
