#include "job/suggest.hpp"

#include <algorithm>
#include <cctype>
#include <limits>
#include <vector>

namespace kxmpmeta::cli::job {

namespace {

// Longer words are not looked at: no name is that long, and the distance
// takes time in proportion to the word's length.
constexpr std::size_t kLongestWord = 64;

char Lower(char c) { return static_cast<char>(std::tolower(static_cast<unsigned char>(c))); }

// Edit distance, blind to letter case, so "Title" and "titel" both find "title".
std::size_t Distance(std::string_view x, std::string_view y) {
  std::vector<std::size_t> row(y.size() + 1);
  for (std::size_t j = 0; j <= y.size(); ++j) row[j] = j;
  for (std::size_t i = 1; i <= x.size(); ++i) {
    std::size_t diagonal = row[0];
    row[0] = i;
    for (std::size_t j = 1; j <= y.size(); ++j) {
      const std::size_t above = row[j];
      row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + (Lower(x[i - 1]) == Lower(y[j - 1]) ? 0 : 1)});
      diagonal = above;
    }
  }
  return row[y.size()];
}

}  // namespace

// Fewest edits, less the length of a shared beginning, so "25fps" finds
// "25Timecode" rather than the equally distant "Unknown".
std::string Closest(std::string_view word, std::span<const std::string_view> names) {
  if (word.size() > kLongestWord) return "";
  std::string_view best;
  long bestScore = std::numeric_limits<long>::max();
  for (std::string_view name : names) {
    std::size_t shared = 0;
    while (shared < word.size() && shared < name.size() && Lower(word[shared]) == Lower(name[shared])) ++shared;
    const long score = static_cast<long>(Distance(word, name)) - static_cast<long>(shared);
    if (score < bestScore) bestScore = score, best = name;
  }
  return std::string(best);
}

// Half the letters, so "tga" still finds "tag" (a swap counts as two edits) while "job" finds no "probe".
std::string CloseMatch(std::string_view word, std::span<const std::string_view> names) {
  std::string best = Closest(word, names);
  if (best.empty() || Distance(word, best) > (std::min(word.size(), best.size()) + 1) / 2) return "";
  return best;
}

}  // namespace kxmpmeta::cli::job
