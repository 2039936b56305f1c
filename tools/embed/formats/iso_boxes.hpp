// The box structure of MP4, M4A and QuickTime files as their writer needs it:
// the top-level boxes, and the movie box read whole and checked before any
// byte of the file is written, so that a damaged file is refused while it is
// still as it was.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "embed/formats/iso_native.hpp"
#include "embed/formats/media_file.hpp"
#include "embed/formats/native_tags.hpp"

namespace kxmpmeta::cli {

/// One box: where it starts, its header's size and its whole size, and its type.
struct IsoBox {
  std::uint64_t start = 0;
  std::uint64_t header = 0;  // bytes before the content: size, type, 64-bit size, and a uuid box's user type
  std::uint64_t size = 0;    // header included
  std::string type;
  std::string userType;  // a uuid box's 16 bytes, empty for other boxes
  std::uint64_t end() const { return start + size; }
};

/// The user type of the box that holds an MP4's XMP packet.
extern const std::string kXmpUuid;

/// The top-level boxes of `file`; only the last may be sized to run to the file's end (its size is then the
/// rest of the file). Throws InputError for a box that runs past the file.
std::vector<IsoBox> ReadTopLevelBoxes(const MediaFile& file);

/// The boxes in bytes [begin, end) of `bytes`, a box's content. A QuickTime user data list may end in four
/// zero bytes; with `trailer` those end the list and it receives where they start. Elsewhere every byte
/// belongs to a box. Throws InputError for a box without a size or running past `end`.
std::vector<IsoBox> ChildBoxes(const std::string& bytes, std::uint64_t begin, std::uint64_t end,
                               std::uint64_t* trailer);

/// `content` as a box of `type`; throws InputError past 4 GB.
std::string BoxBytes(const std::string& type, const std::string& content);

/// A "free" box of `size` bytes (at least 8), its content zeros.
std::string FreeBox(std::uint64_t size);

/// What an edit of a movie does with the "XMP_" box of its user data (moov/udta).
struct UserDataEdit {
  enum class Packet {
    kKeep,    ///< left as it is
    kPut,     ///< replaced by one holding `packet`, or added
    kRemove,  ///< removed, and the user data with it when it holds nothing else
  };
  Packet action = Packet::kKeep;
  std::string packet;
  /// The native items the user data takes as well, or null to leave them as they are.
  const NativeTags* native = nullptr;
  /// Where a native item the movie keeps nowhere goes.
  IsoTagHome home = IsoTagHome::kItemList;
};

/// A movie box (moov) read whole and checked: every box inside it within its parent, the movie header
/// whole, and every sample table holding the entries it counts.
class Movie {
 public:
  /// Reads and checks `moov` of `file`; throws InputError when it is damaged.
  Movie(const MediaFile& file, const IsoBox& moov);

  /// Whether it describes a fragmented movie (an mvex box).
  bool fragmented() const { return fragmented_; }
  /// Why its chunk offsets cannot follow media data that moves, or empty when they can.
  const std::string& unmovable() const { return unmovable_; }

  /// Whether its user data holds an "XMP_" box.
  bool holdsPacket() const { return holdsPacket_; }

  /// The movie box's bytes with every chunk offset at or past `from` moved by `by` (a 32-bit table becomes a
  /// 64-bit one where an offset outgrows it) and its user data edited as `edit` says. With neither change,
  /// the bytes as they stand.
  std::string Bytes(std::uint64_t from, std::int64_t by, const UserDataEdit& edit) const;
  /// Whether `edit` changes the movie box.
  bool Changes(const UserDataEdit& edit) const;
  /// Whether `edit` may change the movie box, before its bytes are made.
  bool MayChange(const UserDataEdit& edit) const;

 private:
  void Check(const std::string& parent, std::uint64_t begin, std::uint64_t end);
  std::string Rebuilt(const IsoBox& box, std::uint64_t from, std::int64_t by, const UserDataEdit* edit) const;
  std::string UserData(const IsoBox* udta, const UserDataEdit& edit) const;

  std::string bytes_;  // the whole box, header included
  std::uint64_t header_ = 0;
  bool fragmented_ = false;
  bool holdsPacket_ = false;
  std::string unmovable_;
};

}  // namespace kxmpmeta::cli
