// Which containers take a packet and how: all through our writers, because
// the toolkit's handlers drop the movie's user data, rewrite the INFO list and
// the ID3 tags whatever they are asked, and its MP4 handler puts the packet
// where exiv2 cannot read it. The toolkit reads every packet back.
#include "embed/embed.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <iterator>
#include <set>
#include <span>
#include <sstream>
#include <stdexcept>
#include <vector>

#include "base/containers.hpp"
#include "base/errors.hpp"
#include "base/regular_file.hpp"
#include "base/wrapped.hpp"
#include "embed/formats/id3.hpp"
#include "embed/formats/isomedia.hpp"
#include "embed/formats/media_file.hpp"
#include "embed/formats/native_tags.hpp"
#include "embed/formats/riff.hpp"
#include "embed/handling.hpp"
#include "embed/toolkit.hpp"

namespace kxmpmeta::cli {

namespace {

// The toolkit's error: the system's reason when a system call failed inside it (the toolkit names only its
// own function, "Host_IO::Read, read failure", and takes some failed reads for damage); a refusal when it
// found the file damaged; a failure otherwise. `system` is what errno held after the call, cleared before.
[[noreturn]] void ToolkitError(const std::string& what, int system) {
  const int code = xmp_get_error();
  const std::string message = "the XMP toolkit " + what;
  const std::string number = " (error " + std::to_string(code) + ")";
  if (system != 0) throw std::runtime_error(message + ": " + std::strerror(system) + number);
  if (code == XMPErr_BadFileFormat || code == XMPErr_BadXML || code == XMPErr_BadRDF || code == XMPErr_BadXMP)
    throw InputError(message + number + ": the file is damaged or not of its kind");
  throw std::runtime_error(message + number);
}

// Whether errno after a failed toolkit call says nothing of why: "no such file" while the file is there (after
// a failed stat the toolkit looks for the file elsewhere), or a bad descriptor (after a failed close the
// toolkit closes the file again).
bool NoReason(int error, const std::string& path) {
  struct stat there {};
  return error == EBADF || (error == ENOENT && ::stat(path.c_str(), &there) == 0);
}

// The toolkit picks its handler by the file's name before it looks at its bytes: a copy named "copy.mp3"
// that holds MP4 is taken for MP3 and reads as holding no packet. So it is given a name that says nothing,
// the file's descriptor under /proc, which it opens as the file itself; where /proc is missing, the absolute
// path (it fails to open a relative path through a folder of one letter, "e/clip.mp4").
class NamelessPath {
 public:
  explicit NamelessPath(const std::string& path) {
    std::error_code ec;
    const std::filesystem::path absolute = std::filesystem::absolute(path, ec);
    path_ = ec ? path : absolute.string();
    fd_ = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd_ < 0) return;
    const std::string named = "/proc/self/fd/" + std::to_string(fd_);
    struct stat file {
    }, link{};
    if (::fstat(fd_, &file) == 0 && ::stat(named.c_str(), &link) == 0 && file.st_dev == link.st_dev &&
        file.st_ino == link.st_ino)
      path_ = named;
  }
  ~NamelessPath() {
    if (fd_ >= 0) ::close(fd_);
  }
  NamelessPath(const NamelessPath&) = delete;
  NamelessPath& operator=(const NamelessPath&) = delete;

  const std::string& path() const { return path_; }

