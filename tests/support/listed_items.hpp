// The metadata items as the public item list gives them, for tests that go
// over every identifier: which are handled, with which kind and count, and
// where the list tells users each one is written. Public headers only.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "kxmpmeta/kxmpmeta.h"

namespace Kelmaran::Testing {

/// One row of metadata_items.def.
struct ListedItem {
  MetadataId id;
  std::string_view name;  ///< the constant's name after kMetaId
  bool reserved;          ///< accepted with any kind and count, writes nothing
  ValueKind kind;
  std::uint32_t count;        ///< 0 for a list
  std::string_view sidecar;   ///< "file", "video" or "audio"; empty when reserved
  std::string_view property;  ///< as the packet names it; two names are separated by ", "
};

inline constexpr ListedItem kListedItems[] = {
#define KXMPMETA_ITEM(Name, Id, Kind, Count, Key, Sidecar, Property, Meaning, Unit) \
  {kMetaId##Name, #Name, false, kMetaValue##Kind, Count, #Sidecar, Property},
#define KXMPMETA_RESERVED_ITEM(Name, Id) {kMetaId##Name, #Name, true, 0, 0, "", ""},
#include "kxmpmeta/metadata_items.def"
};

/// The listed item of `id`, or null.
constexpr const ListedItem* FindListed(MetadataId id) {
  for (const ListedItem& item : kListedItems)
    if (item.id == id) return &item;
  return nullptr;
}

/// The identifiers from kMetaIdFirst to kMetaIdLast without an item, which SetMetadata refuses.
inline std::vector<MetadataId> UnlistedIds() {
  std::vector<MetadataId> ids;
  for (MetadataId id = kMetaIdFirst; id <= kMetaIdLast; ++id)
    if (FindListed(id) == nullptr) ids.push_back(id);
  return ids;
}

}  // namespace Kelmaran::Testing
