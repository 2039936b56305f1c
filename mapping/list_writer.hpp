// The one way a list of structures is written: per entry, append an empty
// structure to an ordered array, compose the last item's path, write its
// "index" (the entry's position in this call), then its other fields; after
// the last entry, the count property from the array's item count.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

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

/// Writes the fields of one item of a list.
class ItemWriter {
 public:
  ItemWriter(TXMPMeta& document, const char* ns, const std::string& itemPath, UTF8String& utf8)
      : document_(document), ns_(ns), itemPath_(itemPath), utf8_(utf8) {}

  /// Writes a field that is always present.
  void Field(const char* name, const std::string& text) {
    document_.SetStructField(ns_, itemPath_.c_str(), ns_, name, text.c_str(), 0);
  }

  /// Writes a UTF-16 text field; a null text leaves the field out.
  void Text(const char* name, const char16_t* text) {
    if (text == nullptr) return;
    utf8_.clear();
    StringUtils::AppendUTF16AsUTF8(text, StringUtils::KWLen(text), utf8_);
    Field(name, utf8_);
  }

 private:
  TXMPMeta& document_;
  const char* ns_;
  const std::string& itemPath_;
  UTF8String& utf8_;
};

/// Writes `count` entries as items of `names.array` in `document`; `fields(item, entry)` writes all but "index".
template <class Entry, class Fields>
void WriteList(TXMPMeta& document, const ListNames& names, const Entry* entries, std::size_t count, UTF8String& utf8,
               Fields&& fields) {
  if (count == 0) return;
  const char* ns = NamespaceUri(names.ns);
  std::string itemPath;
  std::string indexPath;
  for (std::size_t i = 0; i < count; ++i) {
    document.AppendArrayItem(ns, names.array, kXMPPropArrayIsOrdered, nullptr, kXMPPropValueIsStruct);
    TXMPMeta::ComposeArrayItemPath(ns, names.array, kXMPArrayLastItem, &itemPath);
    TXMPMeta::ComposeStructFieldPath(ns, itemPath.c_str(), ns, "index", &indexPath);
    document.SetPropertyInteger(ns, indexPath.c_str(), static_cast<std::int32_t>(i), 0);
    ItemWriter item(document, ns, itemPath, utf8);
    fields(item, entries[i]);
  }
  document.SetPropertyInteger(ns, names.countProperty, document.CountArrayItems(ns, names.array), 0);
}

}  // namespace Kelmaran
