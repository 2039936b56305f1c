// Writing the three packets: as sidecar files that replace an earlier set only
// once all three are complete, or to a stream under one heading each.
#pragma once

#include <ostream>
#include <string>

#include "encode.hpp"

namespace kxmpmeta::cli {

/// Writes DIR/file.xmp, DIR/video.xmp and DIR/audio.xmp, creating DIR if needed.
/// The three replace an earlier set as one (see SidecarSet).
/// Throws std::runtime_error naming the path that failed; then no sidecar is changed.
void WriteSidecars(const std::string& dir, const Packets& packets);

/// Prints the three packets, each under a heading line "==> file.xmp <==".
void PrintPackets(std::ostream& out, const Packets& packets);

}  // namespace kxmpmeta::cli
