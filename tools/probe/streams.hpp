// Whether a write left a media file's streams as libavformat read them
// before: the check a tagged file passes before it replaces the old one.
#pragma once

#include <string>

#include "probe/module/result.hpp"

namespace kxmpmeta::cli {

/// How `after` reads the file's container and streams otherwise than `before` does, in words ("stream 2
/// (audio): duration 96000, was 95000"), the first difference found; empty when they read alike.
std::string StreamsDiffer(const ProbeResult& before, const ProbeResult& after);

}  // namespace kxmpmeta::cli
