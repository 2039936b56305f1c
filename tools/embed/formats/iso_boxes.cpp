#include "embed/formats/iso_boxes.hpp"

#include <algorithm>
#include <iterator>
#include <utility>

#include "base/errors.hpp"

namespace kxmpmeta::cli {

const std::string kXmpUuid("\xBE\x7A\xCF\xCB\x97\xA9\x42\xE8\x9C\x71\x99\x94\x91\xE3\xAF\xAC", 16);

namespace {

constexpr std::uint64_t kHeaderSize = 8;        // a 32-bit size and a type
constexpr std::uint64_t kLargeHeaderSize = 16;  // with a 64-bit size after the type
constexpr std::uint64_t kUserTypeSize = 16;
// A movie box past this size is no movie of a file anyone made; it would only be read into memory.
constexpr std::uint64_t kMovieLimit = std::uint64_t{256} << 20;

// Which boxes are looked into, by the box they stand in: the way to the sample tables and the data references.
constexpr std::pair<const char*, const char*> kLookedInto[] = {
    {"moov", "trak"}, {"trak", "mdia"}, {"trak", "edts"}, {"mdia", "minf"}, {"minf", "stbl"}, {"minf", "dinf"},
};

// The boxes rebuilt when chunk offsets move: those that hold the chunk offset tables.
constexpr const char* kOnTheWayToChunkOffsets[] = {"moov", "trak", "mdia", "minf", "stbl"};

// Each table whose entries are counted: where its count stands in the box, the size of an entry by the box's
// version (0, 1), and the header's minimum size for boxes that have no count.
struct TableRule {
  const char* type;
  std::uint64_t countAt;
  std::uint64_t entry[2];
};
constexpr TableRule kTables[] = {
    {"stts", 12, {8, 8}}, {"ctts", 12, {8, 8}}, {"stss", 12, {4, 4}}, {"stps", 12, {4, 4}},   {"stsc", 12, {12, 12}},
    {"stsz", 16, {4, 4}}, {"stco", 12, {4, 4}}, {"co64", 12, {8, 8}}, {"elst", 12, {12, 20}},
};

// Headers whose fields the toolkit and the players read: their smallest size by version (0, 1).
struct HeaderRule {
  const char* type;
  const char* name;
  std::uint64_t size[2];
};
constexpr HeaderRule kHeaders[] = {
    {"mvhd", "movie header", {108, 120}},
    {"tkhd", "track header", {92, 104}},
    {"mdhd", "media header", {32, 44}},
};

bool IsOneOf(const std::string& type, const auto& types) {
  return std::any_of(std::begin(types), std::end(types), [&](const char* t) { return type == t; });
}

// A box header read from `header` (at least 8 bytes, more when it has them) at `start`.
IsoBox HeaderAt(const std::string& header, std::uint64_t start) {
  IsoBox box{start, kHeaderSize, BigEndian32(header, 0), header.substr(4, 4), ""};
  if (box.size == 1) {
    if (header.size() < kLargeHeaderSize) throw InputError("a box of the file is cut short");
    box.header = kLargeHeaderSize;
    box.size = BigEndian64(header, kHeaderSize);
  }
  if (box.type == "uuid" && header.size() >= box.header + kUserTypeSize) {
    box.userType = header.substr(box.header, kUserTypeSize);
    box.header += kUserTypeSize;
  }
  return box;
}

std::uint32_t Version(const std::string& bytes, const IsoBox& box) {
  return box.size > kHeaderSize ? static_cast<unsigned char>(bytes[box.start + kHeaderSize]) : 0;
}

}  // namespace

std::vector<IsoBox> ChildBoxes(const std::string& bytes, std::uint64_t begin, std::uint64_t end,
                               std::uint64_t* trailer) {
  std::vector<IsoBox> boxes;
  std::uint64_t at = begin;
  while (end - at >= kHeaderSize) {
    IsoBox box = HeaderAt(bytes.substr(at, std::min<std::uint64_t>(end - at, kLargeHeaderSize + kUserTypeSize)), at);
    if (box.size == 0 && trailer != nullptr) break;
    if (box.size == 0) throw InputError("the movie box is damaged: a box inside it has no size");
    if (box.size < box.header || box.size > end - at)
      throw InputError("the movie box is damaged: its " + box.type + " box runs past its end");
    boxes.push_back(box);
    at += box.size;
  }
  if (trailer != nullptr) {
    *trailer = at;
  } else if (at != end) {
    throw InputError("the movie box is damaged: it ends inside a box header");
  }
  return boxes;
}

std::vector<IsoBox> ReadTopLevelBoxes(const MediaFile& file) {
  std::vector<IsoBox> boxes;
  for (std::uint64_t at = 0; at < file.size();) {
    const std::uint64_t left = file.size() - at;
    if (left < kHeaderSize) throw InputError("the file ends inside a box header");
    IsoBox box = HeaderAt(file.Read(at, std::min<std::uint64_t>(left, kLargeHeaderSize + kUserTypeSize)), at);
    if (box.size == 0) box.size = left;  // runs to the end of the file
    if (box.size < box.header || box.size > left) throw InputError("a box of the file runs past its end");
    boxes.push_back(box);
    at += box.size;
  }
  return boxes;
}

std::string BoxBytes(const std::string& type, const std::string& content) {
  if (content.size() > UINT32_MAX - kHeaderSize) throw Declined("the movie box would pass 4 GB");
  return BigEndianBytes(static_cast<std::uint32_t>(kHeaderSize + content.size())) + type + content;
}

std::string FreeBox(std::uint64_t size) {
  if (size <= UINT32_MAX)
    return BigEndianBytes(static_cast<std::uint32_t>(size)) + "free" + std::string(size - kHeaderSize, '\0');
  return BigEndianBytes(1) + "free" + BigEndianBytes64(size) + std::string(size - kLargeHeaderSize, '\0');
}

Movie::Movie(const MediaFile& file, const IsoBox& moov) {
  if (moov.size > kMovieLimit) throw Declined("the movie box is larger than 256 MiB");
  bytes_ = file.Read(moov.start, static_cast<std::size_t>(moov.size));
  header_ = moov.header;
  bool header = false;
  for (const IsoBox& child : ChildBoxes(bytes_, moov.header, moov.size, nullptr)) {
    header = header || child.type == "mvhd";
    fragmented_ = fragmented_ || child.type == "mvex";
    if (child.type != "udta") continue;
    std::uint64_t trailer = 0;
    for (const IsoBox& item : ChildBoxes(bytes_, child.start + child.header, child.end(), &trailer))
      holdsPacket_ = holdsPacket_ || item.type == "XMP_";
  }
  if (!header) throw InputError("the movie box is damaged: it has no movie header (mvhd)");
  Check("moov", moov.header, moov.size);
}

// Checks the boxes in [begin, end) of the movie, which stand in a box of type `parent`, and those they hold that
// lead to the sample tables and the data references.
void Movie::Check(const std::string& parent, std::uint64_t begin, std::uint64_t end) {
  for (const IsoBox& box : ChildBoxes(bytes_, begin, end, nullptr)) {
    const std::uint32_t version = std::min<std::uint32_t>(Version(bytes_, box), 1);
    for (const HeaderRule& rule : kHeaders) {
      if (box.type == rule.type && box.size < rule.size[version])
        throw InputError(std::string("the movie box is damaged: its ") + rule.name + " (" + rule.type +
                         ") is cut short");
    }
    for (const TableRule& rule : kTables) {
      if (box.type != rule.type) continue;
      if (box.size < rule.countAt + 4)
        throw InputError("the movie box is damaged: its " + box.type + " table is cut short");
      const std::uint64_t count = BigEndian32(bytes_, box.start + rule.countAt);
      // A sample size table whose samples are all of one size lists none.
      const bool listed = box.type != "stsz" || BigEndian32(bytes_, box.start + 12) == 0;
      const std::uint64_t holds = (box.size - rule.countAt - 4) / rule.entry[version];
      if (listed && count > holds)
        throw InputError("the movie box is damaged: its " + box.type + " table counts " + std::to_string(count) +
                         " entries but holds " + std::to_string(holds));
    }
    if (box.type == "saio") unmovable_ = "a track's auxiliary sample data is found by file offsets (saio)";
    if (box.type == "dref" && box.size >= 16) {
      for (const IsoBox& entry : ChildBoxes(bytes_, box.start + 16, box.end(), nullptr)) {
        // Flag 1 says the media is in this file; other entries name files or addresses elsewhere.
        const bool here = entry.size >= 12 && (static_cast<unsigned char>(bytes_[entry.start + 11]) & 1) != 0;
        if (!here) unmovable_ = "a track's media is in another file";
      }
    }
    for (const auto& [outer, inner] : kLookedInto) {
      if (parent == outer && box.type == inner) Check(box.type, box.start + box.header, box.end());
    }
  }
}

bool Movie::MayChange(const UserDataEdit& edit) const {
  return edit.action == UserDataEdit::Packet::kPut || (edit.action == UserDataEdit::Packet::kRemove && holdsPacket_) ||
         edit.native != nullptr;
}

bool Movie::Changes(const UserDataEdit& edit) const { return MayChange(edit) && Bytes(0, 0, edit) != bytes_; }

std::string Movie::Bytes(std::uint64_t from, std::int64_t by, const UserDataEdit& edit) const {
  if (by == 0 && !MayChange(edit)) return bytes_;
  return Rebuilt(IsoBox{0, header_, bytes_.size(), "moov", ""}, from, by, MayChange(edit) ? &edit : nullptr);
}

// `box` of the movie with the chunk offsets in it moved, and, for the movie box itself, its user data edited.
std::string Movie::Rebuilt(const IsoBox& box, std::uint64_t from, std::int64_t by, const UserDataEdit* edit) const {
  if (by != 0 && (box.type == "stco" || box.type == "co64")) {
    const std::uint64_t count = BigEndian32(bytes_, box.start + 12);
    const std::uint64_t width = box.type == "stco" ? 4 : 8;
    std::vector<std::uint64_t> offsets(count);
    bool wide = width == 8;
    for (std::uint64_t i = 0; i < count; ++i) {
      const std::size_t at = box.start + 16 + i * width;
      std::uint64_t offset = width == 4 ? BigEndian32(bytes_, at) : BigEndian64(bytes_, at);
      // Data at or past `from` stands at least as far on as it moves back.
      if (offset >= from) offset = static_cast<std::uint64_t>(static_cast<std::int64_t>(offset) + by);
      wide = wide || offset > UINT32_MAX;
      offsets[i] = offset;
    }
    std::string content = bytes_.substr(box.start + kHeaderSize, 8);  // version, flags and the count
    for (const std::uint64_t offset : offsets)
      content += wide ? BigEndianBytes64(offset) : BigEndianBytes(static_cast<std::uint32_t>(offset));
    return BoxBytes(wide ? "co64" : "stco", content);
  }
  const bool intoTables = by != 0 && IsOneOf(box.type, kOnTheWayToChunkOffsets);
  if (!intoTables && !(edit != nullptr && box.type == "moov")) return bytes_.substr(box.start, box.size);
  std::string content;
  const IsoBox* udta = nullptr;
  const std::vector<IsoBox> children = ChildBoxes(bytes_, box.start + box.header, box.end(), nullptr);
  for (const IsoBox& child : children) {
    if (edit != nullptr && child.type == "udta" && udta == nullptr) {
      udta = &child;
      const std::string items = UserData(udta, *edit);
      if (!items.empty()) content += BoxBytes("udta", items);
    } else {
      content += Rebuilt(child, from, by, nullptr);
    }
  }
  if (edit != nullptr && udta == nullptr) {
    const std::string items = UserData(nullptr, *edit);
    if (!items.empty()) content += BoxBytes("udta", items);
  }
  return BoxBytes(box.type, content);
}

// The user data's content with its packet boxes edited as `edit` says, the other items as they are; empty
// when it would hold no box.
std::string Movie::UserData(const IsoBox* udta, const UserDataEdit& edit) const {
  std::string items;
  std::string trailer;
  if (udta != nullptr) {
    std::uint64_t trailerAt = udta->end();
    for (const IsoBox& item : ChildBoxes(bytes_, udta->start + udta->header, udta->end(), &trailerAt)) {
      if (item.type != "XMP_") items += bytes_.substr(item.start, item.size);
    }
    trailer = bytes_.substr(trailerAt, udta->end() - trailerAt);
  }
  if (edit.native != nullptr) items = WithNativeTags(items, *edit.native, edit.home);
  if (edit.action == UserDataEdit::Packet::kPut) items += BoxBytes("XMP_", edit.packet);
  return items.empty() ? "" : items + trailer;
}

}  // namespace kxmpmeta::cli
