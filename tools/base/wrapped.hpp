// Text for people: the help broken into lines that fit a terminal, and names
// listed in a sentence.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace kxmpmeta::cli {

/// `lead` then the words of `text`, broken at spaces into lines of at most `width` characters (a longer word
/// stands on a line of its own); the lines after the first are indented as far as `lead` is long.
std::string Wrapped(std::string_view lead, std::string_view text, std::size_t width = 80);

/// `names` as a sentence lists them: "a", "a and b", "a, b and c".
std::string Listed(const std::vector<std::string>& names);

}  // namespace kxmpmeta::cli
