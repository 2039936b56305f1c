// The container's own tags that tag --native writes beside the packet, so
// that players and readers that prefer them agree with the XMP: the title,
// the artist, the comment and the copyright.
#pragma once

#include <optional>
#include <string>

namespace kxmpmeta::cli {

/// The four native items as the packet gives them, in UTF-8; one the packet holds no value for is removed.
struct NativeTags {
  std::optional<std::string> title;
  std::optional<std::string> artist;
  std::optional<std::string> comment;
  std::optional<std::string> copyright;
};

/// One of the four, as a member of NativeTags.
using NativeItem = std::optional<std::string> NativeTags::*;

}  // namespace kxmpmeta::cli
