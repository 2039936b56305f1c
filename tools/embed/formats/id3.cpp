#include "embed/formats/id3.hpp"

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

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

// The UTF-8 text `utf8` as UTF-16, least significant byte first, after its byte order mark.
std::string Utf16(const std::string& utf8) {
  std::string out = "\xFF\xFE";
  const auto unit = [&](std::uint32_t u) { out += static_cast<char>(u & 0xFF), out += static_cast<char>(u >> 8); };
  for (std::size_t i = 0; i < utf8.size();) {
    const auto c = static_cast<unsigned char>(utf8[i]);
    const std::size_t length = c < 0x80 ? 1 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
    std::uint32_t code = length == 1 ? c : c & (0x7F >> length);
    for (std::size_t k = 1; k < length && i + k < utf8.size(); ++k)
      code = (code << 6) | (static_cast<unsigned char>(utf8[i + k]) & 0x3F);
    i += length;
    if (code < 0x10000) {
      unit(code);
    } else {
      unit(0xD800 + ((code - 0x10000) >> 10));
      unit(0xDC00 + ((code - 0x10000) & 0x3FF));
    }
  }
  return out;
}

// What ends a text in the encoding whose byte starts `body`: one zero byte, or two in UTF-16.
std::size_t TerminatorSize(char encoding) { return encoding == 1 || encoding == 2 ? 2 : 1; }

// `code` in UTF-8.
std::string Utf8Of(std::uint32_t code) {
  if (code < 0x80) return std::string(1, static_cast<char>(code));
  if (code < 0x800) return {static_cast<char>(0xC0 | (code >> 6)), static_cast<char>(0x80 | (code & 0x3F))};
  if (code < 0x10000)
    return {static_cast<char>(0xE0 | (code >> 12)), static_cast<char>(0x80 | ((code >> 6) & 0x3F)),
            static_cast<char>(0x80 | (code & 0x3F))};
  return {static_cast<char>(0xF0 | (code >> 18)), static_cast<char>(0x80 | ((code >> 12) & 0x3F)),
          static_cast<char>(0x80 | ((code >> 6) & 0x3F)), static_cast<char>(0x80 | (code & 0x3F))};
}

// One text of a frame in `encoding` (0 Latin-1, 1 UTF-16 after a byte order mark, 2 UTF-16 most significant
// byte first, 3 UTF-8), as UTF-8.
std::string TextIn(char encoding, const std::string& bytes) {
  if (encoding == 3) return bytes;
  std::string utf8;
  if (encoding == 0) {
    for (const char c : bytes) utf8 += Utf8Of(static_cast<unsigned char>(c));
    return utf8;
  }
  bool little = false;
  std::size_t at = 0;
  if (encoding == 1 && bytes.size() >= 2 && bytes.compare(0, 2, "\xFF\xFE") == 0) little = true, at = 2;
  if (encoding == 1 && bytes.size() >= 2 && bytes.compare(0, 2, "\xFE\xFF") == 0) at = 2;
  const auto unit = [&](std::size_t i) {
    const auto a = static_cast<unsigned char>(bytes[i]), b = static_cast<unsigned char>(bytes[i + 1]);
    return static_cast<std::uint32_t>(little ? a | (b << 8) : (a << 8) | b);
  };
  for (; at + 1 < bytes.size(); at += 2) {
    std::uint32_t code = unit(at);
    if (code >= 0xD800 && code < 0xDC00 && at + 3 < bytes.size()) {
      code = 0x10000 + ((code - 0xD800) << 10) + (unit(at + 2) - 0xDC00);
      at += 2;
    }
    utf8 += Utf8Of(code);
  }
  return utf8;
}

// The texts of a frame's body after its encoding byte (and `skip` bytes of a language), split at the
// terminators of its encoding (a zero byte, or two on a unit's edge in UTF-16), as UTF-8: a description and a
// value, or one value. Nothing for an encoding ID3 does not have.
std::optional<std::vector<std::string>> TextsOf(const std::string& body, std::size_t skip) {
  if (body.empty() || static_cast<unsigned char>(body[0]) > 3) return std::nullopt;
  const char encoding = body[0];
  const std::size_t width = TerminatorSize(encoding);
  std::vector<std::string> texts;
  std::size_t from = std::min(body.size(), 1 + skip), at = from;
  for (; at + width <= body.size(); at += width) {
    if (body.compare(at, width, std::string(width, '\0')) != 0) continue;
    texts.push_back(TextIn(encoding, body.substr(from, at - from)));
    from = at + width;
  }
  texts.push_back(TextIn(encoding, body.substr(from)));
  while (texts.size() > 1 && texts.back().empty()) texts.pop_back();
  return texts;
}

