// `kxmpmeta show MEDIA...`: the XMP packet embedded in each media file.
#pragma once

#include <ostream>
#include <string>
#include <vector>

namespace kxmpmeta::cli {

/// Prints the packet of each file in `media` to `out` (UTF-8), under a "==> MEDIA <==" heading
/// when there are several, and each problem to `err`. Returns the exit status: 0 when every file
/// has a packet, 1 when one has none or the toolkit failed on it, 2 when one is missing or not
/// a regular file (the worst of them).
int RunShow(const std::vector<std::string>& media, std::ostream& out, std::ostream& err);

}  // namespace kxmpmeta::cli
