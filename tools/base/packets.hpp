// The three packets of an encode, as the encode hands them on and the embed
// merges them.
#pragma once

#include <string>

namespace kxmpmeta::cli {

/// The three packets of an encode, in UTF-8.
struct Packets {
  std::string file;
  std::string video;
  std::string audio;
};

}  // namespace kxmpmeta::cli
