// The container's own title, artist, comment and copyright in the user data
// of an MP4 or QuickTime movie (moov/udta), where players and ffprobe read
// them: iTunes item list entries (udta/meta/ilst: ©nam, ©ART, ©cmt, cprt),
// QuickTime text items (©nam, ©ART, ©cmt, ©cpy) and 3GPP asset boxes
// (titl, perf, dscp, cprt).
#pragma once

#include <string>

#include "embed/formats/native_tags.hpp"

namespace kxmpmeta::cli {

/// Where a movie gets a native item it keeps nowhere yet.
enum class IsoTagHome {
  kItemList,      ///< MP4, M4A, 3GP, 3G2: an entry of the item list, which players of those read
  kUserDataText,  ///< QuickTime: a text item of the user data, which QuickTime's players read
};

/// The user data's boxes `items` (its content without the zeros QuickTime may end it with) with the four native
/// items as `tags` gives them: every place the movie already keeps one (an item list entry, a QuickTime text
/// item, a 3GPP asset box; also ilst desc and QuickTime ©des for the comment) takes the new text, or goes when
/// `tags` has none, and an item kept nowhere is added at `home`. A place whose text is already the new one, and
/// every other box, stays byte for byte. Throws InputError for boxes that run past their parent, Declined for a
/// text longer than a QuickTime text item holds.
std::string WithNativeTags(const std::string& items, const NativeTags& tags, IsoTagHome home);

}  // namespace kxmpmeta::cli
