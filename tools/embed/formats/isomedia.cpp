// Where the packet goes, measured with exiv2, ExifTool, ffprobe
// (-export_xmp 1) and the toolkit: exiv2 reads a uuid box that comes before
// the media data or before the movie box and fails on the file when it comes
// after both; ffprobe attaches it only after the movie box. So the box goes
// right after a movie box that comes first, before the index (mfra) that ends
// a fragmented file, and right before a movie box that ends the file, which
// ffprobe alone misses. Growth in front of the media data is made in whole
// blocks, which ext4 and XFS insert without copying the data behind them.
#include "embed/formats/isomedia.hpp"

#include <algorithm>
#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

#include "base/errors.hpp"
#include "embed/formats/iso_boxes.hpp"
#include "embed/formats/iso_file.hpp"
#include "embed/formats/media_file.hpp"
#include "embed/formats/switch.hpp"

namespace kxmpmeta::cli {

namespace {

// Free space left after a packet that had to grow in front of the media data, so that the next one fits (and,
// for MP4, the next one of its size goes in by a switch: see Padding).
constexpr std::uint64_t kPadding = 4096;
constexpr std::uint64_t kFreeHeader = 8;
// A uuid box's header without a 64-bit size: its size, its type and its user type.
constexpr std::uint64_t kUuidHeader = 24;
// A box moved behind the packet by a switch is copied whole; a fragment index past this is none a file holds.
constexpr std::uint64_t kMovedLimit = std::uint64_t{256} << 20;

std::uint64_t RoundUp(std::uint64_t n, std::uint64_t to) { return (n + to - 1) / to * to; }

class Layout : IsoFile {
 public:
  // MP4 keeps its packet in a uuid box, and an old one in the movie's user data goes; QuickTime keeps it there.
  // The native tags go where the players of each keep them: an MP4's item list, a QuickTime movie's text items.
  Layout(MediaFile& file, IsoPacketHome home, const std::string& packet, const NativeTags* native) : IsoFile(file) {
    if (home == IsoPacketHome::kUuidBox) {
      uuid_ = BoxBytes("uuid", kXmpUuid + packet);
      edit_.action = UserDataEdit::Packet::kRemove;
    } else {
      edit_ = {UserDataEdit::Packet::kPut, packet, nullptr, IsoTagHome::kUserDataText};
    }
    edit_.native = native;
  }

  // The switch that puts the packet where Write would without moving media data, or nothing: the layout's
  // free space around the packet's place, failing that with the box that must stay last (the movie box that
  // ends the file, the fragment index) moved after it, and space added at the end where that is the place.
  std::optional<SwitchPlan> Switch(bool fastStart) const {
    const bool fragmented = Fragmented(), movieFirst = MovieFirst();
    const std::size_t afterMovie = RoomAfter(moov_) + 1;
    const bool movieEnds = afterMovie == top_.size();
    if (fastStart && !fragmented && !movieFirst) return std::nullopt;
    if (uuid_.empty())
      return Planned(RoomBefore(moov_), afterMovie, moov_, movieEnds && !movieFirst && !fragmented, MovieBytes(0, 0),
                     true);
    // An old packet in an MP4 movie's user data goes with it: the movie box changes, and moves behind the packet.
    const bool movieChanges = movie_.Changes(edit_);
    if (movieChanges && (fragmented || movieFirst || !movieEnds)) return std::nullopt;
    if (fragmented) {
      const std::size_t tail = RoomBefore(top_.size());
      if (tail == 0 || top_[tail - 1].type != "mfra") return Planned(tail, top_.size(), std::nullopt, true, uuid_);
      const std::size_t index = tail - 1;
      if (auto plan = Planned(RoomBefore(index), index, std::nullopt, false, uuid_)) return plan;
      if (top_[index].size > kMovedLimit) return std::nullopt;
      return Planned(RoomBefore(index), top_.size(), index, true,
                     WithRoom() + file_.Read(top_[index].start, static_cast<std::size_t>(top_[index].size)));
    }
    if (movieFirst) return Planned(moov_ + 1, afterMovie, std::nullopt, movieEnds, uuid_);
    if (!movieChanges)
      if (auto plan = Planned(RoomBefore(moov_), moov_, std::nullopt, false, uuid_)) return plan;
    if (!movieEnds) return std::nullopt;
    return Planned(RoomBefore(moov_), afterMovie, moov_, true, WithRoom() + MovieBytes(0, 0));
  }

  std::string Write(bool fastStart) {
    if (Fragmented()) return PutInFragmentedFile();
    if (MovieFirst()) return PutAfterMovie();
    if (fastStart) return MoveMovieInFront();
    PutBesideMovie();
    return "";
  }

 private:
  // The movie box with its chunk offsets at or past `from` moved by `by`, its user data edited.
  std::string MovieBytes(std::uint64_t from, std::uint64_t by) const {
    return movie_.Bytes(from, static_cast<std::int64_t>(by), edit_);
  }

