// The one way a list of structures is written: per entry, append an empty
// structure to an ordered array, compose the last item's path, write its
// "index" (the entry's position in this call), then its other fields; after
// the last entry, the count property from the array's item count.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "mapping/namespaces.hpp"
#include "mapping/write_scratch.hpp"
#include "platform/xmp_toolkit.hpp"

namespace Kelmaran {

/// Where a list goes: the namespace of array, fields and count, and their names.
struct ListNames {
  Ns ns;
  const char* array;
  const char* countProperty;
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
