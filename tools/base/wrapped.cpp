/*
 * Builds text for people as plain strings; widths count bytes, so a multi-byte UTF-8 character
 * uses up more than one.
 */
#include "base/wrapped.hpp"

#include <sstream>

namespace kxmpmeta::cli {

std::string Wrapped(std::string_view lead, std::string_view text, std::size_t width) {
  const std::string indent(lead.size(), ' ');
  std::string out, line(lead);
  std::istringstream words{std::string(text)};
  for (std::string word; words >> word;) {
    // A line no longer than the indent has no word yet, so an overlong word leaves no blank line
    // before it.
    if (line.size() > indent.size() && line.size() + 1 + word.size() > width) {
      out += line + '\n';
      line = indent;
    }
    line += (line.size() > indent.size() ? " " : "") + word;
  }
  return out + line;
}

std::string Listed(const std::vector<std::string>& names) {
  std::string text;
  for (std::size_t i = 0; i < names.size(); ++i)
    text += (i == 0 ? "" : i + 1 == names.size() ? " and " : ", ") + names[i];
  return text;
}

}  // namespace kxmpmeta::cli
