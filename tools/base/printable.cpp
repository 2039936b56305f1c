/*
 * Walks text one UTF-8 sequence at a time, copying or escaping each. SequenceLength alone decides
 * what is well formed; Escape and BytesEscaped write a byte it rejects as an escape and go on,
 * while IsUtf8 stops there. Printable and Escaped are Escape without and with the treatment of
 * quotes and backslashes.
 */
#include "base/printable.hpp"

#include <cstdio>

namespace kxmpmeta::cli {

namespace {

// Plain char may be signed, and bytes from 0x80 up would then be negative and fail the range
// checks.
unsigned Byte(std::string_view text, std::size_t i) { return static_cast<unsigned char>(text[i]); }

// Length of the well-formed UTF-8 sequence at `i`, or 0 when there is none.
std::size_t SequenceLength(std::string_view text, std::size_t i) {
  const unsigned lead = Byte(text, i);
  if (lead < 0x80) return 1;
  std::size_t length;
  unsigned low = 0x80, high = 0xBF;  // range of the second byte
  // The leads 0xC0 and 0xC1 are left out because they could only spell ASCII in two bytes.
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    if (lead == 0xE0) low = 0xA0;   // overlong
    if (lead == 0xED) high = 0x9F;  // surrogates
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    if (lead == 0xF0) low = 0x90;   // overlong
    if (lead == 0xF4) high = 0x8F;  // above U+10FFFF
  } else {
    return 0;
  }
  // The length is tested first, so that a sequence cut off by the end of the text gives 0 without
  // reading past it.
  if (i + length > text.size() || Byte(text, i + 1) < low || Byte(text, i + 1) > high) return 0;
  for (std::size_t k = 2; k < length; ++k)
    if ((Byte(text, i + k) & 0xC0) != 0x80) return 0;
  return length;
}

std::string Escape(std::string_view text, bool quotes) {
  std::string out;
  out.reserve(text.size());
  auto escape = [&out](const char* form, unsigned code) {
    char buffer[8];
    std::snprintf(buffer, sizeof buffer, form, code);
    out += buffer;
  };
  for (std::size_t i = 0; i < text.size();) {
    const unsigned c = Byte(text, i);
    const std::size_t length = SequenceLength(text, i);
    if (length == 0) {
      escape("\\x%02x", c);  // no character: a byte a terminal might take for a control
      // Skips only the bad byte, so that a good character after it survives: the bytes E2 41 give
      // "\xe2A".
      ++i;
      continue;
    }
    // Without `quotes` a backslash passes as it is, so Printable's result is for reading and
    // cannot be decoded back with certainty.
    if (quotes && (c == '"' || c == '\\')) {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c < 0x20 || c == 0x7F) {
      escape("\\u%04x", c);
    } else if (c == 0xC2 && Byte(text, i + 1) < 0xA0) {
      escape("\\u%04x", Byte(text, i + 1));  // U+0080 to U+009F: terminals may read them as controls
    } else {
      out.append(text.substr(i, length));
    }
    i += length;
  }
  return out;
}

}  // namespace

std::string Printable(std::string_view text) { return Escape(text, false); }

// The search goes byte by byte, so `kept` must be ASCII: a byte from within a longer sequence
// would split characters, and their halves would come out escaped.
std::string PrintableKeeping(std::string_view text, std::string_view kept) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t start = 0;;) {
    const std::size_t end = text.find_first_of(kept, start);
    // At the last piece `end` is npos, and substr cuts the oversized count to what remains. Two
    // kept characters in a row give an empty piece between them.
    out += Printable(text.substr(start, end - start));
    if (end == std::string_view::npos) return out;
    out += text[end];
    start = end + 1;
  }
}

std::string Escaped(std::string_view text) { return Escape(text, true); }

std::string Quoted(std::string_view text) { return "\"" + Escaped(text) + "\""; }

bool IsUtf8(std::string_view text) {
  for (std::size_t i = 0; i < text.size();) {
    const std::size_t length = SequenceLength(text, i);
    if (length == 0) return false;
    i += length;
  }
  return true;
}

std::string BytesEscaped(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    const std::size_t length = SequenceLength(text, i);
    if (length == 0) {
      char buffer[8];
      std::snprintf(buffer, sizeof buffer, "\\x%02x", Byte(text, i));
      out += buffer;
      ++i;
      continue;
    }
    // Doubling tells a backslash in the text from one that starts an escape: the four characters
    // \x41 become \\x41. Control characters are copied unchanged, so the result is not Printable.
    if (text[i] == '\\') out += '\\';
    out.append(text.substr(i, length));
    i += length;
  }
  return out;
}

}  // namespace kxmpmeta::cli
