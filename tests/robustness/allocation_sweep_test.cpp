// A full encode with each allocation made inside its interface calls
// failing in turn: the component's own and the toolkit's, which allocates
// through the same operator new. This binary replaces the global operator
// new and delete; nothing else links this file.
#include <gtest/gtest.h>

#include <cstdlib>
#include <iostream>
#include <new>

#include "robustness/sweep.hpp"

using namespace Kelmaran;
using namespace Kelmaran::Robustness;

namespace {

// The sweep runs on one thread; only that thread's calls into the
// component are counted, and only while armed.
thread_local bool counting = false;
bool armed = false;
std::uint64_t target = 0;
std::uint64_t seen = 0;
bool fired = false;

// True when this allocation is the one to fail.
bool FailThisOne() {
  if (!counting || !armed) return false;
  if (++seen != target) return false;
  fired = true;
  return true;
}

void* Allocate(std::size_t size) {
  if (FailThisOne()) throw std::bad_alloc();
  if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
  throw std::bad_alloc();
}

void* AllocateNoThrow(std::size_t size) noexcept {
  if (FailThisOne()) return nullptr;
  return std::malloc(size == 0 ? 1 : size);
}

}  // namespace

void* operator new(std::size_t size) { return Allocate(size); }
void* operator new[](std::size_t size) { return Allocate(size); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept { return AllocateNoThrow(size); }
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept { return AllocateNoThrow(size); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { std::free(p); }

namespace {

class Allocations final : public FaultSource {
 public:
  void Arm(std::uint64_t nth) override {
    target = nth;
    seen = 0;
    fired = false;
    armed = true;
  }
  void Disarm() override { armed = false; }
  std::uint64_t Seen() const override { return seen; }
  bool Fired() const override { return fired; }
  void Enter() override { counting = true; }
  void Leave() override { counting = false; }

  // The toolkit makes a property's node before it stores the value, so
  // memory that runs out in between leaves the node there, empty.
  bool LeavesEmptyNodes() const override { return true; }

  // Exhausted memory passes out of Initialize, AddCustomMetadata, the commit
  // and the getters; inside the toolkit it arrives as the toolkit's error.
  // BeginMetadata and SetMetadata answer with their codes.
  testing::AssertionResult Documented(Operation operation, const Outcome& outcome) const override {
    const bool passedThrough =
        outcome.thrown == Outcome::Thrown::BadAlloc || outcome.thrown == Outcome::Thrown::XmpError;
    const bool answered = outcome.thrown == Outcome::Thrown::Nothing;
    switch (operation) {
      case Operation::Initialize:
      case Operation::AddCustomMetadata:
      case Operation::CommitCustomMetadata:
      case Operation::GetPacket:
        if (passedThrough) return testing::AssertionSuccess();
        break;
      case Operation::BeginMetadata:
        if (answered && (outcome.result == kMetaErrTempPath || outcome.result == kMetaErrDocumentCreate))
          return testing::AssertionSuccess();
        break;
      case Operation::SetMetadata:
        if (answered && outcome.result == kMetaErrException) return testing::AssertionSuccess();
        break;
      case Operation::Terminate:
        return testing::AssertionFailure() << "Terminate needs no memory and cannot fail";
    }
    return testing::AssertionFailure() << "answer 0x" << std::hex << outcome.result << ", exception '" << outcome.what
                                       << "'";
  }
};

constexpr unsigned kShards = 8;

TEST(AllocationSweep, countsTheAllocationsOfAFullEncode) {
  Allocations source;
  Sweep sweep(source);
  const std::uint64_t points = sweep.CountPoints();
  std::cout << "[ sweep    ] a full encode makes " << points << " allocations inside its calls\n";
  const auto& perStep = sweep.PointsPerStep();
  ASSERT_EQ(perStep.size(), sweep.steps().size() + 1);
  EXPECT_GT(perStep[0], 0u) << "the factory allocates the object";
  for (std::size_t i = 0; i < sweep.steps().size(); ++i) {
    if (sweep.steps()[i].operation == Operation::Terminate) {
      EXPECT_EQ(perStep[i + 1], 0u);
    }
  }
}

class AllocationShard : public testing::TestWithParam<unsigned> {};

TEST_P(AllocationShard, everyFailingAllocationGivesItsDocumentedAnswerAndLeavesTheObjectWhole) {
  Allocations source;
  Sweep sweep(source);
  const std::uint64_t points = sweep.CountPoints();
  ASSERT_GT(points, 0u);
  for (std::uint64_t k : ShardPoints(points, GetParam(), kShards)) {
    sweep.FailAt(k);
    if (HasFailure()) break;  // one point's report is enough to read
  }
}

INSTANTIATE_TEST_SUITE_P(Sweep, AllocationShard, testing::Range(0u, kShards));

}  // namespace
