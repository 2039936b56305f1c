/*
 * Lists an MP4 or QuickTime file's top-level boxes once, then answers where room lies among them
 * and overwrites stretches of them. The list is a snapshot that no write updates, so positions
 * refer to the layout as first read. Old packets must therefore be cleared before new content is
 * written: clearing goes by those positions and could overwrite it.
 */
#include "embed/formats/iso_file.hpp"

#include <algorithm>
#include <optional>

#include "base/errors.hpp"

namespace kxmpmeta::cli {

namespace {

constexpr std::uint64_t kFreeHeader = 8;

}  // namespace

std::string Kibibytes(std::uint64_t bytes) { return std::to_string((bytes + 1023) / 1024) + " KiB"; }

// Fields initialise in declaration order: MovieIndex reads top_, and movie_ needs both top_ and
// moov_, so reordering them in the class would read unbuilt fields.
IsoFile::IsoFile(MediaFile& file)
    : file_(file), top_(ReadTopLevelBoxes(file)), moov_(MovieIndex()), movie_(file, top_[moov_]) {}

std::size_t IsoFile::MovieIndex() const {
  std::optional<std::size_t> found;
  for (std::size_t i = 0; i < top_.size(); ++i) {
    if (top_[i].type != "moov") continue;
    if (found) throw Declined("the file has more than one movie box");
    found = i;
  }
  if (!found) throw InputError("the file has no movie box");
  return *found;
}

bool IsoFile::Fragmented() const {
  return movie_.fragmented() ||
         std::any_of(top_.begin(), top_.end(), [](const IsoBox& box) { return box.type == "moof"; });
}

bool IsoFile::MovieFirst() const {
  return std::none_of(top_.begin(), top_.begin() + static_cast<long>(moov_),
                      [](const IsoBox& box) { return box.type == "mdat"; });
}

// `i` may be top_.size(), which gives the first box of the room that ends the file.
std::size_t IsoFile::RoomBefore(std::size_t i) const {
  while (i > 0 && IsRoom(top_[i - 1])) --i;
  return i;
}

std::size_t IsoFile::RoomAfter(std::size_t i) const {
  while (i + 1 < top_.size() && IsRoom(top_[i + 1])) ++i;
  return i;
}

bool IsoFile::HoldsOldPacket(std::size_t begin, std::size_t end) const {
  return std::any_of(top_.begin() + static_cast<long>(std::min(begin, top_.size())),
                     top_.begin() + static_cast<long>(std::min(end, top_.size())), IsOldPacket);
}

bool IsoFile::HoldsOldText() const {
  return std::any_of(top_.begin(), top_.end(), [&](const IsoBox& box) {
    return IsFreeSpace(box) && HoldsPacketText(file_, box.start + box.header, box.size - box.header);
  });
}

void IsoFile::RequireRoomAtTheEnd() const {
  if (BigEndian32(file_.Read(top_.back().start, 4), 0) == 0)
    throw Declined("the file's last box runs to its end, so nothing can follow it");
}

bool IsoFile::Fits(std::uint64_t begin, std::uint64_t end, std::uint64_t size) const {
  // A remainder must hold a free box's 8-byte header: a region of 100 bytes takes 100 or at most
  // 92, not 95.
  return end == file_.size() || size == end - begin || size + kFreeHeader <= end - begin;
}

void IsoFile::PutInRegion(std::uint64_t begin, std::uint64_t end, const std::string& content) {
  if (end == file_.size()) {
    file_.Write(begin, content);
    if (begin + content.size() < file_.size()) file_.Truncate(begin + content.size());
  } else {
    file_.Write(begin, content + (content.size() < end - begin ? FreeBox(end - begin - content.size()) : ""));
  }
}

void IsoFile::ClearOldPackets(std::uint64_t from, std::uint64_t by) {
  for (const IsoBox& box : top_) {
    // With `from` 5000 and `by` 4096, a box listed at 6000 is written at 10096.
    const std::uint64_t at = box.start + (box.start >= from ? by : 0);
    if (IsOldPacket(box)) {
      file_.Write(at, FreeBox(box.size));
    } else if (IsFreeSpace(box) && HoldsPacketText(file_, at + box.header, box.size - box.header)) {
      // The header stays, so the box keeps its size and the boxes after it are still found.
      file_.Zero(at + box.header, box.size - box.header);
    }
  }
}

}  // namespace kxmpmeta::cli
