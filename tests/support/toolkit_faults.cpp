/*
 * Decides which toolkit call fails, from one plan shared by the whole process. ToolkitFaults arms,
 * clears and queries the plan; InjectedFault counts the matching calls and returns true for the
 * one that reaches the target. The mutex guards the plan's fields, while the atomic flag lets
 * calls return without locking when no plan is armed.
 */
#include "support/toolkit_faults.hpp"

#include <atomic>
#include <cstring>
#include <mutex>

#include "platform/toolkit_faults.hpp"

namespace Kelmaran::Testing {

namespace {

struct Plan {
  std::mutex mutex;
  std::string operation;  // empty: any operation
  std::uint64_t target = 0;
  std::uint64_t seen = 0;
  bool fired = false;
};

Plan& ThePlan() {
  static Plan plan;
  return plan;
}

std::atomic<bool> armed{false};

}  // namespace

void ToolkitFaults::FailCall(std::uint64_t nth) { FailOperation(std::string(), nth); }

void ToolkitFaults::FailOperation(const std::string& operation, std::uint64_t nth) {
  Plan& plan = ThePlan();
  std::lock_guard<std::mutex> lock(plan.mutex);
  plan.operation = operation;
  plan.target = nth;
  plan.seen = 0;
  plan.fired = false;
  armed = true;
}

void ToolkitFaults::Reset() {
  Plan& plan = ThePlan();
  std::lock_guard<std::mutex> lock(plan.mutex);
  armed = false;
  plan.operation.clear();
  plan.target = 0;
  plan.seen = 0;
  plan.fired = false;
}

std::uint64_t ToolkitFaults::CallsSeen() {
  Plan& plan = ThePlan();
  std::lock_guard<std::mutex> lock(plan.mutex);
  return plan.seen;
}

bool ToolkitFaults::Fired() {
  Plan& plan = ThePlan();
  std::lock_guard<std::mutex> lock(plan.mutex);
  return plan.fired;
}

}  // namespace Kelmaran::Testing

namespace Kelmaran::Toolkit {

bool InjectedFault(const char* operation) noexcept {
  using Kelmaran::Testing::armed;
  if (!armed.load(std::memory_order_acquire)) return false;
  auto& plan = Kelmaran::Testing::ThePlan();
  std::lock_guard<std::mutex> lock(plan.mutex);
  // Calls of other operations leave the count alone, so nth refers to the named operation.
  if (!plan.operation.empty() && plan.operation != operation) return false;
  // Equality makes the fault happen once: with target 3, the third matching call fails and the
  // fourth passes. Target 0 never matches, as the first call already counts 1.
  if (++plan.seen != plan.target) return false;
  plan.fired = true;
  return true;
}

}  // namespace Kelmaran::Toolkit
