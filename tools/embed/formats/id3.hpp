// The XMP of an MP3 file: a PRIV frame owned by "XMP" in the ID3v2 tag at the
// start of the file, written here so that every other frame, the ID3v1 tag
// and the audio stay exactly as they are.
#pragma once

#include <string>

#include "embed/formats/native_tags.hpp"
#include "embed/formats/removal.hpp"

namespace kxmpmeta::cli {

/// Puts `packet` into the MP3 file at `path` as the ID3v2 tag's "XMP" PRIV frame, replacing the
/// old one; a file without an ID3v2 tag gets an ID3v2.3 tag holding only that frame. The tag is
/// rewritten in its own space when it fits, otherwise the audio moves up in place to make room. Throws Declined for a
/// tag it cannot rewrite without changing its other frames.
/// With `native`, the tag's TIT2, TPE1, TCOP and comment frames take its title, artist, copyright and comment too
/// (UTF-8 in a 2.4 tag, UTF-16 in a 2.3 one), each other frame as it was.
void WriteId3Xmp(const std::string& path, const std::string& packet, const NativeTags* native = nullptr);

/// Takes the "XMP" PRIV frame out of the ID3v2 tag of the MP3 file at `path`: a tag that then holds no frame
/// goes whole, another is rewritten with its other frames as they were and at most the padding a write
/// leaves, the audio moving back by what it no longer takes; with `apply` false, only says what it would
/// do, the file opened for reading. Throws as WriteId3Xmp does for a tag it cannot rewrite.
Removal StripId3Xmp(const std::string& path, bool apply);

}  // namespace kxmpmeta::cli
