// The one codec of how work ends: what is thrown sorted into an outcome, the
// outcome carried as bytes, and thrown again on the other side as the same
// kind of exception, also across a child process.
#include "base/outcome.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <new>
#include <stdexcept>
#include <string>
#include <typeinfo>

#include "base/child.hpp"
#include "base/errors.hpp"

namespace {

using namespace kxmpmeta::cli;

// What a piece of work does, the outcome it gives, and the exception its outcome is thrown again as.
struct Ending {
  const char* name;
  std::function<std::string()> work;
  OutcomeKind kind;
  std::string text;
  const std::type_info& thrownAgain;
};

const Ending kEndings[] = {
    {"a result", [] { return std::string("{\"job\": {}}"); }, OutcomeKind::kDone, "{\"job\": {}}", typeid(void)},
    {"an empty result", [] { return std::string(); }, OutcomeKind::kDone, "", typeid(void)},
    {"a refusal", []() -> std::string { throw InputError("not a media file"); }, OutcomeKind::kRefused,
     "not a media file", typeid(InputError)},
    {"a misuse", []() -> std::string { throw UsageError("no job file given"); }, OutcomeKind::kMisused,
     "no job file given", typeid(UsageError)},
    {"a file declined", []() -> std::string { throw Declined("cannot embed XMP in FLAC files"); },
     OutcomeKind::kDeclined, "cannot embed XMP in FLAC files", typeid(Declined)},
    {"memory running out", []() -> std::string { throw std::bad_alloc(); }, OutcomeKind::kOutOfMemory, "out of memory",
     typeid(std::bad_alloc)},
    {"a failure", []() -> std::string { throw std::runtime_error("cannot write x"); }, OutcomeKind::kFailed,
     "cannot write x", typeid(std::runtime_error)},
    {"a logic error", []() -> std::string { throw std::out_of_range("index 9"); }, OutcomeKind::kFailed, "index 9",
     typeid(std::runtime_error)},
    {"something that is no std::exception", []() -> std::string { throw 42; }, OutcomeKind::kFailed,
     "failed with an exception that is not a std::exception", typeid(std::runtime_error)},
};

// The type and message of what `call` throws; void and its result when it throws nothing.
struct Thrown {
  const std::type_info* type = &typeid(void);
  std::string message;
};
Thrown WhatThrows(const std::function<std::string()>& call) {
  try {
    return {&typeid(void), call()};
  } catch (const std::exception& e) {
    return {&typeid(e), e.what()};
  }
}

// A std::bad_alloc carries no message of ours.
std::string MessageThrownAgain(const Ending& e) {
  return e.kind == OutcomeKind::kOutOfMemory ? std::bad_alloc().what() : e.text;
}

TEST(Outcome, sortsWhatWorkThrowsIntoItsKindAndMessage) {
  for (const Ending& e : kEndings) {
    SCOPED_TRACE(e.name);
    const Outcome outcome = OutcomeOf(e.work);
    EXPECT_EQ(outcome.kind, e.kind);
    EXPECT_EQ(outcome.text, e.text);
  }
}

TEST(Outcome, crossesBytesAndIsThrownAgainAsTheSameKindWithTheSameMessage) {
  for (const Ending& e : kEndings) {
    SCOPED_TRACE(e.name);
    const std::optional<Outcome> parsed = ParseOutcome(Serialized(OutcomeOf(e.work)));
    ASSERT_TRUE(parsed.has_value());
    const Thrown thrown = WhatThrows([&] { return ResultOf(*parsed); });
    EXPECT_EQ(*thrown.type, e.thrownAgain);
    EXPECT_EQ(thrown.message, MessageThrownAgain(e));
  }
}

TEST(Outcome, crossesAChildProcessAndIsThrownAgainInTheParent) {
  for (const Ending& e : kEndings) {
    SCOPED_TRACE(e.name);
    const Thrown thrown = WhatThrows([&] { return RunToolkitInChild(e.work, "crashed", std::chrono::seconds(30)); });
    EXPECT_EQ(*thrown.type, e.thrownAgain);
    EXPECT_EQ(thrown.message, MessageThrownAgain(e));
  }
}

TEST(Outcome, bytesThatNameNoKindAreNoOutcome) {
  const std::string cases[] = {"", std::string(1, '\x06'), "D", "Rnot a media file", std::string(1, '\xff') + "x"};
  for (const std::string& bytes : cases) {
    SCOPED_TRACE(testing::PrintToString(bytes));
    EXPECT_FALSE(ParseOutcome(bytes).has_value());
  }
  for (const int code : {-1, 6, 68, 256}) EXPECT_FALSE(OutcomeKindOf(code).has_value()) << code;
}

TEST(Outcome, aDoneOutcomeIsNoExceptionToThrow) {
  EXPECT_THROW(ThrowOutcome({OutcomeKind::kDone, "data"}), std::logic_error);
}

}  // namespace
