// A full encode with each of its toolkit calls failing in turn.
#include <gtest/gtest.h>

#include <iostream>

#include "platform/xmp_toolkit.hpp"
#include "robustness/sweep.hpp"
#include "support/toolkit_faults.hpp"

using namespace Kelmaran;
using namespace Kelmaran::Robustness;
using Kelmaran::Testing::ToolkitFaults;

namespace {

class ToolkitCalls final : public FaultSource {
 public:
  void Arm(std::uint64_t nth) override { ToolkitFaults::FailCall(nth); }
  void Disarm() override { ToolkitFaults::Reset(); }
  std::uint64_t Seen() const override { return ToolkitFaults::CallsSeen(); }
  bool Fired() const override { return ToolkitFaults::Fired(); }

  // Initialize, the commit and the getters let the toolkit's error through;
  // BeginMetadata and SetMetadata answer with their codes.
  testing::AssertionResult Documented(Operation operation, const Outcome& outcome) const override {
    const bool passedThrough = outcome.thrown == Outcome::Thrown::XmpError && outcome.xmpErrorId == kInjectedFaultId;
    const bool answered = outcome.thrown == Outcome::Thrown::Nothing;
    switch (operation) {
      case Operation::Initialize:
      case Operation::CommitCustomMetadata:
      case Operation::GetPacket:
        if (passedThrough) return testing::AssertionSuccess();
        break;
      case Operation::BeginMetadata:
        if (answered && outcome.result == kMetaErrDocumentCreate) return testing::AssertionSuccess();
        break;
      case Operation::SetMetadata:
        if (answered && outcome.result == kMetaErrException) return testing::AssertionSuccess();
        break;
      case Operation::AddCustomMetadata:
      case Operation::Terminate:
        return testing::AssertionFailure() << "an operation that makes no toolkit call met a toolkit failure";
    }
    return testing::AssertionFailure() << "answer 0x" << std::hex << outcome.result << ", exception '" << outcome.what
                                       << "' (id " << std::dec << outcome.xmpErrorId << ")";
  }
};

TEST(ToolkitFaultSweep, countsTheToolkitCallsOfEveryWritingStep) {
  ToolkitCalls source;
  Sweep sweep(source);
  const std::uint64_t points = sweep.CountPoints();
  std::cout << "[ sweep    ] a full encode makes " << points << " toolkit calls\n";
  // Every step that writes or serialises goes through the toolkit, so the
  // sweep reaches into each of them; the factory, the queue and Terminate
  // make no failing toolkit call.
  const auto& perStep = sweep.PointsPerStep();
  ASSERT_EQ(perStep.size(), sweep.steps().size() + 1);
  EXPECT_EQ(perStep[0], 0u) << "the factory";
  for (std::size_t i = 0; i < sweep.steps().size(); ++i) {
    const Step& step = sweep.steps()[i];
    const bool writes = step.expected == kMetaOK && step.label != "SetMetadata 1038" &&
                        step.operation != Operation::AddCustomMetadata && step.operation != Operation::Terminate;
    if (writes) {
      EXPECT_GT(perStep[i + 1], 0u) << step.label;
    } else {
      EXPECT_EQ(perStep[i + 1], 0u) << step.label;
    }
  }
}

TEST(ToolkitFaultSweep, everyFailingCallGivesItsDocumentedAnswerAndLeavesTheObjectWhole) {
  ToolkitCalls source;
  Sweep sweep(source);
  const std::uint64_t points = sweep.CountPoints();
  ASSERT_GT(points, 0u);
  for (std::uint64_t k : ShardPoints(points, 0, 1)) {
    sweep.FailAt(k);
    if (HasFailure()) break;  // one point's report is enough to read
  }
}

}  // namespace
