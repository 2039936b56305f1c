// The XMP of a chunk form: RIFF (WAV, AVI), its 64-bit forms RF64 and BW64,
// and the big-endian IFF form of AIFF and AIFC. The packet is one top-level
// chunk at the end of the form ("_PMX", or an "APPL" chunk whose first four
// bytes are "XMP "), written here so that every other chunk (the INFO list,
// bext, iXML, NAME, ID3 ...) stays exactly as it is.
#pragma once

#include <optional>
#include <string>

#include "base/containers.hpp"
#include "embed/formats/media_file.hpp"
#include "embed/formats/native_tags.hpp"
#include "embed/formats/removal.hpp"
#include "embed/formats/switch.hpp"

namespace kxmpmeta::cli {

/// Puts `packet` into the chunk form at `path` as its packet chunk: a packet chunk that ends the form is
/// replaced, one elsewhere becomes filler ("JUNK"; "FLLR" in IFF), the new one ends the form and the
/// form's size (in RF64 and BW64, the one in "ds64") is updated; `row` names the format in messages.
/// Everything is read and checked before the first byte is written. Throws InputError for a damaged
/// file, Declined for one it cannot extend.
/// With `native`, the INFO list of a RIFF form (WAV, AVI, RF64, BW64) takes its title, artist, comment and
/// copyright too (INAM, IART, ICMT, ICOP), where it stands when it fits there, else at the end of the form
/// before the packet, the old list made zeroed filler; AIFF's text chunks are left as they are.
void WriteRiffXmp(const std::string& path, const std::string& packet, const ContainerRow& row,
                  const NativeTags* native = nullptr);

/// Takes the packet chunks out of the chunk form at `path`: those that end the form are cut off with its end
/// and the form's size updated, any other becomes filler with its bytes zeroed, as does the content of filler
/// that holds an old packet's text; with `apply` false, only says what it would do, the file opened for
/// reading. Throws as WriteRiffXmp does for a damaged file.
Removal StripRiffXmp(const std::string& path, const ContainerRow& row, bool apply);

/// The switch (see embed/formats/switch.hpp) that puts `packet` into the chunk form of `file` as WriteRiffXmp
/// would, among the filler chunks at the form's end, the form grown by free space where they have no room; or
/// nothing when a packet chunk stands before the form's other chunks. Writes nothing; throws as WriteRiffXmp.
std::optional<SwitchPlan> PlanRiffSwitch(const MediaFile& file, const std::string& packet, const ContainerRow& row);

/// The packet of the chunk form at `path`: its last packet chunk's, or nothing when it has none.
/// Throws InputError for a damaged file.
std::optional<std::string> ReadRiffXmp(const std::string& path);

}  // namespace kxmpmeta::cli