 private:
  int fd_ = -1;
  std::string path_;
};

// Opens `path` with the toolkit, under `given`. A clean opening leaves errno as it was, so one that leaves a
// system error there went on past a failed call (a stat, and then a guessed format) and is taken as failed.
// One that fails with no reason (see NoReason) is tried once more: a read cut short reads as damage to the
// toolkit, and the file is called damaged only when a second reading agrees; an opening that leaves no
// reason both times is taken.
XmpFile OpenWithToolkit(const std::string& path, const NamelessPath& given, XmpOpenFileOptions options,
                        XmpFileType* format) {
  for (int attempt = 0;; ++attempt) {
    errno = 0;
    XmpFile file(xmp_files_open_new(given.path().c_str(), options));
    // The toolkit may hand back a file object without having opened anything.
    const bool opened = file && xmp_files_get_file_info(file.get(), nullptr, nullptr, format, nullptr);
    const int left = errno;
    const int system = NoReason(left, path) ? 0 : left;
    if (opened && left == 0) return file;
    if (system == 0 && attempt == 0) continue;
    // Opened twice, each time past calls that failed for no reason of the file's own: the toolkit's handlers
    // for camera card folders look for the folders around a file in one named "clip" or "sub", which are
    // not there.
    if (opened && system == 0) return file;
    if (opened)
      throw std::runtime_error(std::string("the XMP toolkit cannot open the file: ") +
                               (system != 0 ? std::strerror(system) : "one of its system calls failed"));
    ToolkitError("cannot open the file", system);
  }
}

XmpFileType ToolkitFormat(const std::string& path) {
  XmpFileType format = XMP_FT_UNKNOWN;
  const NamelessPath given(path);
  XmpFile file =
      OpenWithToolkit(path, given, static_cast<XmpOpenFileOptions>(XMP_OPEN_READ | XMP_OPEN_ONLYXMP), &format);
  xmp_files_close(file.get(), XMP_CLOSE_NOOPTION);
  return format;
}

// What the toolkit reads as the file's packet: the packet as it stands in the file.
std::optional<std::string> ToolkitPacket(const std::string& path) {
  XmpFileType format = XMP_FT_UNKNOWN;
  const NamelessPath given(path);
  XmpFile file =
      OpenWithToolkit(path, given, static_cast<XmpOpenFileOptions>(XMP_OPEN_READ | XMP_OPEN_ONLYXMP), &format);
  XmpText packet = NewText();
  XmpPacketInfo info{};
  errno = 0;
  const bool found = xmp_files_get_xmp_xmpstring(file.get(), packet.get(), &info);
  if (const int system = errno; system != 0 && !NoReason(system, path)) ToolkitError("cannot read the packet", system);
  xmp_files_close(file.get(), XMP_CLOSE_NOOPTION);
  // A file without a packet reads as an empty one.
  if (!found || xmp_string_len(packet.get()) == 0) return std::nullopt;
  return TextOf(packet);
}

// A sidecar holds the packet and nothing else.
std::optional<std::string> SidecarPacket(const std::string& path) {
  const MediaFile file(path, false);
  std::string packet = file.Read(0, static_cast<std::size_t>(file.size()));
  if (packet.empty()) return std::nullopt;
  return packet;
}

// MP4 or QuickTime as the toolkit's handler takes the file when it opens it, which is how it reads
// the packet back.
std::string WriteIsoMedia(const std::string& path, const std::string& packet, const ContainerRow&,
                          const EmbedOptions& options, const NativeTags* native) {
  const XmpFileType format = ToolkitFormat(path);
  // It would not read back a packet of a file it takes for another kind.
  if (format != XMP_FT_MPEG4 && format != XMP_FT_MOV)
    throw Declined("the XMP toolkit does not take the file as MP4 or QuickTime");
  const IsoPacketHome home = format == XMP_FT_MOV ? IsoPacketHome::kMovieUserData : IsoPacketHome::kUuidBox;
  return WriteIsoMediaXmp(path, packet, home, options.fastStart, native);
}

std::string WriteRiff(const std::string& path, const std::string& packet, const ContainerRow& row, const EmbedOptions&,
                      const NativeTags* native) {
  WriteRiffXmp(path, packet, row, native);
  if (native != nullptr && row.id == ContainerId::kAiff)
    return "its own NAME, AUTH, ANNO and (c) chunks left as they are: AIFF's readers agree on no text encoding";
  return "";
}

std::string WriteMp3(const std::string& path, const std::string& packet, const ContainerRow&, const EmbedOptions&,
                     const NativeTags* native) {
  WriteId3Xmp(path, packet, native);
  return "";
}

Removal StripIsoMedia(const std::string& path, const ContainerRow&, bool apply) {
  return StripIsoMediaXmp(path, apply);
}

Removal StripMp3(const std::string& path, const ContainerRow&, bool apply) { return StripId3Xmp(path, apply); }

std::optional<SwitchPlan> SwitchIsoMedia(const std::string& path, MediaFile& file, const std::string& packet,
                                         const ContainerRow&, const EmbedOptions& options) {
  const XmpFileType format = ToolkitFormat(path);
  if (format != XMP_FT_MPEG4 && format != XMP_FT_MOV) return std::nullopt;
  const IsoPacketHome home = format == XMP_FT_MOV ? IsoPacketHome::kMovieUserData : IsoPacketHome::kUuidBox;
  return PlanIsoMediaSwitch(file, packet, home, options.fastStart);
}

std::optional<SwitchPlan> SwitchRiff(const std::string&, MediaFile& file, const std::string& packet,
                                     const ContainerRow& row, const EmbedOptions&) {
  return PlanRiffSwitch(file, packet, row);
}

// The switch of a packet in place by the writer of the same file (see embed/formats/switch.hpp), or nothing.
using SwitchPlanner = std::optional<SwitchPlan> (*)(const std::string& path, MediaFile& file, const std::string& packet,
                                                    const ContainerRow& row, const EmbedOptions& options);

// The writers whose files may take a packet by a switch; the others' (MP3's ID3 tag) cannot.
struct Switching {
  PacketWriter writer;
  SwitchPlanner planner;
};
constexpr Switching kSwitchings[] = {{WriteIsoMedia, SwitchIsoMedia}, {WriteRiff, SwitchRiff}};

// What the embed does with each row of base/containers.def.
constexpr Handling kHandlings[] = {
#define KXMPMETA_CONTAINER(Id, Name, Names, Extensions, Kind, JobName, VideoMime, AudioMime, Sniff, Signature, Writer, \
                           Reader, Strip, Packet, Refusal)                                                             \
  {Writer, Reader, Strip, Packet, Refusal},
#include "base/containers.def"
};

}  // namespace

