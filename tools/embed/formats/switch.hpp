// An edit of a container made by switching one header, so that at every
// instant readers find the old packet or the new one: the new box is written
// where no reader looks (inside a free box or chunk, or in free space added
// after the last one, with the container's size that covers it updated), and
// synced; then one 8-byte header write, within one disk sector, turns the old
// box into free space and exposes the new one; what the old box held is zeroed
// after. Where the bytes go is worked out here for ISO boxes and chunk forms
// alike; each writer says which of its units may be used and how it writes
// free space.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/messages.hpp"
#include "embed/formats/media_file.hpp"

namespace kxmpmeta::cli {

/// Free space a switch leaves beyond a packet's own size where it adds space, so that the next packet goes in
/// without the file growing again: a few more lines of the packet, and the headers around it.
inline constexpr std::uint64_t kSwitchRoom = 64;

/// Bytes at a place in a file.
struct Patch {
  std::uint64_t at = 0;
  std::string bytes;
};

/// A span of a file.
struct Span {
  std::uint64_t at = 0;
  std::uint64_t size = 0;
};

/// The writes of one switch, in the order they are made; each group is synced before the next.
struct SwitchPlan {
  std::uint64_t sizeBefore = 0;     ///< the file's size when it was planned
  std::uint64_t appendAt = 0;       ///< where added free space starts (the container's end)
  std::uint64_t sizeAfter = 0;      ///< the file's size once it is added; sizeBefore when nothing is
  std::vector<Patch> appended;      ///< the added free space, in one write: a free unit to each sector
  std::vector<Patch> joined;        ///< the header that then makes them one
  std::vector<Patch> sizes;         ///< the container's sizes that then cover it
  std::vector<Patch> sizesWere;     ///< those sizes as they were
  std::vector<Patch> prepared;      ///< the new box and the free headers around it, all inside free space
  std::vector<Patch> preparedWere;  ///< the bytes they replace, within the file as it was
  Patch flip;                       ///< the 8 bytes of the switch
  std::string flipWas;              ///< the 8 bytes there before
  std::vector<Span> cleared;        ///< zeroed once switched: the old packet, and free space holding packet text
};

/// One top-level unit (box or chunk) of the stretch of a container a switch may use.
struct SwitchUnit {
  std::uint64_t start = 0;
  std::uint64_t size = 0;    ///< header included
  std::uint64_t header = 8;  ///< bytes before its content
  bool shortHeader = true;   ///< its size and type are its first 8 bytes (no 64-bit size)
  bool free = false;         ///< free space: a free or skip box, a filler chunk
  bool packet = false;       ///< holds the old packet: hidden by the switch, and zeroed after
  std::uint64_t end() const { return start + size; }
  // Neither free nor a packet: a unit whose copy follows the new box in the bytes a switch exposes, and which
  // the switch hides.
};

/// How a container writes free space, and the sizes that cover its end.
struct FreeSpaceForm {
  /// The 8-byte header of a free unit of `size` bytes, header included; nothing when it cannot have that size.
  std::function<std::optional<std::string>(std::uint64_t size)> header;
  /// The same for free units added after the container's end: readers that go past its end (ExifTool reads
  /// chunks to the end of the file) skip them without reading them, even cut short.
  std::function<std::optional<std::string>(std::uint64_t size)> added;
  /// Every unit's size is a multiple of this (chunks are padded to an even size).
  std::uint64_t unit = 1;
  /// The container's size fields for a container whose content ends at `end`, as they would be written; nothing
  /// when it cannot grow so far.
  std::function<std::optional<std::vector<Patch>>(std::uint64_t end)> sizesFor;
};

/// What a switch is asked to do.
struct SwitchRequest {
  std::vector<SwitchUnit> region;  ///< contiguous units, in order; all free space, packets or moved units
  std::uint64_t regionEnd = 0;     ///< where the region ends (its last unit's end; its start when empty)
  bool mayGrow = false;            ///< the region ends the container, so free space may be added after it
  std::string bytes;               ///< what the switch exposes: the new box, then the copies of the moved units
  std::uint64_t room = 0;          ///< free space to leave after `bytes` when space is added, for the next packet
};

/// Where `request.bytes` can go and which header exposes them, or nothing when no free unit of the region
/// takes them with a header whose changed bytes lie in one sector, and no space may be added (or the first old
/// unit's header has no such change). Reads the bytes each
/// write replaces from `file`.
std::optional<SwitchPlan> PlanSwitch(const MediaFile& file, const SwitchRequest& request, const FreeSpaceForm& form);

/// Adds to the plan's cleared spans the content of each of `units` that is free space holding an XMP packet's
/// text, unless the plan writes into it.
void ClearPacketText(const MediaFile& file, const std::vector<SwitchUnit>& units, SwitchPlan& plan);

/// The plan's first groups: the added free space, the sizes that cover it, the new box, each synced. On a
/// failure it tries to take back what it wrote (Abandon) and throws the failure.
void Prepare(MediaFile& file, const SwitchPlan& plan);

/// Throws std::runtime_error unless the file still is as Prepare left it: its size, the container's sizes and
/// the header the switch replaces. Another program wrote it meanwhile otherwise.
void RequirePrepared(const MediaFile& file, const SwitchPlan& plan);

/// Writes the switch's 8 bytes (or, `back`, the 8 bytes it replaced) and syncs.
void Switch(MediaFile& file, const SwitchPlan& plan, bool back = false);

/// Zeroes the cleared spans and syncs.
void Clear(MediaFile& file, const SwitchPlan& plan);

/// Puts back what Prepare wrote, before the switch or after it was switched back: the free space's bytes, the
/// container's sizes, the file's size; each synced.
void Abandon(MediaFile& file, const SwitchPlan& plan);

/// The plan added to a message as its fields, and read back from them; PlanFrom throws std::runtime_error for
/// fields cut short or damaged.
void AddPlan(FieldWriter& out, const SwitchPlan& plan);
SwitchPlan PlanFrom(FieldReader& in);

}  // namespace kxmpmeta::cli
