/*
 * Answers false for every operation name, so CheckFault never throws.
 */
#include "platform/toolkit_faults.hpp"

namespace Kelmaran::Toolkit {

bool InjectedFault(const char*) noexcept { return false; }

}  // namespace Kelmaran::Toolkit