  // The packet's box and free space for the next one after it, where the box that must follow it moves.
  std::string WithRoom() const { return uuid_ + FreeBox(uuid_.size() + kSwitchRoom); }

  // The switch of `bytes` into the boxes [begin, end), which hold free space, old packets and the box at `moved`
  // (a packet itself when `movedIsPacket`; else its copy ends `bytes`), with space added after them when
  // `mayGrow` and the file's last box has a size; nothing unless every old packet is among them.
  std::optional<SwitchPlan> Planned(std::size_t begin, std::size_t end, std::optional<std::size_t> moved, bool mayGrow,
                                    const std::string& bytes, bool movedIsPacket = false) const {
    SwitchRequest request{{}, StartOf(end), mayGrow && BigEndian32(file_.Read(top_.back().start, 4), 0) != 0, bytes, 0};
    std::vector<SwitchUnit> outside;
    for (std::size_t i = 0; i < top_.size(); ++i) {
      const IsoBox& box = top_[i];
      const bool packet = IsOldPacket(box) || (movedIsPacket && i == moved);
      const SwitchUnit unit{box.start,        box.size,
                            box.header,       box.header == kFreeHeader || box.header == kUuidHeader,
                            IsFreeSpace(box), packet};
      if (i >= begin && i < end) {
        request.region.push_back(unit);
      } else if (packet) {
        return std::nullopt;
      } else {
        outside.push_back(unit);
      }
    }
    // Room for the next box of this size where space is added; with a moved box it stands before it (WithRoom).
    if (!moved || movedIsPacket) request.room = bytes.size() + kSwitchRoom;
    const auto free = [](std::uint64_t size) -> std::optional<std::string> {
      if (size < kFreeHeader || size > UINT32_MAX) return std::nullopt;
      return BigEndianBytes(static_cast<std::uint32_t>(size)) + "free";
    };
    const FreeSpaceForm form{free, free, 1,
                             [](std::uint64_t) { return std::optional<std::vector<Patch>>(std::vector<Patch>{}); }};
    std::optional<SwitchPlan> plan = PlanSwitch(file_, request, form);
    if (plan) ClearPacketText(file_, outside, *plan);
    return plan;
  }

  // The free space left after the head that grows in front of the media data: room for another packet box of
  // this size beside the new one, which a switch then takes without moving the media data again.
  std::uint64_t Padding() const { return std::max(kPadding, uuid_.size() + kSwitchRoom + kFreeHeader); }

  // The head that goes where [begin, at) stood, with the bytes from `at` on moved by whole blocks until it has
  // the padding after it: how far they move, and the head.
  std::pair<std::uint64_t, std::string> Grown(std::uint64_t begin, std::uint64_t at,
                                              const std::function<std::string(std::uint64_t)>& head) const {
    for (std::uint64_t by = 0;;) {
      std::string bytes = head(by);
      const std::uint64_t need = bytes.size() + Padding();
      if (at - begin + by >= need) return {by, std::move(bytes)};
      by = RoundUp(need - (at - begin), kIsoBlock);
    }
  }

  // Moves everything from `at` on by `by` bytes and writes `head` and free space over [begin, at + by).
  void MoveAndWriteHead(std::uint64_t begin, std::uint64_t at, std::uint64_t by, const std::string& head) {
    file_.InsertGap(at, by);
    ClearOldPackets(at, by);
    file_.Write(begin, head + FreeBox(at + by - begin - head.size()));
  }

  // A fragmented file: the index that ends it stays at the end, found from there; the packet goes before it.
  // The fragments find their data by file offsets, so nothing before the index moves, and a movie box that
  // changes must fit where it stands.
  std::string PutInFragmentedFile() {
    std::size_t tail = RoomBefore(top_.size());
    std::string index;
    if (tail > 0 && top_[tail - 1].type == "mfra") {
      const IsoBox& mfra = top_[tail - 1];
      if (mfra.size > (std::uint64_t{256} << 20)) throw Declined("the fragment index is larger than 256 MiB");
      index = file_.Read(mfra.start, static_cast<std::size_t>(mfra.size));
      tail = RoomBefore(tail - 1);
    }
    const bool movieChanges = movie_.Changes(edit_);
    // With only room between the movie box and the tail, the two are one region.
    const bool oneRegion = tail == moov_ + 1;
    const std::uint64_t begin = top_[moov_].start, end = oneRegion ? file_.size() : top_[RoomAfter(moov_)].end();
    const std::string movie = MovieBytes(0, 0) + (oneRegion ? uuid_ + index : "");
    if (movieChanges && !Fits(begin, end, movie.size()))
      throw Declined("the fragmented file's movie box has no room for the packet");
    if (!oneRegion && !uuid_.empty() && tail == top_.size()) RequireRoomAtTheEnd();
    ClearOldPackets();
    if (movieChanges || oneRegion) PutInRegion(begin, end, movie);
    if (!oneRegion && !uuid_.empty()) PutInRegion(StartOf(tail), file_.size(), uuid_ + index);
    return "";
  }

