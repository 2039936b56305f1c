#include "app/tagger.hpp"

#include <filesystem>
#include <stdexcept>
#include <utility>

#include "app/overlay.hpp"
#include "app/sidecar_file.hpp"
#include "base/errors.hpp"
#include "base/outcome.hpp"
#include "base/test_stop.hpp"
#include "embed/embed.hpp"
#include "encode/output.hpp"
#include "files/folders.hpp"
#include "job/report.hpp"

namespace kxmpmeta::cli {

namespace {

// What to do with a file that cannot take an embedded packet: NAME.xmp beside it for media, the three
// sidecars in a folder for what is no media a sidecar describes.
std::string SidecarAdvice(const Plan& plan, const ContainerRow& row) {
  if (row.jobName == nullptr) return "; use --sidecars DIR to write the XMP into DIR";
  return "; use --sidecar to write the XMP beside it as " +
         std::filesystem::path(SidecarPathOf(plan.media)).filename().string();
}

// Room a write may take beyond the file and its packet, such as padding. A movie box the writer moves to the
// end takes more, which no check before the write can know.
constexpr std::uint64_t kWriteMargin = std::uint64_t{64} << 10;

std::string Lines(const std::vector<JobProblem>& problems, const std::string& from) {
  std::string out;
  for (const auto& p : problems) out += "\n  " + from + (p.place.empty() ? "" : p.place + ": ") + p.message;
  return out;
}

// A file that cannot take the packet: with sidecars asked for, what the line says instead of the
// embed; without, the refusal with the advice to ask for them.
std::string Refused(const Declined& declined, const Plan& plan, const ContainerRow& row) {
  if (plan.sidecars.empty()) throw Declined(declined.what() + SidecarAdvice(plan, row));
  return "no XMP embedded: " + std::string(declined.what());
}

// Why -r leaves a file it found alone, or nothing: a format no row knows, a sidecar (no media), or a format
// that takes no packet when no sidecars are asked for.
std::string WhySkipped(const ContainerRow& row, const Plan& plan) {
  if (std::string why = WhyNoMedia(row); !why.empty()) return why;
  try {
    RequireEmbeddable(row);
  } catch (const Declined& e) {
    if (plan.sidecars.empty()) return e.what();
  }
  return "";
}

}  // namespace

FileResult Tagger::Tag(const Plan& plan, FileContext& context) {
  // A file another run tagged between this run's reading of it and its turn to write is read again, so that
  // the tag merges over what that run wrote instead of over what it replaced; a file that keeps changing
  // fails, as one changed during the write does.
  constexpr int kReadings = 3;
  for (int reading = 1;; ++reading) {
    try {
      return Run(plan, context);
    } catch (const ChangedSinceRead& e) {
      if (reading == kReadings) RethrowAbout(plan.media, plan.media);
      context.Note(std::string(e.what()) + "; reading it again");
    } catch (...) {
      RethrowAbout(plan.media, plan.media);
    }
  }
}

FileResult Tagger::Run(const Plan& plan, FileContext& context) {
  if (!plan.sidecar.empty()) return TagSidecar(plan, context);
  const ContainerRow* container = nullptr;
  if (context.file().found) {
    container = &IdentifyContainer(plan.media);
    if (std::string why = WhySkipped(*container, plan); !why.empty())
      return {.status = FileStatus::kSkipped, .message = std::move(why)};
  }
  // What the file is before anything of it is read: the edit made from these readings starts from this file.
  const std::optional<FileSeen> seen = SeeFile(plan.media);
  // The probe child reads the file while this process reads its container and the packet it holds. What is
  // no media is refused by the probe, so what the other readings throw waits for the probe's answer; a
  // format that cannot take the packet is refused before the encode, unless only sidecars are asked for.
  probes_.Send(plan.media);
  Outcome sniffed = OutcomeOf([&] {
    if (container == nullptr) container = &IdentifyContainer(plan.media);
    return std::string();
  });
  std::optional<HeldPacket> held;
  Outcome read = OutcomeOf([&] {
    if (container != nullptr && IsEmbeddable(*container)) held = Held(plan, *container);
    return std::string();
  });
  const ProbeResult probed = Received(context, "probed, and the packet it holds read");
  StopHereForTests(test_stop::kFileRead);
  if (sniffed.kind != OutcomeKind::kDone) ThrowOutcome(sniffed);
  std::string notEmbedded;
  try {
    RequireEmbeddable(*container);
    RequireProbedAs(*container, probed);
  } catch (const Declined& e) {
    notEmbedded = Refused(e, plan, *container);
  }
  if (!notEmbedded.empty()) held.reset();
  if (notEmbedded.empty() && read.kind != OutcomeKind::kDone) ThrowOutcome(read);
  const PacketsBeneath beneath = Beneath(held);
  context.progress().Update(0.02);
  Encoded encoded = EncodeOver(ProbedUnder(probed.job, beneath));
  context.Step("job laid over the probe and encoded");
  context.progress().Update(0.05);

  // The sidecars wait under temporary names until the file is tagged, so a failure changes neither.
  const bool dry = options_.run.dryRun;
  std::optional<SidecarSink> sidecars;
  if (!plan.sidecars.empty() && dry) {
    CheckRoomFor(plan.sidecars,
                 encoded.packets.file.size() + encoded.packets.video.size() + encoded.packets.audio.size());
  } else if (!plan.sidecars.empty()) {
    SidecarSink& sink = sidecars.emplace(plan.sidecars, [&context](const std::string& line) { context.Note(line); });
    for (const PacketSlot& slot : kPacketSlots) sink.Put(slot.sidecar, encoded.packets.*slot.text);
  }
  FileResult done{.status = FileStatus::kSidecar};
  if (notEmbedded.empty()) {
    try {
      done = Embed(plan, *container, probed, encoded, held, seen, context, sidecars ? &*sidecars : nullptr);
    } catch (const Declined& e) {
      notEmbedded = Refused(e, plan, *container);
    }
  }
  if (!plan.sidecars.empty()) {
    if (sidecars && !notEmbedded.empty()) sidecars->Commit();
    done.message += (done.message.empty() ? "" : ", ") + std::string("sidecars ") +
                    (dry ? "would be written to " : "written to ") + plan.sidecars;
  }
  if (!notEmbedded.empty()) done.message += " (" + notEmbedded + ")";
  return done;
}

ProbeResult Tagger::Probe(const Plan& plan, FileContext& context) {
  probes_.Send(plan.media);
  return Received(context, "probed");
}

ProbeResult Tagger::Received(FileContext& context, const char* step) {
  ProbeResult probed = probes_.Receive();
  context.Step(step);
  for (const auto& note : probed.notes) context.Note(note);
  return probed;
}

std::optional<HeldPacket> Tagger::Held(const Plan& plan, const ContainerRow& container) const {
  // With --replace, which writes over it as it is, the packet is only read; one the merge would lose
  // something of is refused rather than lost.
  if (options_.replace) {
    std::optional<std::string> text = ReadEmbeddedPacket(plan.media, container);
    if (!text) return std::nullopt;
    return HeldPacket{std::move(*text), {}, {}, {}};
  }
  std::optional<HeldPacket> held = ReadHeldPacket(plan.media, container);
  if (held) RequireMergeable(*held, "; --replace writes a new one over it");
  return held;
}

// The packet merged over NAME.xmp's, as over an embedded one, and NAME.xmp replaced by it; MEDIA is only read.
FileResult Tagger::TagSidecar(const Plan& plan, FileContext& context) {
  const ContainerRow& container = IdentifyContainer(plan.media);
  if (std::string why = WhyNoMedia(container); !why.empty()) {
    if (context.file().found) return {.status = FileStatus::kSkipped, .message = std::move(why)};
    throw Declined(why + ": tag the media file it goes with");
  }
  // A still image or the like is refused as tag refuses it; what the walk finds of them is left alone.
  if (container.jobName == nullptr) {
    const std::string why = container.name + std::string(" files take no sidecar here: ") + RefusalOf(container);
    if (context.file().found) return {.status = FileStatus::kSkipped, .message = why};
    throw Declined(why);
  }
  RequireOwnSidecar(plan.media);
  const ProbeResult probed = Probe(plan, context);
  std::optional<HeldPacket> held;
  const std::optional<FileSeen> seen = SeeFile(plan.sidecar);
  std::error_code ec;
  if (std::filesystem::exists(plan.sidecar, ec)) {
    if (IdentifyContainer(plan.sidecar).id != ContainerId::kXmpSidecar)
      throw Declined(plan.sidecar + " is there and holds no XMP packet; it was left as it is");
    held = ReadHeldPacket(plan.sidecar);
    if (held && !options_.replace) RequireMergeable(*held, "; --replace writes a new one over it");
  }
  context.Step("the sidecar's packet read");
  const PacketsBeneath beneath = Beneath(held);
  Encoded encoded = EncodeOver(ProbedUnder(probed.job, beneath));
  context.Step("job laid over the probe and encoded");
  const std::vector<PacketLayer> layers = Layers(beneath, encoded);
  const MergedPacket merged = MergeSidecar(plan.sidecar, layers, !options_.replace);
  context.Step("packets merged");
  FileResult done{.status = FileStatus::kSidecar};
  if (options_.run.dryRun) {
    CheckRoomFor(std::filesystem::path(plan.sidecar).parent_path().string(), merged.packet.size() + kWriteMargin);
    done.message = "sidecar would be written to " + plan.sidecar;
    return done;
  }
  WriteWholeFile(plan.sidecar, merged.packet, Along(context, seen));
  context.Step("sidecar written and synced");
  done.message = "sidecar written to " + plan.sidecar;
  const std::string notes = MergeNoteOf(held, merged.count);
  if (!notes.empty()) done.message += " (" + notes + ")";
  done.kept = static_cast<int>(merged.count.kept);
  return done;
}

Tagger::Encoded Tagger::EncodeOver(job::Json probed) {
  OverlaidJob overlaid = OverlayJob(std::move(probed), jobText_);
  if (!overlaid.ok())
    throw std::runtime_error("what the probe found cannot be used:" + Lines(overlaid.probed.problems, "probed "));
  StandardProperties standard = options_.noStandard ? StandardProperties() : StandardProperties(overlaid.job);
  EncodeResult encoded = RunEncode(library_.factory(), std::move(overlaid.job));
  if (!encoded.failures.empty()) {
    std::string message = "the encode failed:";
    for (const auto& f : encoded.failures) message += "\n  " + f;
    throw std::runtime_error(message);
  }
  return {std::move(encoded.packets), std::move(standard), std::move(overlaid.named)};
}

// The packets a new encode is laid over: the one the file holds (unless --replace), and --from's.
PacketsBeneath Tagger::Beneath(const std::optional<HeldPacket>& held) const {
  return {held && !options_.replace ? &held->tree : nullptr, from_ ? &*from_ : nullptr};
}

// The encode's packets merged with its standard properties, as layers over what is beneath.
std::vector<PacketLayer> Tagger::Layers(const PacketsBeneath& beneath, Encoded& encoded) const {
  return LayersOver(beneath, encoded.standard.AddTo(MergePackets(encoded.packets)), encoded.named);
}

// How a file's replacement says what it does, finds the copies stopped runs left, and proves the file unchanged.
ReplaceAlong Tagger::Along(FileContext& context, const std::optional<FileSeen>& seen) {
  ReplaceAlong along;
  along.notice = [&context](const std::string& line) { context.Note(line); };
  along.stale = &stale_;
  if (seen) along.seen = &*seen;
  return along;
}

// What the line says of the packet the file held.
std::string Tagger::MergeNoteOf(const std::optional<HeldPacket>& held, const MergeCount& count) const {
  return options_.replace && held ? "the packet it held replaced" : MergeNote(count, options_.from);
}

FileResult Tagger::Embed(const Plan& plan, const ContainerRow& container, const ProbeResult& probed, Encoded& encoded,
                         const std::optional<HeldPacket>& held, const std::optional<FileSeen>& seen,
                         FileContext& context, SidecarSink* sidecars) {
  const PacketsBeneath beneath = Beneath(held);
  const std::vector<PacketLayer> layers = Layers(beneath, encoded);
  encoded.packets = Packets{};
  context.Step("packets merged");
  EmbedOptions embedding{.fastStart = options_.fastStart, .native = options_.native};
  MergedEmbed merged;
  const FileEdit edit = [&](const std::string& work) {
    merged = EmbedMerged(work, container, layers, !options_.replace, embedding);
  };
  const SwitchEdit switching{
      [&](const std::string& path, bool dryRun) {
        EmbedOptions options = embedding;
        options.dryRun = dryRun;
        std::optional<PreparedSwitch> prepared = PrepareSwitch(path, container, layers, !options_.replace, options);
        if (prepared) merged.count = prepared->count;
        return prepared;
      },
      [&](const std::string& path, const PreparedSwitch& prepared) { CommitSwitch(path, container, prepared); },
      [&](const std::string& path, const PreparedSwitch& prepared) { AbandonSwitch(path, prepared); }};
  if (!options_.run.dryRun) {
    ReplaceAlong along = Along(context, seen);
    if (sidecars != nullptr) {
      along.put = [sidecars] { sidecars->Replace(); };
      along.putBack = [sidecars] { sidecars->PutBack(); };
    }
    FileResult done;
    try {
      done = editor_.Edit(plan.media, plan.output, container, probed, edit, context, along, &switching);
    } catch (const NotDurable&) {
      // MEDIA is new, and so are the sidecars, which stay.
      if (sidecars != nullptr) sidecars->Finish();
      throw;
    }
    if (sidecars != nullptr) sidecars->Finish();
    std::string notes = MergeNoteOf(held, merged.count);
    if (!merged.moved.empty()) notes += (notes.empty() ? "" : "; ") + merged.moved;
    if (!notes.empty()) done.message += " (" + notes + ")";
    done.kept = static_cast<int>(merged.count.kept);
    return done;
  }
  // The merged packet is at most the old one and the layers together.
  std::uint64_t size = held ? held->text.size() : 0;
  for (const PacketLayer& layer : layers) size += layer.packet.size();
  FileResult would =
      editor_.Check(plan.media, plan.output, container, probed, edit, size + kWriteMargin, context, &switching);
  // Without --in-place the writer reads MEDIA itself, for reading only, and stops at its first write.
  if (!options_.output.inPlace) {
    embedding.dryRun = true;
    EmbedMerged(plan.media, container, layers, !options_.replace, embedding);
    context.Step("the format's checks passed");
  }
  return would;
}

}  // namespace kxmpmeta::cli
