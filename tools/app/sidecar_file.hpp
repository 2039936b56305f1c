// NAME.xmp beside NAME.ext: a media file's one sidecar, by the convention
// asset managers and editors read, and the check that no other media file
// beside it would be described by the same sidecar.
#pragma once

#include <string>

namespace kxmpmeta::cli {

/// The XMP sidecar beside `media`: its name with the extension replaced by ".xmp" (clip.mov gives clip.xmp;
/// a name without an extension gets ".xmp" after it).
std::string SidecarPathOf(const std::string& media);

/// Throws Declined when another file beside `media` has its name but an extension the table of containers
/// gives a format (in lower or upper case): clip.mov and clip.wav would share clip.xmp, and neither could
/// tell which file its properties describe.
void RequireOwnSidecar(const std::string& media);

}  // namespace kxmpmeta::cli
