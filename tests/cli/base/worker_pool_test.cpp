// The worker processes of a run over many files: requests handed to the
// workers that are free, answers coming back with their tags and outcomes,
// and a worker that dies replaced while its request fails.
#include "base/worker_pool.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <map>
#include <set>
#include <stdexcept>
#include <string>

#include "base/errors.hpp"

namespace {

using namespace kxmpmeta::cli;
using ::testing::HasSubstr;

// A worker that answers each request with it and the worker's process id; "refuse" and "fail" throw, "die"
// ends the worker without an answer.
Serve Echo() {
  return [](const std::string& request) -> std::string {
    if (request == "refuse") throw InputError("refused: " + request);
    if (request == "fail") throw std::runtime_error("failed: " + request);
    if (request == "die") ::raise(SIGKILL);
    return request + " " + std::to_string(::getpid());
  };
}

TEST(WorkerPool, answersEveryRequestOnceWithItsTagFromTheWorkersThatWereFree) {
  WorkerPool pool(3, [] { return Echo(); });
  std::set<std::string> workers;
  std::map<std::size_t, std::string> answers;
  // Three at once: each goes to another worker, none of which is this process.
  for (std::size_t tag = 0; tag < 3; ++tag) pool.Send(tag, "request " + std::to_string(tag));
  EXPECT_FALSE(pool.HasIdle());
  EXPECT_EQ(pool.Busy(), 3u);
  for (int i = 0; i < 3; ++i) {
    auto [tag, outcome] = pool.Receive();
    ASSERT_EQ(outcome.kind, OutcomeKind::kDone) << outcome.text;
    EXPECT_TRUE(answers.emplace(tag, outcome.text).second) << "tag " << tag << " answered twice";
    workers.insert(outcome.text.substr(outcome.text.rfind(' ') + 1));
  }
  EXPECT_EQ(workers.size(), 3u);
  EXPECT_EQ(workers.count(std::to_string(::getpid())), 0u);
  for (const auto& [tag, answer] : answers)
    EXPECT_THAT(answer, ::testing::StartsWith("request " + std::to_string(tag)));
  EXPECT_TRUE(pool.HasIdle());
  EXPECT_EQ(pool.Busy(), 0u);
}

TEST(WorkerPool, bringsBackWhatAWorkerThrowsAsItsOutcome) {
  WorkerPool pool(1, [] { return Echo(); });
  const struct {
    const char* request;
    OutcomeKind kind;
    const char* text;
  } cases[] = {{"refuse", OutcomeKind::kRefused, "refused: refuse"}, {"fail", OutcomeKind::kFailed, "failed: fail"}};
  for (const auto& c : cases) {
    pool.Send(7, c.request);
    auto [tag, outcome] = pool.Receive();
    EXPECT_EQ(tag, 7u);
    EXPECT_EQ(outcome.kind, c.kind) << c.request;
    EXPECT_EQ(outcome.text, c.text);
  }
}

TEST(WorkerPool, failsTheRequestOfAWorkerThatDiesAndServesTheNextWithANewOne) {
  WorkerPool pool(1, [] { return Echo(); });
  pool.Send(0, "before");
  const std::string first = pool.Receive().second.text;
  pool.Send(1, "die");
  auto [tag, died] = pool.Receive();
  EXPECT_EQ(tag, 1u);
  EXPECT_EQ(died.kind, OutcomeKind::kFailed);
  EXPECT_THAT(died.text, HasSubstr("the worker process ended without an answer (signal 9)"));
  pool.Send(2, "after");
  const Outcome after = pool.Receive().second;
  ASSERT_EQ(after.kind, OutcomeKind::kDone) << after.text;
  EXPECT_NE(after.text.substr(after.text.rfind(' ')), first.substr(first.rfind(' '))) << "the dead worker answered";
}

TEST(WorkerPool, givesEveryRequestTheFailureOfAWorkerThatCouldNotStart) {
  WorkerPool pool(2, []() -> Serve { throw std::runtime_error("cannot load the library"); });
  for (std::size_t tag = 0; tag < 2; ++tag) pool.Send(tag, "anything");
  for (int i = 0; i < 2; ++i) {
    const Outcome outcome = pool.Receive().second;
    EXPECT_EQ(outcome.kind, OutcomeKind::kFailed);
    EXPECT_EQ(outcome.text, "cannot load the library");
  }
}

TEST(WorkerPool, refusesASecondPoolInOneProcessAndACountOutsideItsRange) {
  EXPECT_THROW(WorkerPool(0, [] { return Echo(); }), std::invalid_argument);
  EXPECT_THROW(WorkerPool(kMaxWorkers + 1, [] { return Echo(); }), std::invalid_argument);
  WorkerPool pool(1, [] { return Echo(); });
  EXPECT_THROW(WorkerPool(1, [] { return Echo(); }), std::logic_error);
}

}  // namespace
