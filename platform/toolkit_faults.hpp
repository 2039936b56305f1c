// The seam through which tests make a chosen toolkit call fail.
#pragma once

namespace Kelmaran::Toolkit {

/// Called by the adapter before every toolkit operation that can fail. The
/// shipped library links a version that does nothing; the tests link one
/// that returns true for the call they chose, and the adapter then throws.
bool InjectedFault(const char* operation) noexcept;

}  // namespace Kelmaran::Toolkit
