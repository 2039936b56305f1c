#include "embed/formats/riff.hpp"

#include <cstdint>
#include <vector>

#include "base/errors.hpp"
#include "embed/formats/media_file.hpp"

namespace kxmpmeta::cli {

namespace {

constexpr std::uint64_t kHeaderSize = 8;  // an id and a little-endian size

struct Chunk {
  std::uint64_t start;
  std::string id;
};

}  // namespace

void WriteRiffXmp(const std::string& path, const std::string& packet, const ContainerRow& row) {
  const std::string format = row.name;
  MediaFile file(path, true);
  const std::string header = file.Read(0, 12);
  if (header.compare(0, 4, "RIFF") != 0) throw InputError("not a RIFF file");
  std::uint64_t end = kHeaderSize + LittleEndian32(header, 4);
  // A form of odd length may carry its pad byte.
  if (end > file.size()) throw InputError("the " + format + " file is cut short");
  if (end < file.size() && !(end % 2 == 1 && end + 1 == file.size()))
    throw Declined("data follows the " + format + " file's RIFF form (a file of several RIFF forms or trailing bytes)");

  std::vector<Chunk> chunks;
  std::uint64_t at = 12;
  while (at < end) {
    if (end - at < kHeaderSize) throw InputError("the " + format + " file's last chunk is cut short");
    const std::string chunkHeader = file.Read(at, kHeaderSize);
    const std::uint64_t size = LittleEndian32(chunkHeader, 4);
    if (size > end - at - kHeaderSize) throw InputError("a chunk of the " + format + " file runs past its end");
    chunks.push_back({at, chunkHeader.substr(0, 4)});
    at += kHeaderSize + size + (size % 2);
  }

  // The packet goes last, in place of an old packet that ends the form.
  std::uint64_t appendAt = (end + 1) / 2 * 2;
  for (std::size_t i = 0; i < chunks.size(); ++i) {
    if (chunks[i].id != "_PMX") continue;
    if (i + 1 == chunks.size()) {
      appendAt = chunks[i].start;
    } else {
      file.Write(chunks[i].start, "JUNK");
    }
  }
  std::string chunk = "_PMX" + LittleEndianBytes(static_cast<std::uint32_t>(packet.size())) + packet;
  if (packet.size() % 2 == 1) chunk += '\0';
  const std::uint64_t newEnd = appendAt + chunk.size();
  if (packet.size() > UINT32_MAX || newEnd - kHeaderSize > UINT32_MAX)
    throw Declined("the " + format + " file has no room for the packet within 4 GB");

  if (appendAt < file.size()) file.Truncate(appendAt);
  if (appendAt > end) file.Write(end, std::string(appendAt - end, '\0'));
  file.Write(appendAt, chunk);
  file.Write(4, LittleEndianBytes(static_cast<std::uint32_t>(newEnd - kHeaderSize)));
  file.Sync();
}

}  // namespace kxmpmeta::cli
