#include "embed/formats/riff.hpp"

#include <algorithm>
#include <cstdint>
#include <iterator>
#include <optional>
#include <string_view>
#include <vector>

#include "base/errors.hpp"
#include "embed/formats/media_file.hpp"

namespace kxmpmeta::cli {

namespace {

constexpr std::uint64_t kHeaderSize = 8;  // an id and a size
constexpr std::uint32_t kSizeInDs64 = 0xFFFFFFFF;

// How a chunk form lays out its sizes and its packet.
struct Layout {
  std::string_view form;       // the file's first four bytes
  bool bigEndian;              // IFF's sizes are most significant first
  bool wide;                   // the form's and the data's sizes are 64-bit numbers in "ds64"
  std::string_view packetId;   // the packet chunk's id
  std::string_view signature;  // the bytes before the packet in it
  std::string_view filler;     // the id an old packet chunk elsewhere takes, which readers skip
};

constexpr Layout kLayouts[] = {
    {"RIFF", false, false, "_PMX", "", "JUNK"},
    {"RF64", false, true, "_PMX", "", "JUNK"},
    {"BW64", false, true, "_PMX", "", "JUNK"},
    {"FORM", true, false, "APPL", "XMP ", "FLLR"},
};

std::uint64_t LittleEndian64(const std::string& bytes, std::size_t at) {
  return (std::uint64_t{LittleEndian32(bytes, at + 4)} << 32) | LittleEndian32(bytes, at);
}

std::string LittleEndian64Bytes(std::uint64_t value) {
  return LittleEndianBytes(static_cast<std::uint32_t>(value)) +
         LittleEndianBytes(static_cast<std::uint32_t>(value >> 32));
}

// The filler chunk of free space a switch adds after a form's end (Apple's, in AIFF and WAV).
constexpr std::string_view kAddedFiller = "FLLR";

// The ids of chunks that hold only free space, which every reader skips.
constexpr std::string_view kFillerIds[] = {"JUNK", "junk", "FLLR", "PAD ", "pad "};

struct Chunk {
  std::uint64_t start;
  std::string id;
  std::uint64_t size;  // of the content
  bool packet;         // one of ours
  bool filler;
};

// A chunk form as it stands: its layout, where its content ends and its top-level chunks.
struct Form {
  const Layout* layout = nullptr;
  std::string format;     // its name in messages
  std::uint64_t end = 0;  // 8 + the form's size
  std::vector<Chunk> chunks;
  bool leftover = false;  // bytes after the form that a stopped switch left (see Leftover)

