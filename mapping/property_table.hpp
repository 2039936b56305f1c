// The component's vocabulary: one row per handled identifier, saying which
// kind and count it takes, where it is written and how its value becomes
// text. Identifiers without a row are not handled.
#pragma once

#include <cstdint>
#include <span>

#include "kxmpmeta/kxmpmeta.h"
#include "mapping/namespaces.hpp"
#include "mapping/write_scratch.hpp"

namespace Kelmaran {

class TXMPMeta;

/// The document a row writes into.
enum class Target : std::uint8_t { File, Video, Audio, None };

/// How the setter treats a row's kind and count.
enum class RowSort : std::uint8_t {
  Single,   ///< count must match, then kind
  List,     ///< kind must match; count 0 writes nothing
  Ignored,  ///< accepted with any kind and count, writes nothing
};

struct PropertyRow;

/// Makes the row's value text(s) and writes them into `document`.
using RowWriter = void (*)(TXMPMeta& document, const PropertyRow& row, const void* value, std::uint32_t count,
                           WriteScratch& scratch);

/// One identifier's row.
struct PropertyRow {
  MetadataId id;
  RowSort sort;
  ValueKind kind;
  std::uint32_t count;  ///< required count of a single-value row
  Target target;
  Ns ns;
  const char* name;        ///< property, or array of a list row
  const char* secondName;  ///< second property (1043, 1049), or count property of a list row
  RowWriter write;
};

/// All rows, in identifier order.
std::span<const PropertyRow> PropertyTable();

/// The row of `id`, or null when the identifier is not handled.
const PropertyRow* FindRow(MetadataId id);

}  // namespace Kelmaran
