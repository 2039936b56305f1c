// Did-you-mean for unknown keys and format names.
#pragma once

#include <span>
#include <string>
#include <string_view>

namespace kxmpmeta::cli::job {

/// The name among `names` nearest to `word`, or empty when `word` is too long to be a misspelling of any.
std::string Closest(std::string_view word, std::span<const std::string_view> names);

/// The nearest name, as Closest finds it, when it is plainly what `word` misspells: when at most half
/// the letters of the shorter of the two (rounded up) need an edit. Otherwise empty.
std::string CloseMatch(std::string_view word, std::span<const std::string_view> names);

}  // namespace kxmpmeta::cli::job
