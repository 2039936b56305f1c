// The helper process kept for a run: requests served by one child in turn,
// a crash or an overrun failing that request alone, what the child printed
// kept per request, a child that ends itself or is killed replaced, and a
// copy in a forked process starting a child of its own. Also the fields that
// requests travel in.
#include "base/serving_child.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>
#include <string>
#include <vector>

#include "base/errors.hpp"
#include "base/messages.hpp"

namespace {

using namespace kxmpmeta::cli;
using ::testing::HasSubstr;

constexpr std::chrono::milliseconds kLimit{20'000};

// A child that answers each request by its word: its own process id, what it printed, an end of its own, a
// crash, a refusal or a hang.
ServingChild Helper() {
  return ServingChild([]() -> Serve {
    return [](const std::string& request) -> std::string {
      if (request == "pid") return std::to_string(::getpid());
      if (request == "print") {
        std::fputs("said on standard error\n", stderr);
        std::fputs("said on standard output\n", stdout);
        std::fflush(stdout);
        return std::to_string(::getpid());
      }
      if (request == "last") {
        EndAfterThisRequest();
        return std::to_string(::getpid());
      }
      if (request == "crash") {
        // A sanitizer's own handler would turn the signal into its report and an exit status.
        ::signal(SIGSEGV, SIG_DFL);
        ::raise(SIGSEGV);
      }
      if (request == "refuse") throw InputError("not a media file");
      if (request == "hang")
        for (;;) ::pause();
      return "echo " + request;
    };
  });
}

std::string Answer(ServingChild& child, const std::string& request, std::chrono::milliseconds limit = kLimit) {
  ChildReport report = child.Ask(request, limit);
  if (!report.outcome) throw std::runtime_error("no answer: " + report.ended);
  return ResultOf(std::move(*report.outcome));
}

TEST(ServingChild, servesEveryRequestInOneChildThatIsNotThisProcess) {
  ServingChild child = Helper();
  const std::string first = Answer(child, "pid");
  EXPECT_NE(first, std::to_string(::getpid()));
  for (int i = 0; i < 20; ++i) EXPECT_EQ(Answer(child, "pid"), first);
  const std::string bytes("a\0b\xff", 4);
  EXPECT_EQ(Answer(child, bytes), "echo " + bytes);
}

TEST(ServingChild, answersWhatTheWorkThrewAsItsOutcomeAndServesOn) {
  ServingChild child = Helper();
  const std::string before = Answer(child, "pid");
  ChildReport refused = child.Ask("refuse", kLimit);
  ASSERT_TRUE(refused.outcome.has_value());
  EXPECT_EQ(refused.outcome->kind, OutcomeKind::kRefused);
  EXPECT_EQ(refused.outcome->text, "not a media file");
  EXPECT_EQ(Answer(child, "pid"), before);
}

// How a child ends without an answer, and what the report says of it; each time the next request has a new
// child.
struct Ending {
  const char* request;
  std::chrono::milliseconds limit;
  bool overran;
  const char* ended;
};

const Ending kEndings[] = {
    {"crash", kLimit, false, "signal 11"},
    {"hang", std::chrono::milliseconds(1000), true, "time limit of 1 s exceeded"},
};

TEST(ServingChild, failsARequestWhoseChildCrashesOrOverrunsAndServesTheNextInANewChild) {
  for (const Ending& e : kEndings) {
    SCOPED_TRACE(e.request);
    ServingChild child = Helper();
    const std::string before = Answer(child, "pid");
    const ChildReport report = child.Ask(e.request, e.limit);
    EXPECT_FALSE(report.outcome.has_value());
    EXPECT_EQ(report.overran, e.overran);
    EXPECT_EQ(report.ended, e.ended);
    // The old child is gone, reaped: no such process is left.
    EXPECT_NE(::kill(std::stoi(before), 0), 0);
    const std::string after = Answer(child, "pid");
    EXPECT_NE(after, before);
  }
}

TEST(ServingChild, keepsWhatTheChildPrintedForTheRequestThatPrintedIt) {
  ServingChild child = Helper();
  const ChildReport printing = child.Ask("print", kLimit);
  EXPECT_THAT(printing.printed, HasSubstr("said on standard error\n"));
  EXPECT_THAT(printing.printed, HasSubstr("said on standard output\n"));
  EXPECT_EQ(child.Ask("pid", kLimit).printed, "");
  EXPECT_EQ(child.Ask("print", kLimit).printed.size(), printing.printed.size());
}

TEST(ServingChild, givesWhatTheChildPrintedAsItStartedWithItsFirstAnswer) {
  ServingChild child([]() -> Serve {
    std::fputs("a library said why it could not load\n", stderr);
    return [](const std::string&) -> std::string { ::abort(); };
  });
  const ChildReport report = child.Ask("anything", kLimit);
  EXPECT_FALSE(report.outcome.has_value());
  EXPECT_EQ(report.printed, "a library said why it could not load\n");
}

TEST(ServingChild, startsANewChildAfterOneThatEndedItselfWithoutFailingARequest) {
  ServingChild child = Helper();
  const std::string last = Answer(child, "last");
  const std::string next = Answer(child, "pid");
  EXPECT_NE(next, last);
  EXPECT_NE(::kill(std::stoi(last), 0), 0);
  EXPECT_EQ(Answer(child, "pid"), next);
}

TEST(ServingChild, replacesAChildKilledBetweenRequests) {
  ServingChild child = Helper();
  const pid_t killed = std::stoi(Answer(child, "pid"));
  ASSERT_EQ(::kill(killed, SIGKILL), 0);
  // Gone for certain before the next request: it is this process's child, so it stays a zombie until reaped.
  siginfo_t info{};
  ASSERT_EQ(::waitid(P_PID, static_cast<id_t>(killed), &info, WEXITED | WNOWAIT), 0);
  EXPECT_NE(Answer(child, "pid"), std::to_string(killed));
}

TEST(ServingChild, startedInOneProcessIsNeverSharedWithAProcessForkedFromIt) {
  ServingChild child = Helper();
  const std::string parents = Answer(child, "pid");
  int pipe[2];
  ASSERT_EQ(::pipe(pipe), 0);
  const pid_t forked = ::fork();
  if (forked == 0) {
    // The copy of the object in the forked process: its own child, not the parent's.
    std::string own;
    try {
      own = Answer(child, "pid");
    } catch (...) {
    }
    const std::string said = own + (own != parents && !own.empty() ? " own" : " shared");
    (void)!::write(pipe[1], said.data(), said.size());
    ::_exit(0);
  }
  ::close(pipe[1]);
  char said[64] = {};
  const ssize_t n = ::read(pipe[0], said, sizeof said - 1);
  ::close(pipe[0]);
  ::waitpid(forked, nullptr, 0);
  ASSERT_GT(n, 0);
  EXPECT_THAT(std::string(said), HasSubstr(" own"));
  EXPECT_EQ(Answer(child, "pid"), parents);
}

TEST(ServingChild, answersEveryRequestWithTheFailureOfItsStart) {
  ServingChild child([]() -> Serve { throw std::runtime_error("cannot load the probe module"); });
  for (int i = 0; i < 2; ++i) {
    const ChildReport report = child.Ask("pid", kLimit);
    ASSERT_TRUE(report.outcome.has_value());
    EXPECT_EQ(report.outcome->kind, OutcomeKind::kFailed);
    EXPECT_EQ(report.outcome->text, "cannot load the probe module");
  }
}

TEST(FieldMessages, giveBackEveryFieldInOrderWhateverItHolds) {
  const std::vector<std::string> list = {"", "a:b", std::string("\0\n9:", 4)};
  FieldWriter writer;
  writer.Add("").Add(std::string("\xff\0x", 3)).Add(std::uint64_t{18446744073709551615u}).Add(list).Add("last");
  const std::string bytes = writer.Take();
  FieldReader reader(bytes);
  EXPECT_EQ(reader.Next(), "");
  EXPECT_EQ(reader.Next(), std::string("\xff\0x", 3));
  EXPECT_EQ(reader.NextNumber(), std::uint64_t{18446744073709551615u});
  EXPECT_EQ(reader.NextList(), list);
  EXPECT_EQ(reader.Next(), "last");
}

TEST(FieldMessages, refuseMessagesThatHoldNoSuchField) {
  struct Damaged {
    const char* bytes;
    const char* read;  // what is read: a field, a number or a list
  };
  const Damaged kDamaged[] = {
      {"", "field"},
      {"5:abc", "field"},
      {"x:abc", "field"},
      {":abc", "field"},
      {"3abc", "field"},
      {"1:x", "number"},
      {"0:", "number"},
      {"99999999:0:", "list"},
      {"2:10:1:a", "list"},
      {"-1:a", "field"},
      {"123456789012345678901:", "field"},
  };
  for (const Damaged& d : kDamaged) {
    SCOPED_TRACE(d.bytes);
    FieldReader reader(d.bytes);
    const std::string read = d.read;
    EXPECT_THROW(read == "field"    ? (void)reader.Next()
                 : read == "number" ? (void)reader.NextNumber()
                                    : (void)reader.NextList(),
                 std::runtime_error);
  }
}

}  // namespace
