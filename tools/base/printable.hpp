// Text from files, jobs and the system made safe to print on a terminal:
// control characters and bytes that are no UTF-8 written as escapes.
#pragma once

#include <string>
#include <string_view>

namespace kxmpmeta::cli {

/// `text` with its control characters (C0, DEL, C1) written as JSON escapes ("\\u001b") and bytes that
/// are no UTF-8 as "\\x9b".
std::string Printable(std::string_view text);

/// `text` made Printable between the characters of `kept`, which stay as they are.
std::string PrintableKeeping(std::string_view text, std::string_view kept);

/// `text` made Printable line by line, its line feeds kept: a message of several lines stays one.
inline std::string PrintableLines(std::string_view text) { return PrintableKeeping(text, "\n"); }

/// Whether `text` is well-formed UTF-8.
bool IsUtf8(std::string_view text);

/// `text` with each backslash doubled and each byte that is no UTF-8 written "\xhh" (two lower-case hex
/// digits): any bytes, named exactly in UTF-8 text, from which printf's %b gives them back.
std::string BytesEscaped(std::string_view text);

/// `text` with control characters, quotes and backslashes written as JSON escapes.
std::string Escaped(std::string_view text);

/// `text` escaped, between double quotes.
std::string Quoted(std::string_view text);

}  // namespace kxmpmeta::cli
