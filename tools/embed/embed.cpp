// Which containers take a packet and how: MP4 through the toolkit's own
// handler opened for the XMP only (it then changes nothing else); QuickTime,
// RIFF and MP3 through our writers, because the toolkit's handlers for those
// drop the movie's user data, rewrite the INFO list and the ID3 tags whatever
// they are asked.
#include "embed/embed.hpp"

#include <cstring>
#include <filesystem>
#include <iterator>
#include <set>
#include <stdexcept>

#include "base/child.hpp"
#include "base/errors.hpp"
#include "embed/formats/id3.hpp"
#include "embed/formats/media_file.hpp"
#include "embed/formats/quicktime.hpp"
#include "embed/formats/riff.hpp"
#include "embed/toolkit.hpp"

namespace kxmpmeta::cli {

namespace {

constexpr const char* kCrashed = "the XMP toolkit failed on this file";
constexpr std::size_t kSniffSize = 64;

bool IsMpegAudioFrame(const std::string& head) {
  if (head.size() < 2) return false;
  const auto first = static_cast<unsigned char>(head[0]);
  const auto second = static_cast<unsigned char>(head[1]);
  // A frame sync with a layer; layer 0 is ADTS, which is AAC and no MP3.
  return first == 0xFF && (second & 0xE0) == 0xE0 && (second & 0x06) != 0;
}

std::string SidecarAdvice(Container container, const std::string& why) {
  return "cannot embed XMP in a " + ContainerName(container) + " file: " + why +
         "; use --sidecars to write the XMP beside it";
}

// The toolkit's error, as a refusal when it found the file damaged.
[[noreturn]] void ToolkitError(const std::string& what) {
  const int code = xmp_get_error();
  const std::string message = "the XMP toolkit " + what + " (error " + std::to_string(code) + ")";
  if (code == XMPErr_BadFileFormat || code == XMPErr_BadXML || code == XMPErr_BadRDF || code == XMPErr_BadXMP)
    throw InputError(message + ": the file is damaged or not of its kind");
  throw std::runtime_error(message);
}

XmpFile OpenWithToolkit(const std::string& path, XmpOpenFileOptions options, XmpFileType* format) {
  // The toolkit fails to open a relative path through a folder of one letter ("e/clip.mp4": its
  // path handling throws), so it is given the absolute path.
  std::error_code ec;
  const std::filesystem::path absolute = std::filesystem::absolute(path, ec);
  XmpFile file(xmp_files_open_new(ec ? path.c_str() : absolute.c_str(), options));
  // The toolkit may hand back a file object without having opened anything.
  if (!file || !xmp_files_get_file_info(file.get(), nullptr, nullptr, format, nullptr))
    ToolkitError("cannot open the file");
  return file;
}

XmpFileType ToolkitFormat(const std::string& path) {
  XmpFileType format = XMP_FT_UNKNOWN;
  XmpFile file = OpenWithToolkit(path, static_cast<XmpOpenFileOptions>(XMP_OPEN_READ | XMP_OPEN_ONLYXMP), &format);
  xmp_files_close(file.get(), XMP_CLOSE_NOOPTION);
  return format;
}

// What the toolkit reads as the file's packet: the packet as it stands in the file.
std::optional<std::string> ToolkitPacket(const std::string& path) {
  XmpFileType format = XMP_FT_UNKNOWN;
  XmpFile file = OpenWithToolkit(path, static_cast<XmpOpenFileOptions>(XMP_OPEN_READ | XMP_OPEN_ONLYXMP), &format);
  XmpText packet = NewText();
  XmpPacketInfo info{};
  const bool found = xmp_files_get_xmp_xmpstring(file.get(), packet.get(), &info);
  xmp_files_close(file.get(), XMP_CLOSE_NOOPTION);
  // A file without a packet reads as an empty one.
  if (!found || xmp_string_len(packet.get()) == 0) return std::nullopt;
  return Str(packet);
}

void PutWithToolkit(const std::string& path, const std::string& packet) {
  XmpFileType format = XMP_FT_UNKNOWN;
  XmpFile file = OpenWithToolkit(path, static_cast<XmpOpenFileOptions>(XMP_OPEN_FORUPDATE | XMP_OPEN_ONLYXMP), &format);
  if (format != XMP_FT_MPEG4)
    throw InputError(SidecarAdvice(Container::kIsoMedia, "the XMP toolkit does not take it as MP4"));
  Xmp xmp(xmp_new(packet.data(), packet.size()));
  if (!xmp) throw std::runtime_error("the packet to embed is not valid XMP");
  // A refusal here sets no error code of its own.
  if (!xmp_files_can_put_xmp(file.get(), xmp.get()))
    throw InputError(SidecarAdvice(Container::kIsoMedia, "the XMP toolkit has no place for the packet in it"));
  if (!xmp_files_put_xmp(file.get(), xmp.get())) ToolkitError("cannot put the packet into the file");
  if (!xmp_files_close(file.get(), XMP_CLOSE_NOOPTION)) ToolkitError("cannot write the file");
}

// Every node of a packet with its value and form, in order: two packets that hold the same
// properties compare equal however the toolkit laid them out.
std::set<std::string> Nodes(const std::string& packet) {
  std::set<std::string> nodes;
  Xmp xmp(xmp_new(packet.data(), packet.size()));
  if (!xmp) return nodes;
  XmpIterator it(xmp_iterator_new(xmp.get(), nullptr, nullptr, XMP_ITER_PROPERTIES));
  XmpText schema = NewText(), path = NewText(), value = NewText();
  uint32_t options = 0;
  while (it && xmp_iterator_next(it.get(), schema.get(), path.get(), value.get(), &options))
    nodes.insert(Str(schema) + '\n' + Str(path) + '\n' + Str(value) + '\n' + std::to_string(options));
  return nodes;
}

// MP4 or QuickTime as the toolkit's handler takes the file when it opens it, which is how it reads
// the packet back; its format check alone goes by the name, and a working copy's has no extension.
void WriteIsoMedia(const std::string& path, const std::string& packet, const std::string&) {
  if (ToolkitFormat(path) == XMP_FT_MOV) {
    WriteQuickTimeXmp(path, packet);
  } else {
    PutWithToolkit(path, packet);
  }
}

void WriteMp3(const std::string& path, const std::string& packet, const std::string&) { WriteId3Xmp(path, packet); }

using Writer = void (*)(const std::string& path, const std::string& packet, const std::string& format);

// Each container the command knows: its name in messages, and what writes its packet (none: refused).
struct ContainerRow {
  Container container;
  const char* name;
  Writer writer;
};

constexpr ContainerRow kContainers[] = {
    {Container::kIsoMedia, "MP4/MOV", WriteIsoMedia},
    {Container::kWave, "WAV", WriteRiffXmp},
    {Container::kAvi, "AVI", WriteRiffXmp},
    {Container::kMp3, "MP3", WriteMp3},
    // The toolkit has only its packet scanner for these, which cannot add a packet.
    {Container::kMatroska, "Matroska (MKV)", nullptr},
    {Container::kWebM, "WebM", nullptr},
    {Container::kMxf, "MXF", nullptr},
    {Container::kMpegTs, "MPEG transport stream", nullptr},
    {Container::kUnknown, "unrecognised", nullptr},
};

const ContainerRow& Row(Container container) {
  for (const ContainerRow& row : kContainers) {
    if (row.container == container) return row;
  }
  return kContainers[std::size(kContainers) - 1];
}

std::string EmbedInChild(const std::string& path, const ContainerRow& row, const std::string& packet) {
  row.writer(path, packet, row.name);
  // The toolkit must find exactly our packet where we put it.
  const std::optional<std::string> back = ToolkitPacket(path);
  if (!back || Nodes(*back) != Nodes(packet))
    throw std::runtime_error("the XMP toolkit does not read back the packet that was embedded");
  return {};
}

}  // namespace

Container IdentifyContainer(const std::string& path) {
  // A folder, a pipe or a device is no media file; opening a pipe would wait for a writer.
  std::error_code error;
  const auto status = std::filesystem::status(path, error);
  if (!std::filesystem::exists(status)) throw InputError("no such file");
  if (!std::filesystem::is_regular_file(status)) throw InputError("not a regular file");
  const MediaFile file(path, false);
  const std::string head = file.Read(0, std::min<std::uint64_t>(file.size(), kSniffSize));
  const auto at = [&](std::size_t offset, const char* text) {
    return head.compare(offset, std::strlen(text), text) == 0;
  };
  if (head.size() >= 12 && at(0, "RIFF") && at(8, "WAVE")) return Container::kWave;
  if (head.size() >= 12 && at(0, "RIFF") && at(8, "AVI ")) return Container::kAvi;
  if (head.size() >= 8 && (at(4, "ftyp") || at(4, "moov") || at(4, "mdat") || at(4, "wide") || at(4, "free")))
    return Container::kIsoMedia;
  if (at(0, "\x1A\x45\xDF\xA3"))
    return head.find("webm") != std::string::npos ? Container::kWebM : Container::kMatroska;
  if (at(0, "\x06\x0E\x2B\x34")) return Container::kMxf;
  if (head.size() >= 1 && head[0] == 0x47 && file.size() > 188 && file.Read(188, 1)[0] == 0x47)
    return Container::kMpegTs;
  if (at(0, "ID3") || IsMpegAudioFrame(head)) return Container::kMp3;
  return Container::kUnknown;
}

std::string ContainerName(Container container) { return Row(container).name; }

void RequireEmbeddable(const std::string& path) {
  const Container container = IdentifyContainer(path);
  if (Row(container).writer != nullptr) return;
  if (container == Container::kUnknown)
    throw InputError(path +
                     ": cannot embed XMP: the file's format is not one of MP4, M4A, MOV, WAV, AVI or MP3; "
                     "use --sidecars to write the XMP beside it");
  throw InputError(SidecarAdvice(container, "the XMP toolkit cannot write into this format"));
}

void EmbedPacket(const std::string& path, const std::string& packetUtf8, std::chrono::milliseconds limit) {
  RequireEmbeddable(path);
  const ContainerRow& row = Row(IdentifyContainer(path));
  StartToolkit();
  RunToolkitInChild([&] { return EmbedInChild(path, row, packetUtf8); }, kCrashed, limit);
}

std::optional<std::string> ReadEmbeddedPacket(const std::string& path, std::chrono::milliseconds limit) {
  IdentifyContainer(path);  // the file must be there and readable, whatever it is
  StartToolkit();
  // The packet travels back with a first byte that says whether there was one.
  const std::string reply = RunToolkitInChild(
      [&] {
        const std::optional<std::string> packet = ToolkitPacket(path);
        return packet ? "+" + *packet : std::string("-");
      },
      kCrashed, limit);
  if (reply.empty() || reply[0] != '+') return std::nullopt;
  return reply.substr(1);
}

}  // namespace kxmpmeta::cli
