// `kxmpmeta show MEDIA...`: the XMP packet embedded in each media file.
#pragma once

#include <string>
#include <vector>

#include "app/command.hpp"

namespace kxmpmeta::cli {

/// Prints the packet of each file in `media` to `console.out` (UTF-8), under a "==> MEDIA <=="
/// heading when there are several, and each problem to `console.err`. Returns the worst exit
/// status: 0 every file has a packet, 1 one has none or the toolkit failed on it, 2 one is
/// missing or no regular file.
int ShowPackets(const std::vector<std::string>& media, Console console);

}  // namespace kxmpmeta::cli
