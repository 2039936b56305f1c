// Putting an encode's XMP into a media file, and reading it back, through the
// XMP toolkit's file handling or our own container writers, so that nothing
// in the file changes but its XMP packet.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/containers.hpp"
#include "base/packets.hpp"
#include "base/xmp_tree.hpp"
#include "embed/formats/removal.hpp"

namespace kxmpmeta::cli {

/// How long the toolkit may work on one file before the attempt fails.
inline constexpr std::chrono::seconds kToolkitTimeLimit{120};

/// Starts this process's toolkit child now, unless it runs. The embed's readings and writings below run
/// in that child, one after another, and a child that crashes or overruns its limit is replaced for the
/// next; without this call, the first of them starts it.
void StartToolkitChild();

/// The container of the file at `path`, from its first bytes. Throws InputError when there is no such
/// regular file, std::runtime_error when it cannot be read.
const ContainerRow& IdentifyContainer(const std::string& path);

/// Whether files of `row` take an embedded packet.
bool IsEmbeddable(const ContainerRow& row);

/// Why files of `row` take no packet, or empty for a row that takes one.
std::string RefusalOf(const ContainerRow& row);

/// Whether `strip` takes packets out of files of `row`: the formats that take one.
bool IsStrippable(const ContainerRow& row);

/// Throws Declined naming the format and saying why, unless files of `row` take an embedded packet.
void RequireEmbeddable(const ContainerRow& row);

/// The names of the formats that take an embedded packet ("MP4, M4A, MOV, … and MP3"), or of those
/// refused ("FLAC, Ogg, … and any other format"), in the table's order.
std::string FormatNames(bool embeddable);

/// The README's table of formats: how each is recognised, where its packet goes or why it is refused.
std::string FormatTableMarkdown();

/// One packet holding every property of the three packets, merged through the toolkit; a
/// property found in more than one (the version stamp) is kept once. Throws std::runtime_error
/// when a packet does not parse or two packets give one property different values.
std::string MergePackets(const Packets& packets);

/// How a packet is embedded.
struct EmbedOptions {
  /// MP4, M4A, MOV: a movie box that follows the media data moves in front of it (fast start).
  bool fastStart = false;
  /// How long the toolkit and our writers may work on the file.
  std::chrono::milliseconds limit = kToolkitTimeLimit;
  /// The writer opens the file for reading only and runs its checks up to its first write, which it does
  /// not make; nothing is read back.
  bool dryRun = false;
  /// The container's own title, artist, comment and copyright are also written as the packet gives them
  /// (dc:title, dc:creator, dc:description, dc:rights), and removed where it gives none.
  bool native = false;
};

/// Replaces the XMP of the file at `path`, a file of `row`, in place, by `packetUtf8`; nothing
/// else in the file changes but where boxes stand. The toolkit and our writers work in the toolkit
/// child within the options' limit. The file is not synced: its caller syncs it once, as the safe replacement syncs
/// the copy before its rename and an edit in place the file after the edit. Returns what moved in the file, for its
/// line ("fast start kept: ..."), or nothing. Throws Declined for a file that cannot take the packet as it is,
/// InputError for one it finds damaged, std::runtime_error when the toolkit fails or crashes.
std::string EmbedPacket(const std::string& path, const ContainerRow& row, const std::string& packetUtf8,
                        const EmbedOptions& options = {});

/// EmbedPacket into the file at `path`, of the container its first bytes show.
std::string EmbedPacket(const std::string& path, const std::string& packetUtf8, const EmbedOptions& options = {});

/// What taking the XMP out of the file at `path`, a file of `row`, would remove (see StripPacket), read in a
/// toolkit child without writing. A file of a format without a remover has nothing to remove when the
/// toolkit finds no packet in it, and is Declined when it finds one. Throws as EmbedPacket does.
Removal FindPacketToStrip(const std::string& path, const ContainerRow& row,
                          std::chrono::milliseconds limit = kToolkitTimeLimit);

/// Takes every XMP packet out of the file at `path`, a file of `row`, in place, with the box, chunk or frame
/// that carried it and the padding left for it, and zeroes the text of old packets in free space; nothing
/// else in the file changes but where boxes stand. The toolkit must then find no packet in it. Runs in the
/// toolkit child, and leaves the file unsynced as EmbedPacket does; throws as FindPacketToStrip does.
Removal StripPacket(const std::string& path, const ContainerRow& row,
                    std::chrono::milliseconds limit = kToolkitTimeLimit);

/// The XMP packet embedded in the file at `path` (UTF-8), or nothing when it has none; read by
/// the container's reader in the toolkit child, without writing. Throws as EmbedPacket does.
std::optional<std::string> ReadEmbeddedPacket(const std::string& path,
                                              std::chrono::milliseconds limit = kToolkitTimeLimit);
/// ReadEmbeddedPacket of a file already known to be of `row`.
std::optional<std::string> ReadEmbeddedPacket(const std::string& path, const ContainerRow& row,
                                              std::chrono::milliseconds limit = kToolkitTimeLimit);

/// A packet a file holds, with its properties as the toolkit parses them.
struct HeldPacket {
  std::string text;   ///< UTF-8, as the file holds it
  XmpTree tree;       ///< whole when `fault` is empty
  std::string fault;  ///< why the packet cannot be read ("does not parse (the toolkit's error 201)"), or empty
  /// Its properties of which the toolkit's reading differs from the packet's text (ListsTheToolkitRewrites).
  std::vector<std::string> rewritten;
};

/// The packet the file at `path` holds (embedded, or a sidecar's whole), read and parsed in a child
/// process, so that a packet the toolkit's parser cannot survive fails this file alone; nothing when it
/// holds none. A packet that does not parse or nests deeper than kMaxXmpDepth comes with its fault.
/// Throws as ReadEmbeddedPacket does.
std::optional<HeldPacket> ReadHeldPacket(const std::string& path, std::chrono::milliseconds limit = kToolkitTimeLimit);
/// ReadHeldPacket of a file already known to be of `row`.
std::optional<HeldPacket> ReadHeldPacket(const std::string& path, const ContainerRow& row,
                                         std::chrono::milliseconds limit = kToolkitTimeLimit);

/// One packet laid over another by MergeOver.
struct PacketLayer {
  std::string packet;                 ///< UTF-8
  std::vector<std::string> removed;   ///< top-level properties taken out of what lies beneath it first
  std::vector<std::string> withheld;  ///< its own top-level properties that it does not lay over
};

/// What a merge did to the top-level properties of the packet beneath the layers.
struct MergeCount {
  std::size_t kept = 0;      ///< no layer removed or replaced them
  std::size_t replaced = 0;  ///< a layer laid a property of the same name over them
  std::size_t removed = 0;   ///< a layer removed them and laid nothing in their place
};

/// What a merge made.
struct MergedPacket {
  std::string packet;  ///< UTF-8, with room to grow as MergePackets leaves it
  MergeCount count;
};

/// The packet `base` (none when empty) with each layer laid over it in turn, through the toolkit's
/// model: a layer's top-level property replaces the one of its name whole, with its items, fields and
/// qualifiers; every other property stays as it was. Throws InputError when `base` is no XMP,
/// std::runtime_error when a layer is none or the toolkit cannot copy a property. Parses untrusted
/// packets: run it in a child, as EmbedMerged does.
MergedPacket MergeOver(const std::string& base, const std::vector<PacketLayer>& layers);

/// `layers` laid over the packet of the XMP sidecar at `sidecar` (MergeOver), or over none unless `overHeld`
/// and the sidecar is there, in a child process, so that the sidecar's packet is parsed there alone. Nothing
/// is written. Throws as MergeOver does, std::runtime_error when the child crashes or overruns `limit`.
MergedPacket MergeSidecar(const std::string& sidecar, const std::vector<PacketLayer>& layers, bool overHeld,
                          std::chrono::milliseconds limit = kToolkitTimeLimit);

/// What EmbedMerged did.
struct MergedEmbed {
  MergeCount count;   ///< of the packet the file held; all 0 when `overHeld` was not set
  std::string moved;  ///< what moved in the file, as EmbedPacket says it
};

/// EmbedPacket of `layers` laid over the packet the file holds (MergeOver), or over none unless
/// `overHeld`, in the child that writes it, so that the file's packet is parsed there alone.
MergedEmbed EmbedMerged(const std::string& path, const ContainerRow& row, const std::vector<PacketLayer>& layers,
                        bool overHeld, const EmbedOptions& options = {});

/// A switch PrepareSwitch made ready in a file: the new packet where no reader looks, which writing `bytes` at
/// `at` exposes.
struct PreparedSwitch {
  std::uint64_t at = 0;      ///< where the switch writes
  std::string bytes;         ///< the 8 bytes it writes there
  std::uint64_t growth = 0;  ///< how much larger the file became
  MergeCount count;          ///< as EmbedMerged counts it
  std::string record;        ///< the writes made and to make, and the packet, for CommitSwitch and AbandonSwitch
};

/// EmbedMerged's packet made ready for a switch in the file itself, in a child (see embed/formats/switch.hpp):
/// the file's layout read and checked, the packet merged, and unless `options.dryRun`, the new box written and
/// synced where no reader looks. Nothing, and nothing written, when the file takes no switch: an MP3 file, an
/// MP4 or MOV file whose packet must grow a movie box in front of the media data or that `fastStart` asks to
/// rearrange, an old packet where no one header can hide it. Throws as EmbedMerged does.
std::optional<PreparedSwitch> PrepareSwitch(const std::string& path, const ContainerRow& row,
                                            const std::vector<PacketLayer>& layers, bool overHeld,
                                            const EmbedOptions& options = {});

/// Makes a prepared switch: checks that the file is as PrepareSwitch left it, writes the 8 bytes and syncs,
/// reads the packet back in a child, then zeroes what is left of the old packet and syncs. A packet not read
/// back is switched back and the preparation taken back. Throws std::runtime_error then (nothing written), and
/// when another program wrote the file meanwhile (nothing is touched); NotDurable when the switch is made but
/// its sync or the zeroing failed.
void CommitSwitch(const std::string& path, const ContainerRow& row, const PreparedSwitch& prepared,
                  std::chrono::milliseconds limit = kToolkitTimeLimit);

/// Takes back what PrepareSwitch wrote: the file as it was, unless another program wrote it since (then it is
/// left as it is).
void AbandonSwitch(const std::string& path, const PreparedSwitch& prepared);

}  // namespace kxmpmeta::cli
