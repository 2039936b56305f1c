/*
 * Decides a media file's container from its leading bytes, and checks a path's extension against
 * that decision. SniffContainer reads the head of the file, steps over ID3v2 tags, then offers the
 * remaining bytes to the sniffer of each row of one constant table, and the first row that accepts
 * wins. The sniffers share no state beyond the head they are given, which also says whether a tag
 * came before it; formats that may not follow a tag refuse on that flag. The table's last row
 * doubles as the answer when nothing matches.
 */
#include "base/containers.hpp"

#include <algorithm>
#include <array>
#include <cctype>

#include "base/errors.hpp"

namespace kxmpmeta::cli {

namespace {

// The length is tested first because substr throws when the offset lies past the end, so a short
// head simply fails to match.
bool At(const Head& head, std::size_t offset, std::string_view bytes) {
  return head.bytes.size() >= offset + bytes.size() && head.bytes.substr(offset, bytes.size()) == bytes;
}

// Goes through unsigned char so that bytes from 0x80 up do not turn negative. The caller must have
// checked that `at` is inside the bytes.
unsigned Byte(std::string_view bytes, std::size_t at) { return static_cast<unsigned char>(bytes[at]); }

std::uint32_t BigEndian(std::string_view bytes, std::size_t at) {
  return (Byte(bytes, at) << 24) | (Byte(bytes, at + 1) << 16) | (Byte(bytes, at + 2) << 8) | Byte(bytes, at + 3);
}

// The major brand of a file whose first top-level boxes are ISO boxes: the one of its `ftyp` box, empty
// when the boxes before the movie or media data have none. False when the file starts with no ISO box.
bool IsoBrand(const Head& head, std::string_view& brand) {
  static constexpr std::string_view kFirstBoxes[] = {"ftyp", "moov", "mdat", "wide", "free", "skip"};
  // `brand` is left untouched here, so callers read it only after a true result.
  if (head.behindId3) return false;
  brand = {};
  bool first = true;
  for (std::size_t at = 0; at + 8 <= head.bytes.size();) {
    const std::string_view type = head.bytes.substr(at + 4, 4);
    bool known = false;
    for (std::string_view box : kFirstBoxes) known = known || type == box;
    // An unknown type at the very start means no ISO file; after at least one known box it only
    // ends the search, with the brand empty.
    if (!known) return !first;
    first = false;
    if (type == "ftyp") {
      if (at + 12 <= head.bytes.size()) brand = head.bytes.substr(at + 8, 4);
      return true;
    }
    if (type == "moov" || type == "mdat") return true;
    const std::uint32_t size = BigEndian(head.bytes, at);
    // A size below the 8-byte box header gives no next box to step to (0 and 1 have special
    // meanings in ISO files), and adding 0 would loop forever. The file still counts as ISO.
    if (size < 8) return true;
    // For example, an 8-byte `wide` box leads to offset 8; if `mdat` is there, the result is true
    // with an empty brand, which IsoKind maps to "mov". A box reaching past the head ends the loop
    // in the same way.
    at += size;
  }
  return !first;
}

bool IsImageBrand(std::string_view brand) {
  static constexpr std::string_view kImageBrands[] = {"heic", "heix", "heim", "heis", "hevc",
                                                      "hevx", "mif1", "msf1", "avif", "avis"};
  for (std::string_view image : kImageBrands)
    if (brand == image) return true;
  return false;
}

// Image brands are ruled out first because IsoKind answers "mp4" for brands it does not single
// out, "heic" among them.
bool IsIsoOf(const Head& head, std::string_view kind) {
  std::string_view brand;
  return IsoBrand(head, brand) && !IsImageBrand(brand) && IsoKind(brand) == kind;
}

bool SniffMp4(const Head& head) { return IsIsoOf(head, "mp4"); }
bool SniffMov(const Head& head) { return IsIsoOf(head, "mov"); }
bool Sniff3gp(const Head& head) { return IsIsoOf(head, "3gp"); }
bool Sniff3g2(const Head& head) { return IsIsoOf(head, "3g2"); }
bool SniffHeif(const Head& head) {
  std::string_view brand;
  return IsoBrand(head, brand) && IsImageBrand(brand);
}

// The four bytes between the form and the type hold the chunk size, which is not checked.
bool IsRiff(const Head& head, std::string_view form, std::string_view type) {
  return !head.behindId3 && At(head, 0, form) && At(head, 8, type);
}
bool SniffWave(const Head& head) { return IsRiff(head, "RIFF", "WAVE"); }
bool SniffRf64(const Head& head) { return IsRiff(head, "RF64", "WAVE"); }
bool SniffBw64(const Head& head) { return IsRiff(head, "BW64", "WAVE"); }
bool SniffAvi(const Head& head) { return IsRiff(head, "RIFF", "AVI "); }
bool SniffWebP(const Head& head) { return IsRiff(head, "RIFF", "WEBP"); }
bool SniffAiff(const Head& head) { return IsRiff(head, "FORM", "AIFF") || IsRiff(head, "FORM", "AIFC"); }

// The bytes of a stream that may follow an ID3v2 tag, past the zeros some taggers leave after it.
std::string_view AfterPadding(const Head& head) {
  if (!head.behindId3) return head.bytes;
  const std::size_t first = head.bytes.find_first_not_of('\0');
  return first == std::string_view::npos ? std::string_view() : head.bytes.substr(first);
}

// An MPEG audio frame header of layer I, II or III with a valid bit rate and sample rate.
bool SniffMp3(const Head& head) {
  // FF FB 90 passes: version bits 3, layer bits 1, bit rate index 9, sample rate index 0. The
  // values refused are the reserved or invalid ones of each field.
  const std::string_view b = AfterPadding(head);
  if (b.size() < 4 || Byte(b, 0) != 0xFF || (Byte(b, 1) & 0xE0) != 0xE0) return false;
  const unsigned version = (Byte(b, 1) >> 3) & 3, layer = (Byte(b, 1) >> 1) & 3;
  const unsigned bitrate = Byte(b, 2) >> 4, sampleRate = (Byte(b, 2) >> 2) & 3;
  return version != 1 && layer != 0 && bitrate != 15 && sampleRate != 3;
}

// An ADTS header: the frame sync with layer 0, which is AAC.
bool SniffAdts(const Head& head) {
  const std::string_view b = AfterPadding(head);
  // The mask 0xF6 leaves out the MPEG version bit and the CRC bit, so both F1 and F9 pass as the
  // second byte. SniffMp3 refuses layer 0, so no header satisfies both sniffers.
  return b.size() >= 4 && Byte(b, 0) == 0xFF && (Byte(b, 1) & 0xF6) == 0xF0 && ((Byte(b, 2) >> 2) & 0xF) < 13;
}

bool SniffFlac(const Head& head) { return AfterPadding(head).substr(0, 4) == "fLaC"; }

bool Starts(const Head& head, std::string_view bytes) { return !head.behindId3 && At(head, 0, bytes); }
bool SniffOgg(const Head& head) { return Starts(head, "OggS"); }
// Matroska and WebM open with the same EBML signature; the document type alone separates them, so
// exactly one of the two accepts such a head.
bool SniffMatroska(const Head& head) { return Starts(head, "\x1A\x45\xDF\xA3") && !HasWebmDocType(head.bytes); }
bool SniffWebM(const Head& head) { return Starts(head, "\x1A\x45\xDF\xA3") && HasWebmDocType(head.bytes); }
// Looks for the sync byte 0x47 at the start of two packets in a row: 188-byte packets, or 192-byte
// ones whose first 4 bytes precede the sync byte.
bool SniffMpegTs(const Head& head) {
  return !head.behindId3 &&
         ((At(head, 0, "\x47") && At(head, 188, "\x47")) || (At(head, 4, "\x47") && At(head, 196, "\x47")));
}
// The length is given because the literal holds zero bytes: without it the view would end at the
// first one, be empty and match any head not behind a tag.
bool SniffMpegPs(const Head& head) { return Starts(head, std::string_view("\0\0\1\xBA", 4)); }
bool SniffMxf(const Head& head) { return Starts(head, "\x06\x0E\x2B\x34"); }
bool SniffFlv(const Head& head) { return Starts(head, "FLV\x01"); }
bool SniffAsf(const Head& head) { return Starts(head, "\x30\x26\xB2\x75\x8E\x66\xCF\x11\xA6\xD9"); }
bool SniffJpeg(const Head& head) { return Starts(head, "\xFF\xD8\xFF"); }
bool SniffPng(const Head& head) { return Starts(head, "\x89PNG\r\n\x1A\n"); }
bool SniffGif(const Head& head) { return Starts(head, "GIF87a") || Starts(head, "GIF89a"); }
bool SniffTiff(const Head& head) {
  return Starts(head, std::string_view("II*\0", 4)) || Starts(head, std::string_view("MM\0*", 4));
}
// An XMP packet as a file of its own: text that starts with the packet's wrapper or its x:xmpmeta element.
bool SniffXmpPacket(const Head& head) {
  if (head.behindId3) return false;
  std::string_view text = head.bytes;
  // The min turns npos into the full length, so text of nothing but white space becomes empty
  // instead of overrunning.
  auto skipSpace = [&text] { text.remove_prefix(std::min(text.find_first_not_of(" \t\r\n"), text.size())); };
  if (text.starts_with("\xEF\xBB\xBF")) text.remove_prefix(3);
  skipSpace();
  if (text.starts_with("<?xml ")) {
    const std::size_t end = text.find("?>");
    if (end == std::string_view::npos) return false;
    text.remove_prefix(end + 2);
    skipSpace();
  }
  return text.starts_with("<?xpacket") || text.starts_with("<x:xmpmeta") || text.starts_with("<x:xapmeta");
}
bool SniffAnything(const Head&) { return true; }

// Row order matters, since both the sniffing and the extension lookup take the first match. This
// expansion uses the first ten arguments of each entry and drops the rest.
constexpr ContainerRow kRows[] = {
#define KXMPMETA_CONTAINER(Id, Name, Names, Extensions, Kind, JobName, VideoMime, AudioMime, Sniff, Signature, Writer, \
                           Reader, Strip, Packet, Refusal)                                                             \
  {ContainerId::k##Id, Name, Names, Extensions, Kind, JobName, VideoMime, AudioMime, Sniff, Signature},
#include "base/containers.def"
};

// ID3v2 tags that follow one another are skipped together, up to this many.
constexpr int kMostId3Tags = 4;

}  // namespace

std::span<const ContainerRow> ContainerRows() { return kRows; }

const ContainerRow& RowOf(ContainerId id) {
  for (const ContainerRow& row : kRows)
    if (row.id == id) return row;
  return kRows[std::size(kRows) - 1];
}

// Returns null when the name has no extension, when `row` itself accepts it, or when no row knows
// it. The comparison is in lower case, so "a/clip.MP4" is looked up as "mp4".
const ContainerRow* OtherFormatNamed(const ContainerRow& row, std::string_view path) {
  const std::string_view name = path.substr(path.rfind('/') + 1);
  const std::size_t dot = name.rfind('.');
  if (dot == std::string_view::npos || dot + 1 == name.size()) return nullptr;
  std::string extension(name.substr(dot + 1));
  for (char& c : extension) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  auto takes = [&](const ContainerRow& r) {
    // Walks a space-separated list and compares whole words, so "mp" does not match an entry
    // "mp4".
    for (std::string_view list = r.extensions; !list.empty();) {
      const std::size_t end = std::min(list.find(' '), list.size());
      if (list.substr(0, end) == extension) return true;
      list.remove_prefix(std::min(end + 1, list.size()));
    }
    return false;
  };
  if (takes(row)) return nullptr;
  for (const ContainerRow& other : kRows)
    if (takes(other)) return &other;
  return nullptr;
}

// Returns the tag's whole length, or 0 when no valid tag header starts here. The size field has 7
// bits per byte: 00 00 02 01 gives 2 * 128 + 1 = 257, so the tag takes 267 bytes, or 277 with a
// footer.
std::uint64_t Id3v2TagSize(std::string_view bytes) {
  if (bytes.size() < 10 || bytes.substr(0, 3) != "ID3" || Byte(bytes, 3) == 0xFF || Byte(bytes, 4) == 0xFF) return 0;
  std::uint64_t size = 0;
  for (std::size_t i = 6; i < 10; ++i) {
    if (Byte(bytes, i) >= 0x80) return 0;
    size = (size << 7) | Byte(bytes, i);
  }
  const bool footer = (Byte(bytes, 5) & 0x10) != 0;
  return 10 + size + (footer ? 10 : 0);
}

const ContainerRow& SniffContainer(const ByteReader& read, std::uint64_t size) {
  std::string bytes = read(0, kSniffSize);
  Head head{bytes, false};
  std::uint64_t at = 0;
  for (int tags = 0; tags < kMostId3Tags; ++tags) {
    const std::uint64_t tag = Id3v2TagSize(bytes);
    if (tag == 0) break;
    // A tag ending exactly at the end of the file is accepted; one byte more is refused before
    // anything is read there.
    if (at + tag > size) throw InputError("the file ends inside its ID3v2 tag");
    at += tag;
    bytes = read(at, kSniffSize);
    // Rebuilt after each refill of `bytes`, so the sniffers see what follows the tag and know that
    // one came before.
    head = {bytes, true};
  }
  for (const ContainerRow& row : kRows)
    if (row.sniff(head)) return row;
  return kRows[std::size(kRows) - 1];
}

std::string_view IsoKind(std::string_view majorBrand) {
  // Files without a brand are QuickTime's, from before brands existed.
  if (majorBrand.empty() || majorBrand.substr(0, 2) == "qt") return "mov";
  if (majorBrand.substr(0, 3) == "3gp") return "3gp";
  if (majorBrand.substr(0, 3) == "3g2") return "3g2";
  return "mp4";
}

bool HasWebmDocType(std::string_view bytes) {
  // ffmpeg writes the document type as EBML element 0x4282 of four bytes near the start.
  return bytes.substr(0, 64).find("\x42\x82\x84webm") != std::string_view::npos;
}

}  // namespace kxmpmeta::cli