// The frames that --native writes: those that hold one text, and the comment.
constexpr std::pair<const char*, NativeItem> kTextFrames[] = {
    {"TIT2", &NativeTags::title}, {"TPE1", &NativeTags::artist}, {"TCOP", &NativeTags::copyright}};

// A frame of `id` holding `texts`, each but the last ended as its encoding ends a text, after `lead` (a
// language): UTF-8 in a 2.4 tag, UTF-16 in a 2.3 one, which has no UTF-8.
std::string TextFrame(int version, const char* id, const std::string& lead, const std::vector<std::string>& texts) {
  const char encoding = version == 4 ? 3 : 1;
  std::string body(1, encoding);
  body += lead;
  for (std::size_t i = 0; i < texts.size(); ++i) {
    body += version == 4 ? texts[i] : Utf16(texts[i]);
    if (i + 1 < texts.size()) body += std::string(TerminatorSize(encoding), '\0');
  }
  return std::string(id) + FrameSize(version, body.size()) + std::string(2, '\0') + body;
}

// The frames with the four native items as `tags` gives them: TIT2, TPE1, TCOP and the comment without a
// description (COMM, and TXXX "comment" as FFmpeg writes it, where there is one) kept up, or taken out; those
// missing added after the others; a frame whose text is already the new one, and every other frame, as it was.
std::string WithNativeFrames(const std::string& frames, int version, const NativeTags& tags) {
  std::string out;
  bool kept[std::size(kTextFrames)] = {}, comment = false;
  for (std::size_t at = 0; at + kHeaderSize <= frames.size();) {
    const std::string id = frames.substr(at, 4);
    const std::size_t size = version == 4 ? SyncSafe(frames, at + 4) : BigEndian32(frames, at + 4);
    const std::string raw = frames.substr(at, kHeaderSize + size), body = raw.substr(kHeaderSize);
    at += kHeaderSize + size;
    std::size_t row = 0;
    while (row < std::size(kTextFrames) && id != kTextFrames[row].first) ++row;
    const std::optional<std::vector<std::string>> comm = id == "COMM" ? TextsOf(body, 3) : std::nullopt;
    const std::optional<std::vector<std::string>> txxx = id == "TXXX" ? TextsOf(body, 0) : std::nullopt;
    if (row < std::size(kTextFrames)) {
      kept[row] = true;
      const std::optional<std::string>& text = tags.*kTextFrames[row].second;
      if (text)
        out += TextsOf(body, 0) == std::vector<std::string>{*text} ? raw : TextFrame(version, id.c_str(), "", {*text});
    } else if (comm && comm->size() <= 2 && comm->front().empty()) {
      comment = true;
      if (tags.comment)
        out += comm->size() == 2 && comm->back() == *tags.comment
                   ? raw
                   : TextFrame(version, "COMM", body.substr(1, 3), {"", *tags.comment});
    } else if (txxx && txxx->size() == 2 && txxx->front() == "comment") {
      if (tags.comment)
        out += txxx->back() == *tags.comment ? raw : TextFrame(version, "TXXX", "", {"comment", *tags.comment});
    } else {
      out += raw;
    }
  }
  for (std::size_t row = 0; row < std::size(kTextFrames); ++row)
    if (const std::optional<std::string>& text = tags.*kTextFrames[row].second; text && !kept[row])
      out += TextFrame(version, kTextFrames[row].first, "", {*text});
  // The language is unknown: "XXX", as ID3 writers say it.
  if (tags.comment && !comment) out += TextFrame(version, "COMM", "XXX", {"", *tags.comment});
  return out;
}

}  // namespace

void WriteId3Xmp(const std::string& path, const std::string& packet, const NativeTags* native) {
  MediaFile file(path, true);
  const Tag old = ReadTag(file);
  std::string frames = (native != nullptr ? WithNativeFrames(old.frames, old.version, *native) : old.frames) + "PRIV" +
                       FrameSize(old.version, kOwner.size() + packet.size()) + std::string(2, '\0') + kOwner + packet;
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
