// Taking the packet out of an MP4 or QuickTime file: the uuid boxes and the
// movie's XMP_ box go, with the free space the writer left for them. Where
// the movie box comes first, the media data moves back by the whole blocks
// of free space then in front of it, so that a file tagged and stripped
// again is the file it was.
#include <cstdint>
#include <string>

#include "embed/formats/iso_boxes.hpp"
#include "embed/formats/iso_file.hpp"
#include "embed/formats/isomedia.hpp"
#include "embed/formats/media_file.hpp"

namespace kxmpmeta::cli {

namespace {

constexpr std::uint64_t kFreeHeader = 8;

class Stripper : IsoFile {
 public:
  explicit Stripper(MediaFile& file) : IsoFile(file) {}

  Removal Found() const { return {HoldsOldPacket(0, top_.size()) || movie_.holdsPacket(), HoldsOldText(), ""}; }

  // The movie box without its packet goes where it stands with the room around it (before it too where it
  // follows the media data, as the writer put the packet there); a packet box elsewhere becomes free space,
  // or is cut off with the room that ends the file.
  std::string Strip() {
    const bool fragmented = Fragmented(), first = MovieFirst();
    const std::size_t from = first || fragmented ? moov_ : RoomBefore(moov_), to = RoomAfter(moov_);
    std::size_t tail = RoomBefore(top_.size()), tailEnd = top_.size();
    std::string index;
    if (fragmented && tail > to + 1 && top_[tail - 1].type == "mfra") {
      tailEnd = tail - 1;
      index = file_.Read(top_[tailEnd].start, static_cast<std::size_t>(top_[tailEnd].size));
      tail = RoomBefore(tailEnd);
    }
    const bool cutTail = tail > to + 1 && HoldsOldPacket(tail, tailEnd);
    const std::string movie = movie_.Bytes(0, 0, kRemove);
    const std::uint64_t begin = top_[from].start, at = top_[to].end();
    ClearOldPackets();
    // The fragment index keeps its place at the end, where readers look for it.
    if (cutTail) PutInRegion(StartOf(tail), file_.size(), index);
    if (!movie_.Changes(kRemove) && !HoldsOldPacket(from, to + 1)) return "";
    if (first && !fragmented && movie_.unmovable().empty() && at < file_.size()) return GiveBackRoom(begin, at, movie);
    PutInRegion(begin, at, movie);
    return "";
  }

 private:
  // The movie box and the room after it, in front of the media data at `at`: the room left after the movie
  // goes but for what is not a whole block (at least a free box's header), and the media data moves back.
  std::string GiveBackRoom(std::uint64_t begin, std::uint64_t at, const std::string& movie) {
    const std::uint64_t room = at - begin - movie.size();
    std::uint64_t blocks = room / kIsoBlock;
    if (blocks > 0 && room % kIsoBlock != 0 && room % kIsoBlock < kFreeHeader) --blocks;
    const std::uint64_t by = blocks * kIsoBlock;
    const std::string moved = movie_.Bytes(at, -static_cast<std::int64_t>(by), kRemove);
    const std::uint64_t left = at - by - begin - moved.size();
    // Offsets that move back never widen a table, so the movie keeps its size; anything else keeps the layout.
    if (by == 0 || moved.size() != movie.size()) {
      PutInRegion(begin, at, movie);
      return "";
    }
    file_.RemoveRange(at - by, by);
    file_.Write(begin, moved + (left > 0 ? FreeBox(left) : ""));
    return "free space given back: the media data moved " + Kibibytes(by) + " back, its chunk offsets with it";
  }

  static inline const UserDataEdit kRemove{UserDataEdit::Packet::kRemove, "", nullptr, IsoTagHome::kItemList};
};

}  // namespace

Removal StripIsoMediaXmp(const std::string& path, bool apply) {
  MediaFile file(path, apply);
  Stripper stripper(file);
  Removal removal = stripper.Found();
  if (!apply || !removal.found()) return removal;
  removal.moved = stripper.Strip();
  return removal;
}

}  // namespace kxmpmeta::cli
