// The embed's reading and writing of packets, done in the toolkit child: one
// child process per process that asks, kept from file to file (a fork per
// file cost more than the work itself), so that a crash or a hang of the
// toolkit or of our writers on one damaged file fails that file alone. Each
// request is sent as fields, and the toolkit is started afresh after each, so
// that a file's packet never depends on the files before it.
#include <unistd.h>

#include <cstdint>
#include <optional>
#include <set>
#include <stdexcept>

#include "base/errors.hpp"
#include "base/messages.hpp"
#include "base/serving_child.hpp"
#include "embed/embed.hpp"
#include "embed/formats/media_file.hpp"
#include "embed/handling.hpp"
#include "embed/toolkit.hpp"

namespace kxmpmeta::cli {

namespace {

constexpr const char* kCrashed = "the XMP toolkit failed on this file";

// What the child is asked, by a request's first field.
constexpr char kRead[] = "read";         // the packet a file holds
constexpr char kReadHeld[] = "held";     // the packet a file holds, parsed
constexpr char kEmbed[] = "embed";       // a packet written into a file
constexpr char kEmbedOver[] = "merge";   // layers laid over a file's packet and written into it
constexpr char kFindToStrip[] = "find";  // what taking a file's packet out would remove
constexpr char kStrip[] = "strip";       // a file's packet taken out
constexpr char kSidecar[] = "sidecar";   // layers laid over an XMP sidecar's packet, nothing written
constexpr char kSwitch[] = "switch";     // layers laid over a file's packet and prepared for a switch
constexpr char kReadBack[] = "back";     // whether a file holds a packet

// Every node of a packet, in no order: two packets that hold the same properties compare equal however
// the toolkit laid them out.
std::set<std::string> Nodes(const std::string& packet) {
  const Xmp xmp(xmp_new(packet.data(), packet.size()));
  if (!xmp) return {};
  const std::vector<std::string> nodes = PropertyNodes(xmp);
  return {nodes.begin(), nodes.end()};
}

// What a held packet's answer holds after its first field.
constexpr std::uint64_t kNoPacket = 0;    // nothing
constexpr std::uint64_t kUnreadable = 1;  // why it cannot be read
constexpr std::uint64_t kParsed = 2;      // the packet, the properties the toolkit rewrites, the tree's bytes

// A merge's counts, then what follows.
std::string WithCounts(const MergeCount& count, const std::string& then) {
  FieldWriter answer;
  AddCounts(answer, count);
  answer.Add(then);
  return answer.Take();
}

// For a dry run, every write refused while the writer runs.
struct WritesRefused {
  explicit WritesRefused(bool refused) : refused_(refused) { MediaFile::RefuseWrites(refused); }
  ~WritesRefused() {
    if (refused_) MediaFile::RefuseWrites(false);
  }
  bool refused_;
};

// The text of a language alternative's default item, or of every item of a list joined by "; ".
std::optional<std::string> DublinCore(const Xmp& xmp, const char* name, bool list) {
  XmpText value = NewText();
  if (!list) {
    if (!xmp_get_localized_text(xmp.get(), NS_DC, name, "", "x-default", nullptr, value.get(), nullptr))
      return std::nullopt;
    return TextOf(value);
  }
  std::optional<std::string> joined;
  for (std::int32_t i = 1; xmp_get_array_item(xmp.get(), NS_DC, name, i, value.get(), nullptr); ++i)
    joined = (joined ? *joined + "; " : std::string()) + TextOf(value);
  return joined;
}

// The container's own tags as the packet gives them.
NativeTags NativeTagsOf(const std::string& packet) {
  const Xmp xmp = ParsePacket(packet, "merged");
  return {DublinCore(xmp, "title", false), DublinCore(xmp, "creator", true), DublinCore(xmp, "description", false),
          DublinCore(xmp, "rights", false)};
}

// Whether the reader finds exactly our packet where we put it: the bytes written, which then hold the same
// nodes, or else the same nodes. A reading without it, and without a reason from the system, is read again
// once, as OpenWithToolkit does.
bool ReadsBack(const std::string& path, const ContainerRow& row, const std::string& packet) {
  for (int attempt = 0; attempt < 2; ++attempt) {
    const std::optional<std::string> back = HandlingOf(row).reader(path);
    if (back && (*back == packet || Nodes(*back) == Nodes(packet))) return true;
  }
  return false;
}

std::string EmbedHere(const std::string& path, const ContainerRow& row, const std::string& packet,
                      const EmbedOptions& options) {
  const Handling& handling = HandlingOf(row);
  std::optional<NativeTags> native;
  if (options.native) native = NativeTagsOf(packet);
  const NativeTags* tags = native ? &*native : nullptr;
  if (options.dryRun) {
    const WritesRefused refused(true);
    try {
      handling.writer(path, packet, row, options, tags);
    } catch (const WriteRefused&) {
    }
    return {};
  }
  const std::string moved = handling.writer(path, packet, row, options, tags);
  if (!ReadsBack(path, row, packet))
    throw std::runtime_error("the XMP toolkit does not read back the packet that was embedded");
  return moved;
}

// The packet the file holds, parsed: kNoPacket, kUnreadable or kParsed, and what that holds.
std::string HeldHere(const std::string& path, const ContainerRow& row) {
  FieldWriter answer;
  const std::optional<std::string> packet = HandlingOf(row).reader(path);
  if (!packet) return answer.Add(kNoPacket).Take();
  const Xmp xmp(xmp_new(packet->data(), packet->size()));
  if (!xmp)
    return answer.Add(kUnreadable)
        .Add("does not parse (the toolkit's error " + std::to_string(xmp_get_error()) + ")")
        .Take();
  std::optional<XmpTree> tree;
  try {
    tree = TreeOf(xmp);
  } catch (const InputError& e) {
    return answer.Add(kUnreadable).Add(e.what()).Take();
  }
  return answer.Add(kParsed).Add(*packet).Add(ListsTheToolkitRewrites(*packet)).Add(TreeBytes(*tree)).Take();
}

// The merge's counts and what moved.
std::string EmbedOverHere(const std::string& path, const ContainerRow& row, const std::vector<PacketLayer>& layers,
                          bool overHeld, const EmbedOptions& options) {
  const std::optional<std::string> held = overHeld ? HandlingOf(row).reader(path) : std::nullopt;
  const MergedPacket merged = MergeOver(held.value_or(""), layers);
  return WithCounts(merged.count, EmbedHere(path, row, merged.packet, options));
}

// A removal as it crosses from the child: its two flags, then what moved.
std::string RemovalBytes(const Removal& removal) {
  return FieldWriter().Add(removal.packet ? 1 : 0).Add(removal.oldText ? 1 : 0).Add(removal.moved).Take();
}

Removal RemovalOf(const std::string& bytes) {
  FieldReader answer(bytes);
  Removal removal;
  removal.packet = answer.NextNumber() != 0;
  removal.oldText = answer.NextNumber() != 0;
  removal.moved = answer.Next();
  return removal;
}

// The row's remover, or for a row without one, nothing when its reader finds no packet.
Removal RemoveHere(const std::string& path, const ContainerRow& row, bool apply) {
  const Handling& handling = HandlingOf(row);
  if (handling.strip == nullptr) {
    if (!handling.reader(path)) return {};
    throw Declined(std::string("cannot take the XMP packet out of ") + row.name + " files: strip takes it out of " +
                   FormatNames(true) + " files only");
  }
  const Removal removal = handling.strip(path, row, apply);
  if (apply && removal.packet && handling.reader(path))
    throw std::runtime_error("the XMP toolkit still reads a packet in the file after it was taken out");
  return removal;
}

// The merge's counts and the packet.
std::string MergeSidecarHere(const std::string& sidecar, const ContainerRow& row,
                             const std::vector<PacketLayer>& layers, bool overHeld) {
  std::optional<std::string> held;
  if (overHeld && ::access(sidecar.c_str(), F_OK) == 0) held = HandlingOf(row).reader(sidecar);
  const MergedPacket merged = MergeOver(held.value_or(""), layers);
  return WithCounts(merged.count, merged.packet);
}

// The row of XMP sidecars, whose reader takes a sidecar's whole text for its packet.
const ContainerRow& SidecarRow() {
  for (const ContainerRow& row : ContainerRows())
    if (row.id == ContainerId::kXmpSidecar) return row;
  throw std::logic_error("the table of containers has no row of XMP sidecars");
}

// A request's first fields: what is asked, of which file, of which row of the table of containers.
FieldWriter Request(const char* job, const std::string& path, const ContainerRow& row) {
  FieldWriter request;
  request.Add(job).Add(path).Add(static_cast<std::uint64_t>(&row - ContainerRows().data()));
  return request;
}

void AddOptions(FieldWriter& request, const EmbedOptions& options) {
  request.Add(options.fastStart ? 1 : 0).Add(options.dryRun ? 1 : 0).Add(options.native ? 1 : 0);
}

EmbedOptions OptionsFrom(FieldReader& request) {
  EmbedOptions options;
  options.fastStart = request.NextNumber() != 0;
  options.dryRun = request.NextNumber() != 0;
  options.native = request.NextNumber() != 0;
  return options;
}

// Whether the layers go over the packet the file holds, then the layers.
void AddLayers(FieldWriter& request, bool overHeld, const std::vector<PacketLayer>& layers) {
  request.Add(overHeld ? 1 : 0).Add(static_cast<std::uint64_t>(layers.size()));
  for (const PacketLayer& layer : layers) request.Add(layer.packet).Add(layer.removed).Add(layer.withheld);
}

std::vector<PacketLayer> LayersFrom(FieldReader& request, bool& overHeld) {
  overHeld = request.NextNumber() != 0;
  std::vector<PacketLayer> layers(request.NextCount());
  for (PacketLayer& layer : layers) {
    layer.packet = request.Next();
    layer.removed = request.NextList();
    layer.withheld = request.NextList();
  }
  return layers;
}

// The request's work, in the child.
std::string Served(const std::string& bytes) {
  FieldReader request(bytes);
  const std::string job = request.Next();
  const std::string path = request.Next();
  const std::uint64_t index = request.NextNumber();
  if (index >= ContainerRows().size()) throw std::runtime_error("the toolkit child was asked of no known format");
  const ContainerRow& row = ContainerRows()[index];
  if (job == kRead) {
    // Whether there is a packet, then the packet.
    const std::optional<std::string> packet = HandlingOf(row).reader(path);
    FieldWriter answer;
    answer.Add(packet ? 1 : 0);
    if (packet) answer.Add(*packet);
    return answer.Take();
  }
  if (job == kReadHeld) return HeldHere(path, row);
  if (job == kFindToStrip || job == kStrip) return RemovalBytes(RemoveHere(path, row, job == kStrip));
  if (job == kEmbed || job == kReadBack) {
    const std::string packet = request.Next();
    if (job == kReadBack) return FieldWriter().Add(ReadsBack(path, row, packet) ? 1 : 0).Take();
    return EmbedHere(path, row, packet, OptionsFrom(request));
  }
  bool overHeld = false;
  if (job == kSidecar) {
    const std::vector<PacketLayer> layers = LayersFrom(request, overHeld);
    return MergeSidecarHere(path, row, layers, overHeld);
  }
  if (job != kEmbedOver && job != kSwitch)
    throw std::runtime_error("the toolkit child was asked for work it does not know");
  const EmbedOptions options = OptionsFrom(request);
  const std::vector<PacketLayer> layers = LayersFrom(request, overHeld);
  if (job == kSwitch) return PrepareSwitchHere(path, row, layers, overHeld, options);
  return EmbedOverHere(path, row, layers, overHeld, options);
}

// Each request's work, then the toolkit started afresh; a child whose toolkit cannot end ends itself instead.
Serve ServeToolkit() {
  StartToolkit();
  return [](const std::string& request) {
    struct Afresh {
      ~Afresh() {
        if (!RestartToolkit()) EndAfterThisRequest();
      }
    } afresh;
    return Served(request);
  };
}

// This process's toolkit child.
ServingChild& TheToolkitChild() {
  static ServingChild child(ServeToolkit);
  return child;
}

// The child's answer to `request`; what it threw is thrown again, and a crash or a hang is a failure.
std::string Ask(const std::string& request, std::chrono::milliseconds limit) {
  // Started here first, so that each child starts with it started and only restarts it.
  StartToolkit();
  return ToolkitResult(TheToolkitChild().Ask(request, limit), kCrashed);
}

}  // namespace

void AddCounts(FieldWriter& answer, const MergeCount& count) {
  answer.Add(count.kept).Add(count.replaced).Add(count.removed);
}

MergeCount CountsFrom(FieldReader& answer) {
  MergeCount count;
  count.kept = answer.NextNumber();
  count.replaced = answer.NextNumber();
  count.removed = answer.NextNumber();
  return count;
}

void StartToolkitChild() {
  StartToolkit();
  TheToolkitChild().Start();
}

std::string EmbedPacket(const std::string& path, const ContainerRow& row, const std::string& packetUtf8,
                        const EmbedOptions& options) {
  RequireEmbeddable(row);
  FieldWriter request = Request(kEmbed, path, row);
  request.Add(packetUtf8);
  AddOptions(request, options);
  return Ask(request.Take(), options.limit);
}

std::string EmbedPacket(const std::string& path, const std::string& packetUtf8, const EmbedOptions& options) {
  return EmbedPacket(path, IdentifyContainer(path), packetUtf8, options);
}

Removal FindPacketToStrip(const std::string& path, const ContainerRow& row, std::chrono::milliseconds limit) {
  return RemovalOf(Ask(Request(kFindToStrip, path, row).Take(), limit));
}

Removal StripPacket(const std::string& path, const ContainerRow& row, std::chrono::milliseconds limit) {
  return RemovalOf(Ask(Request(kStrip, path, row).Take(), limit));
}

std::optional<std::string> ReadEmbeddedPacket(const std::string& path, std::chrono::milliseconds limit) {
  return ReadEmbeddedPacket(path, IdentifyContainer(path), limit);
}

std::optional<std::string> ReadEmbeddedPacket(const std::string& path, const ContainerRow& row,
                                              std::chrono::milliseconds limit) {
  const std::string reply = Ask(Request(kRead, path, row).Take(), limit);
  FieldReader answer(reply);
  if (answer.NextNumber() == 0) return std::nullopt;
  return answer.Next();
}

MergedEmbed EmbedMerged(const std::string& path, const ContainerRow& row, const std::vector<PacketLayer>& layers,
                        bool overHeld, const EmbedOptions& options) {
  RequireEmbeddable(row);
  FieldWriter request = Request(kEmbedOver, path, row);
  AddOptions(request, options);
  AddLayers(request, overHeld, layers);
  const std::string reply = Ask(request.Take(), options.limit);
  FieldReader answer(reply);
  const MergeCount count = CountsFrom(answer);
  return {count, answer.Next()};
}

std::string AskToPrepareSwitch(const std::string& path, const ContainerRow& row, const std::vector<PacketLayer>& layers,
                               bool overHeld, const EmbedOptions& options) {
  FieldWriter request = Request(kSwitch, path, row);
  AddOptions(request, options);
  AddLayers(request, overHeld, layers);
  return Ask(request.Take(), options.limit);
}

bool AskReadsBack(const std::string& path, const ContainerRow& row, const std::string& packet,
                  std::chrono::milliseconds limit) {
  FieldWriter request = Request(kReadBack, path, row);
  request.Add(packet);
  const std::string reply = Ask(request.Take(), limit);
  return FieldReader(reply).NextNumber() != 0;
}

MergedPacket MergeSidecar(const std::string& sidecar, const std::vector<PacketLayer>& layers, bool overHeld,
                          std::chrono::milliseconds limit) {
  FieldWriter request = Request(kSidecar, sidecar, SidecarRow());
  AddLayers(request, overHeld, layers);
  const std::string reply = Ask(request.Take(), limit);
  FieldReader answer(reply);
  const MergeCount count = CountsFrom(answer);
  return {answer.Next(), count};
}

std::optional<HeldPacket> ReadHeldPacket(const std::string& path, std::chrono::milliseconds limit) {
  return ReadHeldPacket(path, IdentifyContainer(path), limit);
}

std::optional<HeldPacket> ReadHeldPacket(const std::string& path, const ContainerRow& row,
                                         std::chrono::milliseconds limit) {
  const std::string reply = Ask(Request(kReadHeld, path, row).Take(), limit);
  FieldReader answer(reply);
  const std::uint64_t kind = answer.NextNumber();
  if (kind == kNoPacket) return std::nullopt;
  if (kind == kUnreadable) return HeldPacket{{}, {}, answer.Next(), {}};
  HeldPacket held{answer.Next(), {}, {}, answer.NextList()};
  std::optional<XmpTree> parsed = TreeFromBytes(answer.Next());
  if (kind != kParsed || !parsed)
    throw std::runtime_error("the XMP toolkit's reading of the packet did not arrive whole");
  held.tree = std::move(*parsed);
  return held;
}

}  // namespace kxmpmeta::cli
