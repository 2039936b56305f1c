// The containers the command knows (base/containers.def): their names, how
// a file's first bytes show which one it is, and the names the probe gives
// them in jobs. The embed adds to each row how its packet is written.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>

namespace kxmpmeta::cli {

/// One identifier per row of base/containers.def, in its order.
enum class ContainerId {
#define KXMPMETA_CONTAINER(Id, ...) k##Id,
#include "base/containers.def"
};

/// The bytes a sniff looks at: the file's first ones, or those after its leading ID3v2 tags.
struct Head {
  std::string_view bytes;
  bool behindId3 = false;
};

/// One container: what it is called, and how its first bytes show it.
struct ContainerRow {
  ContainerId id;
  const char* name;        ///< in messages: "WAV", "Matroska (MKV)"
  const char* names;       ///< in lists: "MP4, M4A"
  const char* extensions;  ///< its files' name extensions, lower case, separated by spaces: "mp4 m4a m4v m4b"
  const char* kind;        ///< the probe's name for it ("mp4", "wav", "matroska")
  const char* jobName;     ///< in a job's videoFormat and audioFormat, or null
  const char* videoMime;   ///< a job's format with video, or null
  const char* audioMime;   ///< a job's format with audio only, or null
  bool (*sniff)(const Head& head);
  const char* signature;  ///< the bytes that sniff it, in words
};

/// Every row, in the order files are tried against them; the last takes any file.
std::span<const ContainerRow> ContainerRows();

/// The row of `id`.
const ContainerRow& RowOf(ContainerId id);

/// The format that the extension of the file name `path` names, when `row` is not named so: for an MP4
/// file's `row` and "tagged.mov", MOV. Null when `row` takes the extension (in any letter case), or the
/// name has none, or no row takes it.
const ContainerRow* OtherFormatNamed(const ContainerRow& row, std::string_view path);

/// How many bytes a sniff reads, at the start and after an ID3v2 tag.
inline constexpr std::size_t kSniffSize = 4096;

/// Reads `count` bytes at `offset` of the file being sniffed (fewer where it ends).
using ByteReader = std::function<std::string(std::uint64_t offset, std::size_t count)>;

/// The row of a file of `size` bytes, from its first bytes and, behind leading ID3v2 tags, the
/// bytes after them: each file is sniffed once, and the row is passed along. Throws InputError for a
/// file that ends inside such a tag.
const ContainerRow& SniffContainer(const ByteReader& read, std::uint64_t size);

/// The size of the ID3v2 tag that `bytes` start with, header and footer included; 0 for none.
std::uint64_t Id3v2TagSize(std::string_view bytes);

/// The kind of an MP4-family file by its major brand ("" for a file without `ftyp`): "mov" for
/// QuickTime's brand or none, "3gp", "3g2", else "mp4".
std::string_view IsoKind(std::string_view majorBrand);

/// Whether the EBML header at the start of `bytes` names the document type "webm".
bool HasWebmDocType(std::string_view bytes);

}  // namespace kxmpmeta::cli
