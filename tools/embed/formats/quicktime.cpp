#include "embed/formats/quicktime.hpp"

#include <cstdint>
#include <vector>

#include "base/errors.hpp"
#include "embed/formats/media_file.hpp"

namespace kxmpmeta::cli {

namespace {

constexpr std::uint64_t kHeaderSize = 8;        // a 32-bit size and a type
constexpr std::uint64_t kLargeHeaderSize = 16;  // with a 64-bit size after the type

struct Box {
  std::uint64_t start;
  std::uint64_t header;  // bytes before the content
  std::uint64_t size;    // header included
  std::string type;
};

std::uint64_t BigEndian64(const std::string& bytes, std::size_t at) {
  return (std::uint64_t{BigEndian32(bytes, at)} << 32) | BigEndian32(bytes, at + 4);
}

// The boxes in bytes [begin, end) of `file`; `trailer` receives where a list ends early (a
// QuickTime user data list may end in four zero bytes).
std::vector<Box> ReadBoxes(const MediaFile& file, std::uint64_t begin, std::uint64_t end, std::uint64_t* trailer) {
  std::vector<Box> boxes;
  std::uint64_t at = begin;
  while (at < end) {
    if (end - at < kHeaderSize) break;
    const std::string header = file.Read(at, kHeaderSize);
    Box box{at, kHeaderSize, BigEndian32(header, 0), header.substr(4, 4)};
    if (box.size == 1) {
      if (end - at < kLargeHeaderSize) throw InputError("a box of the QuickTime file is cut short");
      box.header = kLargeHeaderSize;
      box.size = BigEndian64(file.Read(at + kHeaderSize, 8), 0);
    } else if (box.size == 0) {
      // A box that runs to the end of its list; only a trailer when it is the user data's end.
      if (trailer == nullptr)
        box.size = end - at;
      else
        break;
    }
    if (box.size < box.header || box.size > end - at) throw InputError("a box of the QuickTime file runs past its end");
    boxes.push_back(box);
    at += box.size;
  }
  if (at < end && trailer == nullptr) throw InputError("the QuickTime file ends inside a box header");
  if (trailer != nullptr) *trailer = at;
  return boxes;
}

std::string BoxBytes(const std::string& type, const std::string& content) {
  if (content.size() > UINT32_MAX - kHeaderSize) throw Declined("the QuickTime movie box would pass 4 GB");
  return BigEndianBytes(static_cast<std::uint32_t>(kHeaderSize + content.size())) + type + content;
}

// The user data's content with its packet boxes replaced by one holding `packet`.
std::string NewUserData(const MediaFile& file, const Box* udta, const std::string& packet) {
  std::string content;
  std::string trailer;
  if (udta != nullptr) {
    const std::uint64_t begin = udta->start + udta->header, end = udta->start + udta->size;
    std::uint64_t trailerAt = end;
    for (const Box& item : ReadBoxes(file, begin, end, &trailerAt)) {
      if (item.type != "XMP_") content += file.Read(item.start, item.size);
    }
    trailer = file.Read(trailerAt, end - trailerAt);
  }
  return content + BoxBytes("XMP_", packet) + trailer;
}

}  // namespace

void WriteQuickTimeXmp(const std::string& path, const std::string& packet) {
  MediaFile file(path, true);
  const std::vector<Box> top = ReadBoxes(file, 0, file.size(), nullptr);
  const Box* moov = nullptr;
  for (const Box& box : top) {
    if (box.type != "moov") continue;
    if (moov != nullptr) throw Declined("the QuickTime file has more than one movie box");
    moov = &box;
  }
  if (moov == nullptr) throw InputError("the QuickTime file has no movie box");
  const bool last = moov == &top.back();
  // A box sized to run to the end of the file would swallow a movie box put after it.
  if (!last && BigEndian32(file.Read(top.back().start, 4), 0) == 0)
    throw Declined("the QuickTime file's last box runs to its end");

  const std::uint64_t begin = moov->start + moov->header, end = moov->start + moov->size;
  const std::vector<Box> children = ReadBoxes(file, begin, end, nullptr);
  std::string content;
  bool placed = false;
  for (const Box& child : children) {
    if (child.type == "udta" && !placed) {
      content += BoxBytes("udta", NewUserData(file, &child, packet));
      placed = true;
    } else {
      content += file.Read(child.start, child.size);
    }
  }
  if (!placed) content += BoxBytes("udta", NewUserData(file, nullptr, packet));
  const std::string movie = BoxBytes("moov", content);

  // The room the movie box has where it stands: itself and the free space right after it.
  std::uint64_t room = moov->size;
  for (auto next = top.begin() + (moov - top.data()) + 1;
       next != top.end() && (next->type == "free" || next->type == "skip"); ++next)
    room += next->size;
  if (last) {
    file.Truncate(moov->start);
    file.Write(moov->start, movie);
  } else if (movie.size() == room || movie.size() + kHeaderSize <= room) {
    file.Write(moov->start, movie);
    if (movie.size() < room)
      file.Write(moov->start + movie.size(), BoxBytes("free", std::string(room - movie.size() - kHeaderSize, '\0')));
  } else {
    file.Write(moov->start + 4, "free");
    file.Write(file.size(), movie);
  }
  file.Sync();
}

}  // namespace kxmpmeta::cli
