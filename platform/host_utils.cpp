#include "platform/host_utils.hpp"

#include <pthread.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <charconv>
#include <cstdlib>
#include <cstring>
#include <random>
#include <stdexcept>

namespace Kelmaran {
namespace StringUtils {

namespace {

constexpr char32_t kReplacement = 0xFFFD;

bool IsHighSurrogate(char16_t u) { return u >= 0xD800 && u <= 0xDBFF; }
bool IsLowSurrogate(char16_t u) { return u >= 0xDC00 && u <= 0xDFFF; }

char16_t FoldAscii(char16_t u) { return (u >= u'A' && u <= u'Z') ? static_cast<char16_t>(u + (u'a' - u'A')) : u; }

}  // namespace

namespace {

/// Writes the UTF-8 form of the unit at `p` (with the next one, if they make a pair) at `out`.
inline char* PutUnit(const char16_t*& p, const char16_t* end, char* out) {
  const char16_t u = *p++;
  if (u < 0x80) {
    *out++ = static_cast<char>(u);
    return out;
  }
  if (u < 0x800) {
    out[0] = static_cast<char>(0xC0 | (u >> 6));
    out[1] = static_cast<char>(0x80 | (u & 0x3F));
    return out + 2;
  }
  char32_t c = u;
  if (u >= 0xD800 && u <= 0xDFFF) {
    if (IsHighSurrogate(u) && p != end && IsLowSurrogate(*p)) {
      c = 0x10000 + ((char32_t(u) - 0xD800) << 10) + (char32_t(*p++) - 0xDC00);
      out[0] = static_cast<char>(0xF0 | (c >> 18));
      out[1] = static_cast<char>(0x80 | ((c >> 12) & 0x3F));
      out[2] = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      out[3] = static_cast<char>(0x80 | (c & 0x3F));
      return out + 4;
    }
    c = kReplacement;
  }
  out[0] = static_cast<char>(0xE0 | (c >> 12));
  out[1] = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
  out[2] = static_cast<char>(0x80 | (c & 0x3F));
  return out + 3;
}

}  // namespace

char* EncodeUTF8(const char16_t* in, std::size_t length, char* out) {
  const char16_t* p = in;
  const char16_t* const end = in + length;
  while (end - p >= 8) {
    // Runs of ASCII, nearly all of most texts, go eight units at a time
    // (through local copies, which the compiler turns into a few vector
    // moves); eight that are not all ASCII go one by one.
    std::uint64_t low, high;
    std::memcpy(&low, p, 8);
    std::memcpy(&high, p + 4, 8);
    if (((low | high) & 0xFF80FF80FF80FF80u) == 0) {
      char16_t units[8];
      char bytes[8];
      std::memcpy(units, p, sizeof units);
      for (std::size_t k = 0; k < 8; ++k) bytes[k] = static_cast<char>(units[k]);
      std::memcpy(out, bytes, sizeof bytes);
      out += 8;
      p += 8;
      continue;
    }
    for (const char16_t* const next = p + 8; p < next;) out = PutUnit(p, end, out);
  }
  while (p != end) out = PutUnit(p, end, out);
  return out;
}

std::size_t UTF8Length(const char16_t* in, std::size_t length) {
  std::size_t bytes = 0;
  for (std::size_t i = 0; i < length; ++i) {
    const char16_t u = in[i];
    if (u < 0x80) {
      bytes += 1;
    } else if (u < 0x800) {
      bytes += 2;
    } else if (IsHighSurrogate(u) && i + 1 < length && IsLowSurrogate(in[i + 1])) {
      bytes += 4;
      ++i;
    } else {
      bytes += 3;
    }
  }
  return bytes;
}

UTF16String KAsciiToUTF16(const char* text) {
  const std::size_t length = std::char_traits<char>::length(text);
  UTF16String out(length, u'\0');
  out.resize(DecodeUTF8(text, length, out.data()));
  return out;
}

std::size_t TextLength(const char16_t* text) {
  // Four units a round; each is read only once the one before it was not the end.
  const char16_t* p = text;
  for (;; p += 4) {
    if (p[0] == 0) return static_cast<std::size_t>(p - text);
    if (p[1] == 0) return static_cast<std::size_t>(p - text) + 1;
    if (p[2] == 0) return static_cast<std::size_t>(p - text) + 2;
    if (p[3] == 0) return static_cast<std::size_t>(p - text) + 3;
  }
}

std::uint8_t KWIsEqual(const char16_t* a, const char16_t* b, std::uint8_t flag) {
  const bool caseBlind = flag == 1;
  for (;; ++a, ++b) {
    const char16_t x = caseBlind ? FoldAscii(*a) : *a;
    const char16_t y = caseBlind ? FoldAscii(*b) : *b;
    if (x != y) return 0;
    if (x == 0) return 1;
  }
}

}  // namespace StringUtils

namespace PathUtilities {

UTF16String ZelGetTempFolder() {
  const char* env = std::getenv("TMPDIR");
  std::string folder = (env != nullptr && *env != '\0') ? env : "/tmp";
  // One question answers all three: "/." resolves only through a directory,
  // and the access check then asks for writing and searching it.
  if (::access((folder + "/.").c_str(), W_OK | X_OK) != 0)
    throw std::runtime_error("temporary folder is not a writable directory");
  while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
  return StringUtils::KAsciiToUTF16(folder.c_str());
}

namespace {

// The process id, asked of the system once per process and again after a fork.
std::atomic<pid_t> cachedPid{0};

pid_t ProcessId() {
  static const bool registered = [] {
    return ::pthread_atfork(nullptr, nullptr, [] { cachedPid.store(0, std::memory_order_relaxed); }) == 0;
  }();
  pid_t pid = cachedPid.load(std::memory_order_relaxed);
  if (pid == 0 || !registered) {
    pid = ::getpid();
    cachedPid.store(pid, std::memory_order_relaxed);
  }
  return pid;
}

}  // namespace

void ZelGetTempFileName(const UTF16String& folder, UTF16String& prefix) {
  // The name is unique by the process id, a random word drawn once per
  // process and a counter. No file is created, so asking the file system
  // whether the name is free would promise nothing by the time it is used,
  // and it costs a system call per name on every encode.
  static std::atomic<std::uint64_t> counter{0};
  static const std::uint64_t nonce = [] {
    std::random_device device;
    return (std::uint64_t{device()} << 32) ^ device();
  }();
  if (folder.empty()) throw std::runtime_error("no temporary folder");
  // "<pid>-<nonce in sixteen hex digits>-<counter>", written without printf,
  // which costs more than the rest of the name together.
  char tail[64];
  char* end = std::to_chars(tail, tail + 24, static_cast<long>(ProcessId())).ptr;
  *end++ = '-';
  char hex[16];
  const char* const hexEnd = std::to_chars(hex, hex + sizeof hex, nonce, 16).ptr;
  end = std::fill_n(end, sizeof hex - static_cast<std::size_t>(hexEnd - hex), '0');
  end = std::copy(static_cast<const char*>(hex), hexEnd, end);
  *end++ = '-';
  end = std::to_chars(end, tail + sizeof tail, counter.fetch_add(1, std::memory_order_relaxed)).ptr;
  UTF16String path;
  path.reserve(folder.size() + 1 + prefix.size() + static_cast<std::size_t>(end - tail));
  path.append(folder);
  if (path.back() != u'/') path.push_back(u'/');
  path.append(prefix);
  path.append(tail, end);
  prefix.swap(path);
}

}  // namespace PathUtilities
}  // namespace Kelmaran
