// SetMetadata's frame: validation in its fixed order, then the row, with
// every exception turned into a result code.
#pragma once

#include <cstdint>

#include "kxmpmeta/kxmpmeta.h"
#include "mapping/property_table.hpp"

namespace Kelmaran {

class TXMPMeta;

/// The three documents of an encode; any may be null.
struct DocumentSet {
  TXMPMeta* file;
  TXMPMeta* video;
  TXMPMeta* audio;
};

/// Carries out one SetMetadata call with the object's working storage; the caller holds the object's lock.
MetaResult SetMetadataItem(const DocumentSet& documents, MetadataId id, ValueKind valueKind, const void* value,
                           std::uint32_t count, WriteScratch& scratch) noexcept;

}  // namespace Kelmaran
