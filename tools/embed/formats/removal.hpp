// What taking a file's XMP packet out finds and does, as each writer's
// remover reports it: the remover reads and checks the whole structure
// first, so it can say what it would remove without writing anything.
#pragma once

#include <string>

namespace kxmpmeta::cli {

/// What a remover found in a file and, when it was asked to apply it, removed or zeroed.
struct Removal {
  bool packet = false;   ///< an XMP packet, taken out with the box, chunk or frame that carried it
  bool oldText = false;  ///< free space that holds an old packet's text, zeroed
  std::string moved;     ///< what moved in the file, for its line; empty when nothing did
  bool found() const { return packet || oldText; }
};

}  // namespace kxmpmeta::cli
