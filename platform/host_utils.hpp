// The host's text and temporary-path utilities, as the component uses them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace Kelmaran {

/// The host's string of 16-bit units.
using UTF16String = std::u16string;
/// The host's string of 8-bit units holding UTF-8.
using UTF8String = std::string;

namespace StringUtils {

/// Replaces `out` by the UTF-8 form of `in`; an unpaired surrogate becomes U+FFFD. Returns 0.
std::uint32_t KUTF16ToUTF8(const UTF16String& in, UTF8String& out);

/// Writes the UTF-8 form of the `length` units at `in` (as KUTF16ToUTF8) at `out`, which has
/// room for UTF8Length bytes (three a unit always suffice); returns the end. No terminator is written.
char* EncodeUTF8(const char16_t* in, std::size_t length, char* out);

/// Number of bytes of the UTF-8 form of the `length` units at `in`.
std::size_t UTF8Length(const char16_t* in, std::size_t length);

/// Decodes zero-terminated UTF-8 into UTF-16; ASCII keeps its codes and each
/// invalid byte becomes one U+FFFD, so the result never has more units than
/// the text has bytes.
UTF16String KAsciiToUTF16(const char* text);

/// Decodes `length` bytes of UTF-8 into `out` (as KAsciiToUTF16); returns the
/// number of units written, at most `length`. No terminator is written.
std::size_t DecodeUTF8(const char* text, std::size_t length, char16_t* out);

/// Copies `count` units from `source`, or with count 0 the whole text and its terminator.
char16_t* KWCopy(char16_t* destination, const char16_t* source, std::uint32_t count);

/// Number of units before the terminator.
std::uint32_t KWLen(const char16_t* text);

/// Number of units before the terminator, not cut to 32 bits.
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
