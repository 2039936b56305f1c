// An MP4 or QuickTime file as the packet's writer and its remover see it:
// the top-level boxes and the movie box, read and checked before anything is
// written, and the writes both make over them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "embed/formats/iso_boxes.hpp"
#include "embed/formats/media_file.hpp"

namespace kxmpmeta::cli {

/// Media data moves by whole blocks of this size, which ext4 and XFS insert and collapse without copying it.
inline constexpr std::uint64_t kIsoBlock = 4096;

/// `bytes` in KiB, rounded up, for a file's line: "12 KiB".
std::string Kibibytes(std::uint64_t bytes);

/// The boxes of an MP4 or QuickTime file open for an edit of its packet.
class IsoFile {
 protected:
  /// Reads and checks the top-level boxes and the movie box; throws InputError for a damaged file, Declined
  /// for one with several movie boxes.
  explicit IsoFile(MediaFile& file);

  /// Whether the movie is fragmented (an mvex box, or fragments at the top level).
  bool Fragmented() const;
  /// Whether no media data comes before the movie box.
  bool MovieFirst() const;

  /// A top-level uuid box holding an XMP packet.
  static bool IsOldPacket(const IsoBox& box) { return box.type == "uuid" && box.userType == kXmpUuid; }
  static bool IsFreeSpace(const IsoBox& box) { return box.type == "free" || box.type == "skip"; }
  /// Boxes whose bytes a new layout may take: free space and old packets.
  static bool IsRoom(const IsoBox& box) { return IsFreeSpace(box) || IsOldPacket(box); }
  /// The first of the room boxes that run up to box `i`, or `i`.
  std::size_t RoomBefore(std::size_t i) const;
  /// The last of the room boxes that follow box `i`, or `i`.
  std::size_t RoomAfter(std::size_t i) const;
  /// Where box `i` starts; for one past the last, the file's size.
  std::uint64_t StartOf(std::size_t i) const { return i < top_.size() ? top_[i].start : file_.size(); }
  /// Whether a box among [begin, end) of the top level is an old packet.
  bool HoldsOldPacket(std::size_t begin, std::size_t end) const;
  /// Whether free space at the top level holds an old packet's text.
  bool HoldsOldText() const;

  /// Throws Declined when the file's last box is sized to run to its end: it would swallow one put after it.
  void RequireRoomAtTheEnd() const;
  /// Whether `size` bytes fit where the boxes in [begin, end) stand, the rest left as a free box; a region
  /// that ends the file takes any size.
  bool Fits(std::uint64_t begin, std::uint64_t end, std::uint64_t size) const;
  /// Writes `content` over the boxes in [begin, end), where it fits: the rest a free box, or cut off where the
  /// region ends the file.
  void PutInRegion(std::uint64_t begin, std::uint64_t end, const std::string& content);
  /// Every old packet box becomes free space, its text zeroed, and so does the content of free space that
  /// holds an old packet's text; boxes at or past `from` stand `by` bytes further on.
  void ClearOldPackets(std::uint64_t from = 0, std::uint64_t by = 0);

  MediaFile& file_;
  const std::vector<IsoBox> top_;
  const std::size_t moov_;
  const Movie movie_;

 private:
  std::size_t MovieIndex() const;
};

}  // namespace kxmpmeta::cli
