// Text of the help, broken into lines that fit a terminal.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace kxmpmeta::cli {

/// `lead` then the words of `text`, broken at spaces into lines of at most `width` characters (a longer word
/// stands on a line of its own); the lines after the first are indented as far as `lead` is long.
std::string Wrapped(std::string_view lead, std::string_view text, std::size_t width = 80);

}  // namespace kxmpmeta::cli
