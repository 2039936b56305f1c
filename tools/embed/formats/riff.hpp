// The XMP of a RIFF file (WAV, AVI): one top-level "_PMX" chunk holding the
// packet, written here so that the file's INFO list and every other chunk
// stay exactly as they are.
#pragma once

#include <string>

#include "base/containers.hpp"

namespace kxmpmeta::cli {

/// Puts `packet` into the RIFF file at `path` as its "_PMX" chunk: a packet chunk that ends the
/// form is replaced, one elsewhere becomes "JUNK", the new one ends the form; `row` names the format in
/// messages. Throws InputError for a damaged file, Declined for one it cannot extend.
void WriteRiffXmp(const std::string& path, const std::string& packet, const ContainerRow& row);

}  // namespace kxmpmeta::cli
