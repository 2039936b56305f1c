// `kxmpmeta show MEDIA...`: the XMP packet embedded in each media file.
#pragma once

#include <string>
#include <vector>

#include "app/command.hpp"

namespace kxmpmeta::cli {

/// Prints the packet of each file in `media` to `console.out` (UTF-8), under a "==> MEDIA <=="
/// heading when there are several, and each problem to `console.err`, one file after another in this
/// process. Returns the worst exit status: 0 every file has a packet, 1 one has none or the toolkit failed
/// on it, 2 one is missing or no regular file.
int ShowPackets(const std::vector<std::string>& media, Console console);

/// Prints the packet of each file of `media` as a job: the job alone for one file, a line
/// {"file": MEDIA, "job": {...}} for each of several. The properties no key holds are counted on
/// `console.err`. Returns the worst exit status, as ShowPackets does; a packet that does not parse is 2.
int ShowJobs(const std::vector<std::string>& media, Console console);

}  // namespace kxmpmeta::cli
