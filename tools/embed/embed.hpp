// Putting an encode's XMP into a media file, and reading it back, through the
// XMP toolkit's file handling or our own container writers, so that nothing
// in the file changes but its XMP packet.
#pragma once

#include <chrono>
#include <optional>
#include <string>

#include "base/packets.hpp"

namespace kxmpmeta::cli {

/// How long the toolkit may work on one file before the attempt fails.
inline constexpr std::chrono::seconds kToolkitTimeLimit{120};

/// The containers the command knows, by their first bytes.
enum class Container { kIsoMedia, kWave, kAvi, kMp3, kMatroska, kWebM, kMxf, kMpegTs, kUnknown };

/// The container of the file at `path`, from its first bytes. Throws InputError when there is no such
/// regular file, std::runtime_error when it cannot be read.
Container IdentifyContainer(const std::string& path);

/// The container's name as messages show it ("MP4/MOV", "WAV", "Matroska (MKV)", ...).
std::string ContainerName(Container container);

/// Throws InputError, naming the format and suggesting --sidecars, unless a packet can be
/// embedded into the file at `path` without changing anything else in it.
void RequireEmbeddable(const std::string& path);

/// One packet holding every property of the three packets, merged through the toolkit; a
/// property found in more than one (the version stamp) is kept once. Throws std::runtime_error
/// when a packet does not parse or two packets give one property different values.
std::string MergePackets(const Packets& packets);

/// Replaces the XMP of the file at `path`, in place, by `packetUtf8`; nothing else in the file
/// changes. The toolkit works in a child process within `limit`. Throws InputError for a file
/// it refuses or finds damaged, std::runtime_error when the toolkit fails or crashes.
void EmbedPacket(const std::string& path, const std::string& packetUtf8,
                 std::chrono::milliseconds limit = kToolkitTimeLimit);

/// The XMP packet embedded in the file at `path` (UTF-8), or nothing when it has none; read by
/// the toolkit in a child process, without writing. Throws as EmbedPacket does.
std::optional<std::string> ReadEmbeddedPacket(const std::string& path,
                                              std::chrono::milliseconds limit = kToolkitTimeLimit);

}  // namespace kxmpmeta::cli
