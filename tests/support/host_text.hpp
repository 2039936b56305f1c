// The host's text functions that tests and tools convert with and the
// component itself does not call.
#pragma once

#include <cstdint>

#include "platform/host_utils.hpp"

namespace Kelmaran::StringUtils {

/// Replaces `out` by the UTF-8 form of `in`; an unpaired surrogate becomes U+FFFD. Returns 0.
std::uint32_t KUTF16ToUTF8(const UTF16String& in, UTF8String& out);

/// Copies `count` units from `source`, or with count 0 the whole text and its terminator.
char16_t* KWCopy(char16_t* destination, const char16_t* source, std::uint32_t count);

/// Number of units before the terminator.
std::uint32_t KWLen(const char16_t* text);

}  // namespace Kelmaran::StringUtils
