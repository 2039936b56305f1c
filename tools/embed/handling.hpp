// What the embed does with each row of the table of containers: the writer
// that puts the packet in, the reader that finds it, the stripper; shared by
// the table of formats (embed.cpp) and the toolkit child that runs them
// (toolkit_child.cpp).
#pragma once

#include <optional>
#include <string>

#include "base/containers.hpp"
#include "embed/embed.hpp"
#include "embed/formats/native_tags.hpp"
#include "embed/formats/removal.hpp"

namespace kxmpmeta::cli {

/// Writes the packet, and the native tags unless they are null, and says what moved in the file, for its
/// line, or nothing.
using PacketWriter = std::string (*)(const std::string& path, const std::string& packet, const ContainerRow& row,
                                     const EmbedOptions& options, const NativeTags* native);
/// The packet the file holds, or nothing.
using PacketReader = std::optional<std::string> (*)(const std::string& path);
/// Says what taking the packet out would remove and, with `apply`, removes it.
using PacketRemover = Removal (*)(const std::string& path, const ContainerRow& row, bool apply);

/// What the embed does with one row of base/containers.def.
struct Handling {
  PacketWriter writer;  ///< null: refused
  PacketReader reader;
  PacketRemover strip;  ///< null where none is built
  const char* packet;   ///< where the packet goes, and what writes it
  const char* refusal;  ///< why a row without a writer is refused
};

/// The handling of `row`.
const Handling& HandlingOf(const ContainerRow& row);

}  // namespace kxmpmeta::cli
