// Paths of array items and structure fields, written as the toolkit writes them.
#include <charconv>
#include <functional>
#include <string>
#include <string_view>

#include "platform/toolkit_internal.hpp"

namespace Kelmaran {

namespace {

/// Whether `text` lies in the storage of `s`.
bool Overlaps(const std::string& s, std::string_view text) {
  const std::less<const char*> before;
  return !before(text.data(), s.data()) && before(text.data(), s.data() + s.capacity() + 1);
}

char* Put(char* to, std::string_view text) {
  text.copy(to, text.size());
  return to + text.size();
}

// The paths are written into the caller's string, whose storage is reused
// from one list entry to the next; a part that lies in that storage is
// read before it is overwritten.
void WriteStructFieldPath(std::string_view head, std::string_view prefix, std::string_view field, std::string& path) {
  if (Overlaps(path, head) || Overlaps(path, field)) {
    std::string fresh;
    WriteStructFieldPath(head, prefix, field, fresh);
    path.swap(fresh);
    return;
  }
  path.resize(head.size() + prefix.size() + field.size() + 2);
  char* at = Put(path.data(), head);
  *at++ = '/';
  at = Put(at, prefix);
  *at++ = ':';
  Put(at, field);
}

void WriteArrayItemPath(std::string_view prefix, std::string_view array, std::int32_t index, std::string& path) {
  if (Overlaps(path, array)) {
    std::string fresh;
    WriteArrayItemPath(prefix, array, index, fresh);
    path.swap(fresh);
    return;
  }
  char digits[16];
  const std::string_view number =
      index == kXMPArrayLastItem ? std::string_view("last()")
                                 : std::string_view(digits, std::to_chars(digits, digits + sizeof digits, index).ptr);
  path.resize(prefix.size() + array.size() + number.size() + 3);
  char* at = Put(path.data(), prefix);
  *at++ = ':';
  at = Put(at, array);
  *at++ = '[';
  at = Put(at, number);
  *at = ']';
}

}  // namespace

const char* Toolkit::FieldPathIn(std::string& storage, std::string_view head, std::string_view prefix,
                                 std::string_view field) {
  const std::size_t length = head.size() + prefix.size() + field.size() + 2;
  if (storage.size() <= length) storage.resize(length + 1);
  char* at = Put(storage.data(), head);
  *at++ = '/';
  at = Put(at, prefix);
  *at++ = ':';
  *Put(at, field) = '\0';
  return storage.data();
}

void TXMPMeta::ComposeArrayItemPath(const XMPNamespace& ns, std::string_view arrayName, std::int32_t index,
                                    std::string* path) {
  Toolkit::CheckFault("ComposeArrayItemPath");
  WriteArrayItemPath(ns.prefix, arrayName, index, *path);
}

void TXMPMeta::ComposeStructFieldPath(const XMPNamespace&, std::string_view structPath, const XMPNamespace& fieldNs,
                                      std::string_view fieldName, std::string* path) {
  Toolkit::CheckFault("ComposeStructFieldPath");
  WriteStructFieldPath(structPath, fieldNs.prefix, fieldName, *path);
}

}  // namespace Kelmaran
