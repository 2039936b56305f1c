// The reading of a media file with FFmpeg's libraries, which only the probe
// module links, so that the program loads them only when it probes.
#pragma once

#include <string>

#include "probe/module/module.hpp"
#include "probe/module/result.hpp"

namespace kxmpmeta::cli {

/// What ProbeMedia returns, read in this process through `overlay` unless it is null; throws what ProbeMedia
/// throws.
ProbeResult ReadMediaFile(const std::string& path, const ProbeOverlay* overlay = nullptr);

}  // namespace kxmpmeta::cli
