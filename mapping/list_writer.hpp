// The one way a list of structures is written: per entry, append an empty
// structure to an ordered array, compose the last item's path, write its
// "index" (the entry's position in this call), then its other fields; after
// the last entry, the count property from the array's item count.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "mapping/namespaces.hpp"
#include "platform/host_utils.hpp"
#include "platform/xmp_toolkit.hpp"

namespace Kelmaran {

/// Where a list goes: the namespace of array, fields and count, and their names.
struct ListNames {
  Ns ns;
  const char* array;
  const char* countProperty;
};

/// Storage that writing reuses from call to call (an object keeps one), so that converting a
/// text or composing a list item's paths does not allocate each time.
class WriteScratch {
 public:
  /// The UTF-8 form of the `length` units at `text`, zero-terminated, valid until the next call.
  const char* UTF8(const char16_t* text, std::size_t length) {
    // Short texts get room for their longest form and are read once; a long
    // one is measured first, so it never holds three times its size.
    const std::size_t bytes = length <= kMeasureFrom ? 3 * length : StringUtils::UTF8Length(text, length);
    char* const out = Room(bytes + 1);
    *StringUtils::EncodeUTF8(text, length, out) = '\0';
    return out;
  }
  /// The same for a zero-terminated text.
  const char* UTF8(const char16_t* text) { return UTF8(text, StringUtils::TextLength(text)); }

  /// Gives back storage that an unusually long text left behind.
  void Trim() noexcept {
    if (capacity_ > kKeptCapacity) {
      text_.reset();
      capacity_ = 0;
    }
  }

  /// The paths of the list item being written and of its "index".
  std::string itemPath;
  std::string indexPath;

 private:
  static constexpr std::size_t kMeasureFrom = 16 * 1024;
  static constexpr std::size_t kKeptCapacity = 64 * 1024;

  char* Room(std::size_t bytes) {
    if (bytes > capacity_) {
      const std::size_t grown = std::max(bytes, 2 * capacity_);
      text_.reset(new char[grown]);
      capacity_ = grown;
    }
    return text_.get();
  }

  std::unique_ptr<char[]> text_;
  std::size_t capacity_ = 0;
};

/// Writes the fields of one item of a list.
class ItemWriter {
 public:
  ItemWriter(TXMPMeta& document, const XMPNamespace& ns, const std::string& itemPath, WriteScratch& scratch)
      : document_(document), ns_(ns), itemPath_(itemPath), scratch_(scratch) {}

  /// Writes a field that is always present.
  void Field(std::string_view name, const char* text) { document_.SetStructField(ns_, itemPath_, ns_, name, text, 0); }
  void Field(std::string_view name, const std::string& text) { Field(name, text.c_str()); }

  /// Writes a zero-terminated UTF-16 text field; a null text leaves the field out.
  void Text(std::string_view name, const char16_t* text) {
    if (text != nullptr) Field(name, scratch_.UTF8(text));
  }

  /// Writes a UTF-16 text field of `length` units.
  void Text(std::string_view name, const char16_t* text, std::size_t length) {
    Field(name, scratch_.UTF8(text, length));
  }

 private:
  TXMPMeta& document_;
  const XMPNamespace& ns_;
  const std::string& itemPath_;
  WriteScratch& scratch_;
};

/// Writes `count` entries as items of `names.array` in `document`; `fields(item, entry)` writes all but "index".
template <class Entry, class Fields>
void WriteList(TXMPMeta& document, const ListNames& names, const Entry* entries, std::size_t count,
               WriteScratch& scratch, Fields&& fields) {
  if (count == 0) return;
  // The namespace's prefix is looked up once for every path of the list.
  const XMPNamespace ns = ResolveNamespace(NamespaceUri(names.ns));
  std::string& itemPath = scratch.itemPath;
  std::string& indexPath = scratch.indexPath;
  for (std::size_t i = 0; i < count; ++i) {
    document.AppendArrayItem(ns.uri, names.array, kXMPPropArrayIsOrdered, nullptr, kXMPPropValueIsStruct);
    TXMPMeta::ComposeArrayItemPath(ns, names.array, kXMPArrayLastItem, &itemPath);
    TXMPMeta::ComposeStructFieldPath(ns, itemPath, ns, "index", &indexPath);
    document.SetPropertyInteger(ns.uri, indexPath.c_str(), static_cast<std::int32_t>(i), 0);
    ItemWriter item(document, ns, itemPath, scratch);
    fields(item, entries[i]);
  }
  document.SetPropertyInteger(ns.uri, names.countProperty, document.CountArrayItems(ns.uri, names.array), 0);
}

}  // namespace Kelmaran
