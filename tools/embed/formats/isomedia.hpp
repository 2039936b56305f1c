// The XMP of MP4, M4A and QuickTime files, written here rather than by the
// toolkit: its MP4 handler puts the packet at the end of the file, where
// exiv2 fails on it and where it hides a fragmented file's index, and its
// QuickTime handler drops the user data's other items.
#pragma once

#include <optional>
#include <string>

#include "embed/formats/media_file.hpp"
#include "embed/formats/native_tags.hpp"
#include "embed/formats/removal.hpp"
#include "embed/formats/switch.hpp"

namespace kxmpmeta::cli {

/// Where a file of the family keeps its packet.
enum class IsoPacketHome {
  kUuidBox,        ///< MP4, M4A: a top-level uuid box (BE7ACFCB-97A9-42E8-9C71-999491E3AFAC)
  kMovieUserData,  ///< QuickTime: an "XMP_" box in the movie's user data (moov/udta)
};

/// Puts `packet` into the MP4 or QuickTime file at `path`, replacing any old one; every other box keeps its
/// bytes, and where media data must move its chunk offsets move with it. A movie box in front of the media
/// data stays there; one after it moves in front with `fastStart`. Everything is read and checked before the
/// first byte is written. Returns what moved, for the file's line, or nothing. Throws InputError for a damaged
/// file or one it cannot lay out so.
/// With `native`, the movie's own title, artist, comment and copyright take its values too (see WithNativeTags):
/// new ones in the item list of an MP4, as QuickTime text items of a MOV.
std::string WriteIsoMediaXmp(const std::string& path, const std::string& packet, IsoPacketHome home, bool fastStart,
                             const NativeTags* native = nullptr);

/// Takes every XMP packet out of the MP4 or QuickTime file at `path` (top-level uuid boxes, and the movie's
/// "XMP_" box with a user data box it leaves empty) and zeroes free space that holds an old packet's text;
/// with `apply` false, only says what it would do, the file opened for reading. Packet boxes become free
/// space, or go with the room around the movie box or at the end of the file; where the movie box comes
/// first, the media data moves back by the whole blocks of free space then in front of it, its chunk offsets
/// with it. Throws as WriteIsoMediaXmp does for a damaged file.
Removal StripIsoMediaXmp(const std::string& path, bool apply);

/// The switch (see embed/formats/switch.hpp) that puts `packet` into `file` where WriteIsoMediaXmp would, moving
/// no media data: into the free space beside the packet's place or, where that is the end of the file, into space
/// added there (a movie box that ends the file, a fragment index, moved after the packet in it); or nothing when
/// there is none, an old packet stands elsewhere, or `fastStart` asks to move the media data. Writes nothing;
/// throws as WriteIsoMediaXmp does for a damaged file.
std::optional<SwitchPlan> PlanIsoMediaSwitch(MediaFile& file, const std::string& packet, IsoPacketHome home,
                                             bool fastStart);

}  // namespace kxmpmeta::cli