// The rows and their handling are expanded from the same file, in the same order.
const Handling& HandlingOf(const ContainerRow& row) {
  const std::span<const ContainerRow> rows = ContainerRows();
  static_assert(std::size(kHandlings) > 0);
  return kHandlings[static_cast<std::size_t>(&row - rows.data())];
}

std::optional<SwitchPlan> PlanSwitchHere(const std::string& path, MediaFile& file, const std::string& packet,
                                         const ContainerRow& row, const EmbedOptions& options) {
  // The container's own tags live elsewhere in the file than the packet: no one header switches both.
  if (options.native) return std::nullopt;
  for (const Switching& switching : kSwitchings)
    if (switching.writer == HandlingOf(row).writer) return switching.planner(path, file, packet, row, options);
  return std::nullopt;
}

const ContainerRow& IdentifyContainer(const std::string& path) {
  // A folder, a pipe or a device is no media file; opening a pipe would wait for a writer.
  StatRegularFile(path);
  const MediaFile file(path, false);
  return SniffContainer(
      [&](std::uint64_t offset, std::size_t count) {
        if (offset >= file.size()) return std::string();
        return file.Read(offset, static_cast<std::size_t>(std::min<std::uint64_t>(count, file.size() - offset)));
      },
      file.size());
}

bool IsEmbeddable(const ContainerRow& row) { return HandlingOf(row).writer != nullptr; }

std::string RefusalOf(const ContainerRow& row) {
  const Handling& handling = HandlingOf(row);
  return handling.writer != nullptr || handling.refusal == nullptr ? "" : handling.refusal;
}

bool IsStrippable(const ContainerRow& row) { return HandlingOf(row).strip != nullptr; }

void RequireEmbeddable(const ContainerRow& row) {
  if (IsEmbeddable(row)) return;
  if (row.id == ContainerId::kUnknown)
    throw Declined("cannot embed XMP: the file's format is not one of " + FormatNames(true));
  throw Declined(std::string("cannot embed XMP in ") + row.name + " files: " + HandlingOf(row).refusal);
}

std::string FormatNames(bool embeddable) {
  std::vector<std::string> names;
  for (const ContainerRow& row : ContainerRows())
    if (IsEmbeddable(row) == embeddable) names.emplace_back(row.names);
  return Listed(names);
}

std::string FormatTableMarkdown() {
  std::string table = "| Format | Recognised by | The packet | Read by |\n|---|---|---|---|\n";
  for (const ContainerRow& row : ContainerRows()) {
    const Handling& handling = HandlingOf(row);
    const std::string packet =
        handling.writer != nullptr ? handling.packet : std::string("refused: ") + handling.refusal;
    const char* reader = handling.reader == ToolkitPacket ? "the toolkit" : "our reader";
    table += std::string("| ") + row.names + " | " + row.signature + " | " + packet + " | " + reader + " |\n";
  }
  return table;
}

}  // namespace kxmpmeta::cli
