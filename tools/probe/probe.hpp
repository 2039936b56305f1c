// Probing a media file with FFmpeg's libraries: what can be known of it,
// written as a job.
#pragma once

#include <string>

#include "probe/module/module.hpp"
#include "probe/module/result.hpp"

namespace kxmpmeta::cli {

/// Probes the regular file at `path`. Reads only what libavformat needs to
/// know the streams (a few MB and one decoded frame at most, ten seconds at
/// most) and opens nothing else the file may name. Throws InputError saying
/// why when the file cannot be read or is not media libavformat knows; the
/// caller names the file. With an `overlay` the file is read as one write of its bytes would leave it.
ProbeResult ProbeMedia(const std::string& path, const ProbeOverlay* overlay = nullptr);

/// Loads the probe module, with FFmpeg's libraries, unless it is loaded; throws std::runtime_error when
/// it cannot be found or loaded.
void LoadProbeModule();

}  // namespace kxmpmeta::cli
