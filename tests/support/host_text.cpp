/*
 * Converts, copies and measures UTF-16 text for the tests, with the length and encoding work left
 * to shared helpers.
 */
#include "support/host_text.hpp"

#include <string>

namespace Kelmaran::StringUtils {

std::uint32_t KUTF16ToUTF8(const UTF16String& in, UTF8String& out) {
  // Sizing comes first because EncodeUTF8 receives the output pointer without its capacity.
  out.resize(UTF8Length(in.data(), in.size()));
  EncodeUTF8(in.data(), in.size(), out.data());
  return 0;
}

char16_t* KWCopy(char16_t* destination, const char16_t* source, std::uint32_t count) {
  if (count == 0) {
    std::size_t i = 0;
    // The test runs after the copy, so the terminator is copied too.
    do {
      destination[i] = source[i];
    } while (source[i++] != 0);
  } else {
    std::char_traits<char16_t>::copy(destination, source, count);
  }
  return destination;
}

std::uint32_t KWLen(const char16_t* text) { return static_cast<std::uint32_t>(TextLength(text)); }

}  // namespace Kelmaran::StringUtils
