// The three packets of an encode, as the encode hands them on and the embed
// merges them, and the sidecar name each is written under.
#pragma once

#include <cstddef>
#include <iterator>
#include <string>
#include <string_view>

namespace kxmpmeta::cli {

/// The three packets of an encode, in UTF-8.
struct Packets {
  std::string file;
  std::string video;
  std::string audio;
};

/// One packet of an encode: the sidecar it is written to, and where Packets keeps it.
struct PacketSlot {
  std::string_view sidecar;
  std::string Packets::*text;
};

/// Every packet, in the order an encode hands them on.
inline constexpr PacketSlot kPacketSlots[] = {
    {"file.xmp", &Packets::file},
    {"video.xmp", &Packets::video},
    {"audio.xmp", &Packets::audio},
};

/// How many packets an encode gives.
inline constexpr std::size_t kPacketCount = std::size(kPacketSlots);

}  // namespace kxmpmeta::cli