  std::uint32_t Size32(const std::string& bytes, std::size_t at) const {
    return layout->bigEndian ? BigEndian32(bytes, at) : LittleEndian32(bytes, at);
  }
  std::string SizeBytes(std::uint32_t size) const {
    return layout->bigEndian ? BigEndianBytes(size) : LittleEndianBytes(size);
  }
};

// The 64-bit sizes of an RF64 or BW64 file: the form's, the data's, and those of the table.
struct WideSizes {
  std::uint64_t form = 0, data = 0;
  std::vector<std::pair<std::string, std::uint64_t>> table;
};

WideSizes ReadDs64(const MediaFile& file, const std::string& format) {
  const std::string header = file.Read(12, kHeaderSize);
  if (header.compare(0, 4, "ds64") != 0) throw InputError("the " + format + " file does not start with its ds64 chunk");
  const std::uint32_t size = LittleEndian32(header, 4);
  if (size < 28 || size > 28 + 12 * 1024) throw InputError("the " + format + " file's ds64 chunk is damaged");
  const std::string body = file.Read(12 + kHeaderSize, size);
  WideSizes sizes{LittleEndian64(body, 0), LittleEndian64(body, 8), {}};
  const std::uint32_t entries = LittleEndian32(body, 24);
  if (entries > (size - 28) / 12) throw InputError("the " + format + " file's ds64 table runs past its chunk");
  for (std::uint32_t i = 0; i < entries; ++i)
    sizes.table.emplace_back(body.substr(28 + 12 * i, 4), LittleEndian64(body, 28 + 12 * i + 4));
  return sizes;
}

// Whether the bytes of `form`'s file from `at` to the end are what a switch stopped while it added free space
// after the form leaves: filler chunks, the last one maybe cut short, and zeros where a crash lost some of their
// sectors. A later write takes them back.
bool Leftover(const MediaFile& file, const Form& form, std::uint64_t at) {
  constexpr std::uint64_t kMost = std::uint64_t{64} << 20;
  if (file.size() - at > kMost) return false;
  const std::string rest = file.Read(at, static_cast<std::size_t>(file.size() - at));
  for (std::size_t i = 0; i < rest.size();) {
    if (rest[i] == '\0') {
      i = rest.find_first_not_of('\0', i);
      if (i == std::string::npos) break;
      continue;
    }
    if (rest.size() - i < kHeaderSize) return false;
    const std::string id = rest.substr(i, 4);
    if (std::find(std::begin(kFillerIds), std::end(kFillerIds), id) == std::end(kFillerIds)) return false;
    const std::uint64_t size = form.Size32(rest, i + 4);
    if (size >= rest.size() - i - kHeaderSize) break;
    i += static_cast<std::size_t>(kHeaderSize + size + size % 2);
  }
  return true;
}

// The form at the start of `file`; `name` names its format in messages (empty: the form's own id).
Form ReadForm(const MediaFile& file, const std::string& name) {
  Form form;
  const std::string header = file.Read(0, 12);
  for (const Layout& layout : kLayouts)
    if (header.compare(0, 4, layout.form) == 0) form.layout = &layout;
  if (form.layout == nullptr) throw InputError("the file starts with no chunk form");
  form.format = name.empty() ? std::string(form.layout->form) : name;
  const std::string& format = form.format;
  WideSizes wide;
  if (form.layout->wide) wide = ReadDs64(file, format);
  const std::uint64_t size = form.layout->wide ? wide.form : form.Size32(header, 4);
  if (size > file.size() || kHeaderSize + size > file.size()) throw InputError("the " + format + " file is cut short");
  form.end = kHeaderSize + size;
  // A form of odd length may carry its pad byte.
  const std::uint64_t after = form.end + form.end % 2;
  form.leftover = after < file.size() && Leftover(file, form, after);
  if (after < file.size() && !form.leftover)
    throw Declined("data follows the " + format + " file's " + std::string(form.layout->form) +
                   " chunk (a file of several forms, or trailing bytes)");

  for (std::uint64_t at = 12; at < form.end;) {
    if (form.end - at < kHeaderSize) throw InputError("the " + format + " file's last chunk is cut short");
    const std::string chunkHeader = file.Read(at, kHeaderSize);
    const std::string id = chunkHeader.substr(0, 4);
    std::uint64_t chunkSize = form.Size32(chunkHeader, 4);
    if (form.layout->wide && chunkSize == kSizeInDs64) {
      bool found = id == "data";
      if (found) chunkSize = wide.data;
      for (const auto& [tableId, tableSize] : wide.table)
        if (!found && tableId == id) chunkSize = tableSize, found = true;
      if (!found) throw InputError("the size of the " + format + " file's " + id + " chunk is in no ds64 entry");
    }
    if (chunkSize > form.end - at - kHeaderSize)
      throw InputError("a chunk of the " + format + " file runs past its end");
    const std::string_view signature = form.layout->signature;
    const bool packet = id == form.layout->packetId && chunkSize >= signature.size() &&
                        file.Read(at + kHeaderSize, signature.size()) == signature;
    bool filler = false;
    for (const std::string_view fillerId : kFillerIds) filler = filler || id == fillerId;
    form.chunks.push_back({at, id, chunkSize, packet, filler});
    at += kHeaderSize + chunkSize + (chunkSize % 2);
  }
  return form;
}

// The packet chunks of `form` at `chunks` become filler with their bytes zeroed, and so does the content of
// every filler chunk that holds an old packet's text: nothing of an old packet stays readable in the file.
void ClearOldPackets(MediaFile& file, const Form& form, const std::vector<std::size_t>& chunks) {
  for (const std::size_t i : chunks) {
    file.Write(form.chunks[i].start, std::string(form.layout->filler));
    file.Zero(form.chunks[i].start + kHeaderSize, form.chunks[i].size);
  }
  for (const Chunk& chunk : form.chunks) {
    if (chunk.filler && HoldsPacketText(file, chunk.start + kHeaderSize, chunk.size))
      file.Zero(chunk.start + kHeaderSize, chunk.size);
  }
}

// The INFO list's items that --native writes, one row each.
constexpr std::pair<const char*, NativeItem> kInfoItems[] = {{"INAM", &NativeTags::title},
                                                             {"IART", &NativeTags::artist},
                                                             {"ICMT", &NativeTags::comment},
                                                             {"ICOP", &NativeTags::copyright}};

// A chunk of `id` holding `content`, and its pad byte.
std::string ChunkOf(const Form& form, std::string_view id, const std::string& content) {
  return std::string(id) + form.SizeBytes(static_cast<std::uint32_t>(content.size())) + content +
         (content.size() % 2 == 1 ? std::string(1, '\0') : "");
}

// What the native tags change in a form, planned before anything is written.
struct NativePlan {
  std::uint64_t at = 0;  // where `inPlace` goes, when it is not empty
  std::string inPlace;   // the new list, with filler after it, over the old list and the filler that followed it
  std::optional<std::size_t> filler;  // the old list, which becomes zeroed filler
  std::string appended;               // the new list, which goes at the end of the form, before the packet
  bool replacesLast = false;          // the old list ends the form (but for the packet): the new one takes its place
};

// The new content of an INFO list (`old`, its content; empty for none) with the four items as `tags` gives them:
// each kept up where it is, or taken out, and those it lacks added after the others, zero-terminated UTF-8 as
// FFmpeg writes and reads them; every other item as it was.
std::string InfoWith(const Form& form, const std::string& old, const NativeTags& tags) {
  std::string content = "INFO";
  bool kept[std::size(kInfoItems)] = {};
  for (std::size_t at = 4; at + kHeaderSize <= old.size();) {
    const std::string id = old.substr(at, 4);
    const std::uint64_t size = form.Size32(old, at + 4);
    if (size > old.size() - at - kHeaderSize)
      throw InputError("the INFO list of the " + form.format + " file runs past its end");
    const std::size_t whole =
        static_cast<std::size_t>(std::min<std::uint64_t>(kHeaderSize + size + size % 2, old.size() - at));
    std::size_t row = 0;
    // Every copy of an item takes the new text: readers differ in which copy they show.
    while (row < std::size(kInfoItems) && id != kInfoItems[row].first) ++row;
    if (row == std::size(kInfoItems)) {
      content += old.substr(at, whole);
    } else if (const std::optional<std::string>& text = tags.*kInfoItems[row].second; text) {
      kept[row] = true;
      std::string was = old.substr(at + kHeaderSize, static_cast<std::size_t>(size));
      while (!was.empty() && was.back() == '\0') was.pop_back();
      content += was == *text ? old.substr(at, whole) : ChunkOf(form, id, *text + '\0');
    } else {
      kept[row] = true;
    }
    at += whole;
  }
  for (std::size_t row = 0; row < std::size(kInfoItems); ++row)
    if (const std::optional<std::string>& text = tags.*kInfoItems[row].second; text && !kept[row])
      content += ChunkOf(form, kInfoItems[row].first, *text + '\0');
  return content;
}

// Where the INFO list with the native tags goes: in place of the old one and the filler after it when it fits
// there (or they end the form, before the packet at `packetAt`), else at the end, the old one made filler.
NativePlan PlanNativeTags(const MediaFile& file, const Form& form, const NativeTags& tags, std::uint64_t packetAt) {
  NativePlan plan;
  std::optional<std::size_t> list;
  for (std::size_t i = 0; i < form.chunks.size() && !list; ++i)
    if (form.chunks[i].id == "LIST" && form.chunks[i].size >= 4 &&
        file.Read(form.chunks[i].start + kHeaderSize, 4) == "INFO")
      list = i;
  const std::string old =
      list ? file.Read(form.chunks[*list].start + kHeaderSize, static_cast<std::size_t>(form.chunks[*list].size)) : "";
  const std::string content = InfoWith(form, old, tags);
  if ((list && content == old) || (!list && content == "INFO")) return plan;
  const std::string chunk = ChunkOf(form, "LIST", content);
  if (!list) {
    plan.appended = chunk;
    return plan;
  }
  std::size_t last = *list;
  while (last + 1 < form.chunks.size() && form.chunks[last + 1].filler) ++last;
  const Chunk& end = form.chunks[last];
  const std::uint64_t begin = form.chunks[*list].start, regionEnd = end.start + kHeaderSize + end.size + end.size % 2;
  const std::uint64_t room = regionEnd - begin;
  if (regionEnd >= packetAt) {
    plan.appended = chunk;
    plan.replacesLast = true;
    plan.at = begin;
  } else if (chunk.size() == room || chunk.size() + kHeaderSize <= room) {
    plan.at = begin;
    plan.inPlace = chunk;
    if (chunk.size() < room)
      plan.inPlace += ChunkOf(form, form.layout->filler, std::string(room - chunk.size() - kHeaderSize, '\0'));
  } else {
    plan.filler = *list;
    plan.appended = chunk;
  }
  return plan;
}

// The form's size, in its header or (RF64, BW64) in ds64, for a form that ends at `end`; nothing past what the
// form can say.
std::optional<Patch> FormSize(const Form& form, std::uint64_t end) {
  if (form.layout->wide) return Patch{12 + kHeaderSize, LittleEndian64Bytes(end - kHeaderSize)};
  if (end - kHeaderSize > UINT32_MAX) return std::nullopt;
  return Patch{4, form.SizeBytes(static_cast<std::uint32_t>(end - kHeaderSize))};
}

// `packet` as the form's packet chunk, padded to an even size.
std::string PacketChunk(const Form& form, const std::string& packet) {
  const Layout& layout = *form.layout;
  if (layout.signature.size() + packet.size() > UINT32_MAX - 1)
    throw Declined("the packet is too large for a chunk of the " + form.format + " file");
  return ChunkOf(form, layout.packetId, std::string(layout.signature) + packet);
}

// A filler chunk `id` of `size` bytes, header included, in the form's byte order.
std::optional<std::string> Filler(const Form& form, std::string_view id, std::uint64_t size) {
  if (size < kHeaderSize || size % 2 != 0 || size - kHeaderSize > UINT32_MAX) return std::nullopt;
  return std::string(id) + form.SizeBytes(static_cast<std::uint32_t>(size - kHeaderSize));
}

// How the form writes free space: its filler chunks, "FLLR" after the form's end (which ExifTool, reading chunks to
// the end of the file, skips unread where it reads a JUNK chunk whole), and its size.
FreeSpaceForm FillerOf(const Form& form) {
  return {[&form](std::uint64_t size) { return Filler(form, form.layout->filler, size); },
          [&form](std::uint64_t size) { return Filler(form, kAddedFiller, size); }, 2,
          [&form](std::uint64_t end) -> std::optional<std::vector<Patch>> {
            const std::optional<Patch> size = FormSize(form, end);
            if (!size) return std::nullopt;
            return std::vector<Patch>{*size};
          }};
}

SwitchUnit UnitOf(const Chunk& chunk) {
  return {chunk.start, kHeaderSize + chunk.size + chunk.size % 2, kHeaderSize, true, chunk.filler, chunk.packet};
}

}  // namespace

void WriteRiffXmp(const std::string& path, const std::string& packet, const ContainerRow& row,
                  const NativeTags* native) {
  MediaFile file(path, true);
  const Form form = ReadForm(file, row.name);

  // The packet goes last, in place of an old packet that ends the form; old ones elsewhere become filler.
  std::uint64_t appendAt = (form.end + 1) / 2 * 2;
  std::vector<std::size_t> fillers;
  for (std::size_t i = 0; i < form.chunks.size(); ++i) {
    if (!form.chunks[i].packet) continue;
    if (i + 1 == form.chunks.size())
      appendAt = form.chunks[i].start;
    else
      fillers.push_back(i);
  }
  // AIFF's own text chunks have no encoding its readers agree on (ExifTool and Apple read Mac Roman, FFmpeg
  // UTF-8), so its native tags are left as they are.
  NativePlan tags;
  if (native != nullptr && !form.layout->bigEndian) tags = PlanNativeTags(file, form, *native, appendAt);
  if (tags.filler) fillers.push_back(*tags.filler);
  if (tags.replacesLast) appendAt = tags.at;
  const std::string chunk = tags.appended + PacketChunk(form, packet);
  const std::optional<Patch> size = FormSize(form, appendAt + chunk.size());
  if (!size) throw Declined("the " + form.format + " file has no room for the packet within 4 GB");

  ClearOldPackets(file, form, fillers);
  if (!tags.inPlace.empty()) file.Write(tags.at, tags.inPlace);
  if (appendAt < file.size()) file.Truncate(appendAt);
  if (appendAt > form.end) file.Write(form.end, std::string(appendAt - form.end, '\0'));
  file.Write(appendAt, chunk);
  file.Write(size->at, size->bytes);
}

Removal StripRiffXmp(const std::string& path, const ContainerRow& row, bool apply) {
  MediaFile file(path, apply);
  const Form form = ReadForm(file, row.name);
  // The packet chunks that end the form go with its end, and so does the filler among and after them (the free
  // space a switch left beside the packet); the others become filler.
  std::size_t kept = form.chunks.size();
  while (kept > 0 && (form.chunks[kept - 1].packet || form.chunks[kept - 1].filler)) --kept;
  if (std::none_of(form.chunks.begin() + static_cast<long>(kept), form.chunks.end(),
                   [](const Chunk& chunk) { return chunk.packet; }))
    kept = form.chunks.size();
  std::vector<std::size_t> fillers;
  for (std::size_t i = 0; i < kept; ++i)
    if (form.chunks[i].packet) fillers.push_back(i);
  Removal removal;
  removal.packet = kept < form.chunks.size() || !fillers.empty();
  for (const Chunk& chunk : form.chunks)
    removal.oldText = removal.oldText || (chunk.filler && HoldsPacketText(file, chunk.start + kHeaderSize, chunk.size));
  if (!apply || !removal.found()) return removal;

  ClearOldPackets(file, form, fillers);
  if (kept < form.chunks.size()) {
    const std::uint64_t end = form.chunks[kept].start;
    file.Truncate(end);
    // A form that shrinks keeps within what its size can say.
    const Patch size = *FormSize(form, end);
    file.Write(size.at, size.bytes);
  }
  return removal;
}

std::optional<SwitchPlan> PlanRiffSwitch(const MediaFile& file, const std::string& packet, const ContainerRow& row) {
  const Form form = ReadForm(file, row.name);
  // The filler and packet chunks that end the form; a packet chunk before any other chunk has no header whose
  // one write hides it and exposes the new one.
  std::size_t first = form.chunks.size();
  while (first > 0 && (form.chunks[first - 1].filler || form.chunks[first - 1].packet)) --first;
  std::vector<SwitchUnit> before;
  for (std::size_t i = 0; i < first; ++i) {
    if (form.chunks[i].packet) return std::nullopt;
    before.push_back(UnitOf(form.chunks[i]));
  }
  SwitchRequest request{{}, (form.end + 1) / 2 * 2, true, PacketChunk(form, packet), 0};
  for (std::size_t i = first; i < form.chunks.size(); ++i) request.region.push_back(UnitOf(form.chunks[i]));
  // Room for one more packet of this size and a few lines more, so that the next one goes in without the form
  // growing again.
  request.room = request.bytes.size() + kSwitchRoom;
  const FreeSpaceForm filler = FillerOf(form);
  std::optional<SwitchPlan> plan = PlanSwitch(file, request, filler);
  if (!plan) return std::nullopt;
  if (form.leftover && plan->appended.empty()) plan->appendAt = plan->sizeAfter = request.regionEnd;
  ClearPacketText(file, before, *plan);
  return plan;
}

std::optional<std::string> ReadRiffXmp(const std::string& path) {
  const MediaFile file(path, false);
  const Form form = ReadForm(file, "");
  for (auto chunk = form.chunks.rbegin(); chunk != form.chunks.rend(); ++chunk) {
    if (!chunk->packet) continue;
    const std::size_t skip = form.layout->signature.size();
    return file.Read(chunk->start + kHeaderSize + skip, static_cast<std::size_t>(chunk->size - skip));
  }
  return std::nullopt;
}

}  // namespace kxmpmeta::cli
