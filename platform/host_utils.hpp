// The host's text and temporary-path utilities, as the component uses them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "kxmpmeta/host.hpp"

namespace Kelmaran {

/// The host's string of 16-bit units.
using UTF16String = std::u16string;
/// The host's string of 8-bit units holding UTF-8.
using UTF8String = std::string;

namespace StringUtils {

/// Writes the UTF-8 form of the `length` units at `in` at `out` (an unpaired surrogate becomes U+FFFD), which has
/// room for UTF8Length bytes (three a unit always suffice); returns the end. No terminator is written.
char* EncodeUTF8(const char16_t* in, std::size_t length, char* out);

/// Number of bytes of the UTF-8 form of the `length` units at `in`.
std::size_t UTF8Length(const char16_t* in, std::size_t length);

/// Decodes zero-terminated UTF-8 into UTF-16; ASCII keeps its codes and each
/// invalid byte becomes one U+FFFD, so the result never has more units than
/// the text has bytes.
UTF16String KAsciiToUTF16(const char* text);

/// Decodes `length` bytes of UTF-8 into `out` (as KAsciiToUTF16); the hosts' decoder.
using Host::DecodeUTF8;

/// Number of units before the terminator.
std::size_t TextLength(const char16_t* text);

/// Non-zero when the texts are equal; flag 1 compares ASCII letters case-blind.
std::uint8_t KWIsEqual(const char16_t* a, const char16_t* b, std::uint8_t flag);

}  // namespace StringUtils

namespace PathUtilities {

/// TMPDIR when set, else /tmp; throws unless it is an existing, writable directory.
UTF16String ZelGetTempFolder();

/// Replaces `prefix` by a unique path in `folder` starting with it; creates no file; throws on failure.
void ZelGetTempFileName(const UTF16String& folder, UTF16String& prefix);

}  // namespace PathUtilities

}  // namespace Kelmaran
