// Steers the toolkit's fault hook from tests: the chosen call throws XMP_Error.
#pragma once

#include <cstdint>
#include <string>

namespace Kelmaran::Testing {

/// Makes toolkit calls fail on demand; every call counts while a plan is armed.
class ToolkitFaults {
 public:
  /// The `nth` call (from 1) of any operation from now on fails; 0 fails none.
  static void FailCall(std::uint64_t nth);
  /// The `nth` call (from 1) of `operation` (e.g. "SetProperty") from now on fails.
  static void FailOperation(const std::string& operation, std::uint64_t nth);
  /// Forgets the plan and the counts; nothing fails.
  static void Reset();
  /// Calls seen since the last Reset or plan.
  static std::uint64_t CallsSeen();
  /// Whether the planned failure has happened.
  static bool Fired();
};

/// Arms a plan for one scope and resets on the way out.
class ScopedToolkitFault {
 public:
  explicit ScopedToolkitFault(const std::string& operation, std::uint64_t nth) {
    ToolkitFaults::FailOperation(operation, nth);
  }
  explicit ScopedToolkitFault(std::uint64_t nth) { ToolkitFaults::FailCall(nth); }
  ~ScopedToolkitFault() { ToolkitFaults::Reset(); }
  ScopedToolkitFault(const ScopedToolkitFault&) = delete;
  ScopedToolkitFault& operator=(const ScopedToolkitFault&) = delete;
};

}  // namespace Kelmaran::Testing
