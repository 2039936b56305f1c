#include "embed/formats/id3.hpp"

#include <algorithm>
#include <cstdint>
#include <utility>

#include "base/errors.hpp"
#include "embed/formats/media_file.hpp"

namespace kxmpmeta::cli {

namespace {

constexpr std::size_t kHeaderSize = 10;  // of the tag and of each frame
constexpr std::uint32_t kSyncSafeLimit = 1u << 28;
// Room left after the frames of a new or grown tag, so that the next packet usually fits.
constexpr std::size_t kPadding = 1024;
const std::string kOwner("XMP\0", 4);

std::uint32_t SyncSafe(const std::string& bytes, std::size_t at) {
  std::uint32_t value = 0;
  for (std::size_t i = 0; i < 4; ++i) value = (value << 7) | (static_cast<unsigned char>(bytes[at + i]) & 0x7F);
  return value;
}

std::string SyncSafeBytes(std::uint32_t value) {
  std::string bytes(4, '\0');
  for (std::size_t i = 0; i < 4; ++i) bytes[3 - i] = static_cast<char>((value >> (7 * i)) & 0x7F);
  return bytes;
}

struct Tag {
  int version = 3;
  char flags = 0;
  std::size_t size = 0;  // header included; 0 when the file has none
  std::string frames;    // every frame but the packet's, as they stood
  bool packet = false;   // it holds the packet's frame
};

Tag ReadTag(const MediaFile& file) {
  Tag tag;
  if (file.size() < kHeaderSize || file.Read(0, 3) != "ID3") return tag;
  const std::string header = file.Read(0, kHeaderSize);
  tag.version = header[3];
  tag.flags = header[5];
  const auto flags = static_cast<unsigned char>(tag.flags);
  // Frames of other layouts would have to be re-encoded to be kept; refuse rather than change them.
  if (tag.version != 3 && tag.version != 4)
    throw Declined("the MP3 file's ID3v2." + std::to_string(tag.version) + " tag cannot be rewritten");
  if ((flags & 0xD0) != 0)
    throw Declined("the MP3 file's ID3v2 tag is unsynchronised, extended or has a footer and cannot be rewritten");
  tag.size = kHeaderSize + SyncSafe(header, 6);
  const std::string body = file.Read(kHeaderSize, tag.size - kHeaderSize);
  std::size_t at = 0;
  while (at + kHeaderSize <= body.size() && body[at] != '\0') {
    const std::uint32_t size = tag.version == 4 ? SyncSafe(body, at + 4) : BigEndian32(body, at + 4);
    if (size > body.size() - at - kHeaderSize)
      throw InputError("a frame of the MP3 file's ID3v2 tag runs past its end");
    const bool ourPacket =
        body.compare(at, 4, "PRIV") == 0 && body.compare(at + kHeaderSize, kOwner.size(), kOwner) == 0;
    if (!ourPacket) tag.frames.append(body, at, kHeaderSize + size);
    tag.packet = tag.packet || ourPacket;
    at += kHeaderSize + size;
  }
  return tag;
}

std::string FrameSize(int version, std::size_t size) {
  return version == 4 ? SyncSafeBytes(static_cast<std::uint32_t>(size))
                      : BigEndianBytes(static_cast<std::uint32_t>(size));
}

// The tag of `size` bytes, header included, holding `frames` and zeros after them.
std::string TagBytes(const Tag& old, std::string frames, std::size_t size) {
  frames.resize(size - kHeaderSize, '\0');
  return "ID3" + std::string(1, static_cast<char>(old.version)) + '\0' + old.flags +
         SyncSafeBytes(static_cast<std::uint32_t>(size - kHeaderSize)) + frames;
}

}  // namespace

void WriteId3Xmp(const std::string& path, const std::string& packet) {
  MediaFile file(path, true);
  const Tag old = ReadTag(file);
  std::string frames = old.frames + "PRIV" + FrameSize(old.version, kOwner.size() + packet.size()) +
                       std::string(2, '\0') + kOwner + packet;
  if (frames.size() + kPadding >= kSyncSafeLimit) throw Declined("the packet is too large for an ID3v2 tag");
  // The tag keeps its size when the frames fit, so the audio does not move.
  const bool fits = old.size >= kHeaderSize + frames.size();
  const std::size_t size = fits ? old.size : kHeaderSize + frames.size() + kPadding;
  if (!fits) file.InsertGap(old.size, size - old.size);
  file.Write(0, TagBytes(old, std::move(frames), size));
}

Removal StripId3Xmp(const std::string& path, bool apply) {
  MediaFile file(path, apply);
  const Tag old = ReadTag(file);
  Removal removal;
  removal.packet = old.packet;
  if (!apply || !old.packet) return removal;
  // The space the packet took is the writer's, as is padding past what it leaves.
  const std::size_t size = old.frames.empty() ? 0 : std::min(old.size, kHeaderSize + old.frames.size() + kPadding);
  file.RemoveRange(size, old.size - size);
  if (size > 0) file.Write(0, TagBytes(old, old.frames, size));
  return removal;
}

}  // namespace kxmpmeta::cli
