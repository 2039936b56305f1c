#include "app/tagger.hpp"

#include <stdexcept>
#include <utility>

#include "app/overlay.hpp"
#include "base/errors.hpp"
#include "base/outcome.hpp"
#include "embed/embed.hpp"
#include "encode/output.hpp"
#include "files/folders.hpp"
#include "files/trial_copy.hpp"
#include "job/report.hpp"
#include "probe/streams.hpp"

namespace kxmpmeta::cli {

namespace {

// What to do with a file that cannot take an embedded packet.
constexpr const char* kSidecarAdvice = "; use --sidecars to write the XMP beside it";

// Room a write may take beyond the file and its packet: a padding, a box moved to the end.
constexpr std::uint64_t kWriteMargin = std::uint64_t{1} << 20;

std::string Lines(const std::vector<JobProblem>& problems, const std::string& from) {
  std::string out;
  for (const auto& p : problems) out += "\n  " + from + (p.place.empty() ? "" : p.place + ": ") + p.message;
  return out;
}

// A file that cannot take the packet: with sidecars asked for, what the line says instead of the
// embed; without, the refusal with the advice to ask for them.
std::string Refused(const Declined& declined, const Plan& plan) {
  if (plan.sidecars.empty()) throw Declined(declined.what() + std::string(kSidecarAdvice));
  return "no XMP embedded: " + std::string(declined.what());
}

// Why -r leaves a file it found alone, or nothing: a format no row knows, a sidecar (no media), or a format
// that takes no packet when no sidecars are asked for.
std::string WhySkipped(const ContainerRow& row, const Plan& plan) {
  if (row.id == ContainerId::kUnknown) return "no format the table of containers knows";
  if (row.id == ContainerId::kXmpSidecar) return "an XMP sidecar, no media";
  try {
    RequireEmbeddable(row);
  } catch (const Declined& e) {
    if (plan.sidecars.empty()) return e.what();
  }
  return "";
}

// A file whose first bytes make it one container while FFmpeg reads it as another is no file to write into.
void RequireProbedAs(const ContainerRow& container, const ProbeResult& probed) {
  if (probed.container.empty() || probed.container == container.kind) return;
  throw Declined(std::string("the file's first bytes make it ") + container.name + ", but FFmpeg reads it as " +
                 probed.container);
}

}  // namespace

FileResult Tagger::Tag(const Plan& plan, FileContext& context) {
  try {
    return Run(plan, context);
  } catch (...) {
    RethrowAbout(plan.media, plan.media);
  }
}

FileResult Tagger::Run(const Plan& plan, FileContext& context) {
  const ContainerRow* container = nullptr;
  if (context.file().found) {
    container = &IdentifyContainer(plan.media);
    if (std::string why = WhySkipped(*container, plan); !why.empty())
      return {.status = FileStatus::kSkipped, .message = std::move(why)};
  }
  // What is no media is refused by the probe, a format that cannot take the packet before the
  // encode, unless only sidecars are asked for.
  ProbeResult probed = Probe(plan, context);
  if (container == nullptr) container = &IdentifyContainer(plan.media);
  std::string notEmbedded;
  try {
    RequireEmbeddable(*container);
    RequireProbedAs(*container, probed);
  } catch (const Declined& e) {
    notEmbedded = Refused(e, plan);
  }
  context.progress().Update(0.02);
  Packets packets = EncodeOver(std::move(probed.job));
  context.Step("job laid over the probe and encoded");
  context.progress().Update(0.05);

  // The sidecars wait under temporary names until the file is tagged, so a failure changes neither.
  const bool dry = options_.run.dryRun;
  std::optional<SidecarSink> sidecars;
  if (!plan.sidecars.empty() && dry) {
    CheckRoomFor(plan.sidecars, packets.file.size() + packets.video.size() + packets.audio.size());
  } else if (!plan.sidecars.empty()) {
    SidecarSink& sink = sidecars.emplace(plan.sidecars);
    for (const PacketSlot& slot : kPacketSlots) sink.Put(slot.sidecar, packets.*slot.text);
  }
  FileResult done{.status = FileStatus::kSidecar};
  if (notEmbedded.empty()) {
    try {
      done = Embed(plan, *container, probed, packets, context);
    } catch (const Declined& e) {
      notEmbedded = Refused(e, plan);
    }
  }
  if (!plan.sidecars.empty()) {
    if (sidecars) sidecars->Commit();
    done.message += (done.message.empty() ? "" : ", ") + std::string("sidecars ") +
                    (dry ? "would be written to " : "written to ") + plan.sidecars;
  }
  if (!notEmbedded.empty()) done.message += " (" + notEmbedded + ")";
  return done;
}

ProbeResult Tagger::Probe(const Plan& plan, FileContext& context) {
  ProbeResult probed = probes_.Probe(plan.media);
  context.Step("probed");
  for (const auto& note : probed.notes) context.Note(note);
  return probed;
}

Packets Tagger::EncodeOver(job::Json probed) {
  OverlaidJob overlaid = OverlayJob(std::move(probed), jobText_);
  if (!overlaid.ok())
    throw std::runtime_error("what the probe found cannot be used:" + Lines(overlaid.probed.problems, "probed "));
  EncodeResult encoded = RunEncode(library_.factory(), std::move(overlaid.job));
  if (!encoded.failures.empty()) {
    std::string message = "the encode failed:";
    for (const auto& f : encoded.failures) message += "\n  " + f;
    throw std::runtime_error(message);
  }
  return std::move(encoded.packets);
}

FileResult Tagger::Embed(const Plan& plan, const ContainerRow& container, const ProbeResult& probed, Packets& packets,
                         FileContext& context) {
  const std::string packet = MergePackets(packets);
  packets = Packets{};
  context.Step("packets merged");
  const EmbedOptions embedding{.fastStart = options_.fastStart};
  const bool inPlace = options_.output.inPlace;
  if (options_.run.dryRun) return Check(plan, container, probed, packet, context);
  std::string moved;
  FileResult done = editor_.Edit(
      plan.media, plan.output, container,
      [&](const std::string& work) {
        if (inPlace) TryOnTrialCopy(plan.media, container, probed, packet, embedding);
        moved = EmbedPacket(work, container, packet, embedding);
        RequireStreamsKept(probed, work,
                           inPlace ? "the file was changed in place; restore it from a copy" : "nothing was written");
        context.Step("the probe reads the tagged file as before");
      },
      context);
  if (!moved.empty()) done.message += " (" + moved + ")";
  return done;
}

void Tagger::TryOnTrialCopy(const std::string& media, const ContainerRow& container, const ProbeResult& probed,
                            const std::string& packet, const EmbedOptions& embedding) {
  const Temporary trial = TrialCopy(media);
  try {
    std::string differs;
    try {
      differs = StreamsDiffer(probed, probes_.Probe(trial.path()));
    } catch (const InputError& e) {
      differs = e.what();
    }
    if (!differs.empty())
      throw InputError(
          "cannot try the edit before making it in place: FFmpeg reads a copy of the file's start and end "
          "otherwise than the file (" +
          differs + "); tag it without --in-place");
    EmbedPacket(trial.path(), container, packet, embedding);
    RequireStreamsKept(probed, trial.path(), "a trial on a copy of the file's structure shows it; nothing was written");
  } catch (...) {
    RethrowAbout(trial.path(), media);
  }
}

void Tagger::RequireStreamsKept(const ProbeResult& before, const std::string& path, const std::string& otherwise) {
  ProbeResult after;
  try {
    after = probes_.Probe(path);
  } catch (const InputError& e) {
    throw std::runtime_error("FFmpeg cannot open the file as tagged (" + std::string(e.what()) + "); " + otherwise);
  }
  if (const std::string differs = StreamsDiffer(before, after); !differs.empty())
    throw std::runtime_error("FFmpeg reads the file as tagged otherwise than before (" + differs + "); " + otherwise);
}

FileResult Tagger::Check(const Plan& plan, const ContainerRow& container, const ProbeResult& probed,
                         const std::string& packet, FileContext& context) {
  const EmbedOptions embedding{.fastStart = options_.fastStart};
  FileResult would = editor_.Check(plan.media, plan.output, container, packet.size() + kWriteMargin, context);
  // An edit in place is tried on its trial copy, as the write would try it; otherwise the writer reads MEDIA
  // itself, for reading only, and stops at its first write.
  if (options_.output.inPlace)
    TryOnTrialCopy(plan.media, container, probed, packet, embedding);
  else
    EmbedPacket(plan.media, container, packet, {.fastStart = options_.fastStart, .dryRun = true});
  context.Step("the format's checks passed");
  return would;
}

}  // namespace kxmpmeta::cli