  // The movie box comes first: the packet goes right after it (into the movie box for QuickTime), in the free
  // space there, or with the media data moved further in.
  std::string PutAfterMovie() {
    const std::uint64_t begin = top_[moov_].start;
    const std::uint64_t at = top_[RoomAfter(moov_)].end();
    const std::string head = MovieBytes(0, 0) + uuid_;
    if (Fits(begin, at, head.size())) {
      ClearOldPackets();
      PutInRegion(begin, at, head);
      return "";
    }
    if (!movie_.unmovable().empty()) return PutAtTheEnd();
    const auto [by, grown] = Grown(begin, at, [&](std::uint64_t b) { return MovieBytes(at, b) + uuid_; });
    MoveAndWriteHead(begin, at, by, grown);
    return "fast start kept: the media data moved " + Kibibytes(by) + " further in, its chunk offsets with it";
  }

  // The media data cannot move: the movie box (QuickTime, or MP4 when its user data changes) or the packet
  // (MP4) goes to the end of the file.
  std::string PutAtTheEnd() {
    RequireRoomAtTheEnd();
    const std::string why = " (" + movie_.unmovable() + ")";
    ClearOldPackets();
    if (movie_.Changes(edit_)) {
      const std::uint64_t end = top_[RoomAfter(moov_)].end();
      file_.Write(file_.size(), MovieBytes(0, 0) + uuid_);
      file_.Write(top_[moov_].start, FreeBox(end - top_[moov_].start));
      return "fast start lost: the movie box moved to the end, as the media data cannot move" + why;
    }
    PutInRegion(StartOf(std::max(RoomBefore(top_.size()), moov_ + 1)), file_.size(), uuid_);
    return "the packet went to the end of the file, where exiv2 does not read it, as the media data cannot move" + why;
  }

  // --faststart: the movie box, and after it the packet, go in front of the first media data, which moves
  // further in with its chunk offsets; the old movie box is cut off the end or becomes free space.
  std::string MoveMovieInFront() {
    if (!movie_.unmovable().empty())
      throw InputError("--faststart cannot move the media data: " + movie_.unmovable() +
                       "; tag it without --faststart");
    std::size_t first = 0;
    while (top_[first].type != "mdat") ++first;
    // A "wide" box stands before the media data so that its header can grow; it stays with it.
    if (first > 0 && top_[first - 1].type == "wide") --first;
    const std::uint64_t begin = StartOf(RoomBefore(first)), at = top_[first].start;
    const std::uint64_t oldBegin = top_[RoomBefore(moov_)].start, oldEnd = top_[RoomAfter(moov_)].end();
    const auto [by, grown] = Grown(begin, at, [&](std::uint64_t b) { return MovieBytes(at, b) + uuid_; });
    const bool endsFile = oldEnd == file_.size();
    MoveAndWriteHead(begin, at, by, grown);
    if (endsFile) {
      file_.Truncate(oldBegin + by);
    } else {
      file_.Write(oldBegin + by, FreeBox(oldEnd - oldBegin));
    }
    return "movie box moved in front of the media data, its chunk offsets rewritten";
  }

  // The movie box follows the media data: the packet goes right before it, where the movie box stands or, when
  // the two do not fit there, at the end of the file. Nothing else moves.
  void PutBesideMovie() {
    const std::uint64_t begin = top_[RoomBefore(moov_)].start, end = top_[RoomAfter(moov_)].end();
    const std::string content = uuid_ + MovieBytes(0, 0);
    const bool fits = Fits(begin, end, content.size());
    if (!fits) RequireRoomAtTheEnd();
    ClearOldPackets();
    if (fits) {
      PutInRegion(begin, end, content);
    } else {
      file_.Write(file_.size(), content);
      file_.Write(begin, FreeBox(end - begin));
    }
  }

  std::string uuid_;  // the packet's box, for MP4
  UserDataEdit edit_;
};

}  // namespace

std::optional<SwitchPlan> PlanIsoMediaSwitch(MediaFile& file, const std::string& packet, IsoPacketHome home,
                                             bool fastStart) {
  return Layout(file, home, packet, nullptr).Switch(fastStart);
}

std::string WriteIsoMediaXmp(const std::string& path, const std::string& packet, IsoPacketHome home, bool fastStart,
                             const NativeTags* native) {
  MediaFile file(path, true);
  Layout layout(file, home, packet, native);
  const std::string moved = layout.Write(fastStart);
  return moved;
}

}  // namespace kxmpmeta::cli
