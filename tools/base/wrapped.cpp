#include "base/wrapped.hpp"

#include <sstream>

namespace kxmpmeta::cli {

std::string Wrapped(std::string_view lead, std::string_view text, std::size_t width) {
  const std::string indent(lead.size(), ' ');
  std::string out, line(lead);
  std::istringstream words{std::string(text)};
  for (std::string word; words >> word;) {
    if (line.size() > indent.size() && line.size() + 1 + word.size() > width) {
      out += line + '\n';
      line = indent;
    }
    line += (line.size() > indent.size() ? " " : "") + word;
  }
  return out + line;
}

}  // namespace kxmpmeta::cli
