// What tag keeps of the packet a file already holds, key by key: the job's
// value always; then, for the facts of the streams, what the probe measures
// now over what the packet says (a re-encoded file's packet is stale); for
// every other key the packet over the probe's container tags (the packet is
// what the user last wrote, a container tag often a muxer's default). The
// embed lays the new encode over the packet, each key it writes or the job
// takes away replaced whole, and every other property kept as it stands.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "embed/embed.hpp"
#include "job/json.hpp"

namespace kxmpmeta::cli {

/// The packets a new encode is laid over.
struct PacketsBeneath {
  const XmpTree* held = nullptr;     ///< the packet the file holds, or null
  const HeldPacket* from = nullptr;  ///< another file's packet laid over it first (tag --from), or null
};

/// Refuses a packet the merge would lose something of: one that does not parse, or one the toolkit reads
/// otherwise than its text says (HeldPacket::rewritten); `advice` ends the InputError's message.
void RequireMergeable(const HeldPacket& held, const std::string& advice);

/// The packet of tag --from `from`, read once for every file; none when `from` is empty. A file without a
/// packet, or with one the merge would lose something of, is refused.
std::optional<HeldPacket> PacketFrom(const std::string& from);

/// `probed` without the keys whose values the packets beneath keep: every key but the facts of the streams
/// that the file's packet or --from's holds.
job::Json ProbedUnder(job::Json probed, const PacketsBeneath& beneath);

/// What is laid over the file's packet: --from's packet without its facts of the streams, which describe
/// the other file's streams; then `encoded`, the new encode's packet, which first takes away every property
/// of the `named` keys (those it writes and those the job sets to null).
std::vector<PacketLayer> LayersOver(const PacketsBeneath& beneath, std::string encoded,
                                    const std::vector<std::string>& named);

/// What a tag's line says of a merge: "merged with the packet it held (12 properties): 9 kept, 3 replaced",
/// after "over the packet of FROM" with --from.
std::string MergeNote(const MergeCount& count, const std::string& from);

}  // namespace kxmpmeta::cli
