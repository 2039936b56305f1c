// The XMP of a QuickTime file: an "XMP_" box in the movie's user data
// (moov/udta), written here because the toolkit's QuickTime handler drops the
// user data's other items when it writes.
#pragma once

#include <string>

namespace kxmpmeta::cli {

/// Puts `packet` into the QuickTime file at `path` as moov/udta/XMP_, replacing any old one and
/// keeping every other box as it is. The media data never moves, so no chunk offset changes: a
/// movie box that ends the file is rewritten in place, one that grows elsewhere becomes "free"
/// and its new version ends the file. Throws InputError for a damaged box structure, Declined for one it
/// cannot extend.
void WriteQuickTimeXmp(const std::string& path, const std::string& packet);

}  // namespace kxmpmeta::cli
