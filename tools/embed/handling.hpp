// What the embed does with each row of the table of containers: the writer
// that puts the packet in, the reader that finds it, the stripper, the planner
// of a switch in place; shared by the table of formats (embed.cpp), the toolkit
// child that runs them (toolkit_child.cpp) and the switch (switching.cpp).
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "base/containers.hpp"
#include "base/messages.hpp"
#include "embed/embed.hpp"
#include "embed/formats/media_file.hpp"
#include "embed/formats/native_tags.hpp"
#include "embed/formats/removal.hpp"
#include "embed/formats/switch.hpp"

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

/// The switch of `packet` into `file` (at `path`) that the row's writer plans, or nothing where it has none.
std::optional<SwitchPlan> PlanSwitchHere(const std::string& path, MediaFile& file, const std::string& packet,
                                         const ContainerRow& row, const EmbedOptions& options);

/// In the toolkit child: the layers merged over the file's packet and its switch planned and, unless a dry run,
/// prepared; the answer that PrepareSwitch reads.
std::string PrepareSwitchHere(const std::string& path, const ContainerRow& row, const std::vector<PacketLayer>& layers,
                              bool overHeld, const EmbedOptions& options);

/// A merge's counts added to an answer of the toolkit child, and read back from one.
void AddCounts(FieldWriter& answer, const MergeCount& count);
MergeCount CountsFrom(FieldReader& answer);

/// PrepareSwitchHere's answer, asked of the toolkit child.
std::string AskToPrepareSwitch(const std::string& path, const ContainerRow& row, const std::vector<PacketLayer>& layers,
                               bool overHeld, const EmbedOptions& options);

/// Whether the row's reader finds exactly `packet` in the file at `path`, asked of the toolkit child.
bool AskReadsBack(const std::string& path, const ContainerRow& row, const std::string& packet,
                  std::chrono::milliseconds limit);

}  // namespace kxmpmeta::cli
