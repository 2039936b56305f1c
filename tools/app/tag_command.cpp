// kxmpmeta tag: each media file probed, the job laid over what the probe
// found, one encode through the component, and its packet embedded into the
// file, safely replaced (or into a copy with -o, or in place on request).
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/commands.hpp"
#include "app/media_output.hpp"
#include "app/overlay.hpp"
#include "base/errors.hpp"
#include "base/exit_statuses.hpp"
#include "base/wrapped.hpp"
#include "dm/standard_properties.hpp"
#include "embed/embed.hpp"
#include "encode/output.hpp"
#include "files/folders.hpp"
#include "job/read.hpp"
#include "job/report.hpp"
#include "probe/child.hpp"

namespace kxmpmeta::cli {

namespace {

namespace fs = std::filesystem;

struct TagOptions {
  std::vector<std::string> arguments;  // MEDIA..., and JOB.json last
  std::string job;
  MediaOutput output;
  std::string sidecars;
  bool fastStart = false;
  bool noStandard = false;  // --no-dm
};

constexpr const char* kDescriptionStart =
    "Probes each MEDIA file, lays the job's keys over what the probe found (the job\n"
    "wins key by key; a key set to null leaves the probed value out), runs one encode\n"
    "through the component and embeds its XMP into the file. MEDIA is replaced only\n"
    "once the tagged copy is complete and on the disk, so it is always the old file or\n"
    "the new one; with -o the tagged copy goes to OUT and MEDIA is left as it is.\n"
    "A last argument ending in .json (or -, standard input) is the job.\n"
    "\n"
    "Several MEDIA are handled one after another, each reported on its own line; with\n"
    "several, -o names a folder that receives each copy under its own name, and\n"
    "--sidecars DIR puts each file's sidecars in DIR/<media name>/. An OUT ending in /\n"
    "names a folder too. A folder -o or --sidecars names is made when missing. A copy\n"
    "keeps its file's format whatever OUT is named.\n";

constexpr const char* kDescriptionEnd =
    "In an MP4, M4A or MOV file whose movie box follows the media data, the packet\n"
    "goes right before the movie box, where ffprobe does not read it; --faststart\n"
    "moves the movie box and the packet in front of the media data, where every\n"
    "reader finds them and players can start before the whole file is there.\n"
    "\n"
    "A file with several hard links is refused: the replacement is a new file, which\n"
    "would leave the other names on the old content. --in-place writes into the file\n"
    "itself instead, without a copy (fast for huge files, and it keeps hard links),\n"
    "but a crash, a full disk or a power cut in the middle of the write can leave the\n"
    "file damaged.";

// What to do with a file that cannot take an embedded packet.
constexpr const char* kSidecarAdvice = "; use --sidecars to write the XMP beside it";

// The help's text, with the formats of the format table.
std::string Description() {
  const std::string formats = FormatNames(true) +
                              " take an embedded packet. Refused, unless --sidecars is given (then only the "
                              "sidecars are written): " +
                              FormatNames(false) + ".";
  return std::string(kDescriptionStart) + "\n" + Wrapped("", formats) + "\n\n" + kDescriptionEnd + "\n\n" +
         ExitStatusHelp();
}

std::string Lines(const std::vector<JobProblem>& problems, const std::string& from) {
  std::string out;
  for (const auto& p : problems) out += "\n  " + from + (p.place.empty() ? "" : p.place + ": ") + p.message;
  return out;
}

// Where each file's copy and sidecars go, checked before any file is touched.
struct Plan {
  std::string media;
  std::string output;    // the tagged copy, or empty to replace MEDIA
  std::string sidecars;  // the sidecars' folder, or empty
};

std::vector<Plan> MakePlans(const std::vector<std::string>& media, const TagOptions& o) {
  const std::vector<std::string> copies = CopyPaths(media, o.output, !o.sidecars.empty());
  std::vector<Plan> plans;
  for (std::size_t i = 0; i < media.size(); ++i) {
    Plan plan{media[i], copies[i], o.sidecars};
    if (media.size() > 1 && !o.sidecars.empty())
      plan.sidecars = (fs::path(o.sidecars) / fs::path(media[i]).filename()).string();
    plans.push_back(std::move(plan));
  }
  return plans;
}

class Tagger {
 public:
  Tagger(const CommandLine& line, const TagOptions& o, std::optional<std::string> jobText, Console console)
      : options_(o),
        jobText_(std::move(jobText)),
        console_(console),
        editor_(o.output, "tag", "tagged", console, probes_),
        library_(line.LoadLibrary()) {}

  std::string Tag(const Plan& plan, Progress& progress) {
    try {
      return Run(plan, progress);
    } catch (...) {
      RethrowAbout(plan.media, plan.media);
    }
  }

 private:
  std::string Run(const Plan& plan, Progress& progress) {
    // What is no media is refused by the probe, a format that cannot take the packet before the
    // encode, unless only sidecars are asked for.
    ProbeResult probed = Probe(plan, progress);
    const ContainerRow& container = IdentifyContainer(plan.media);
    std::string notEmbedded;
    try {
      RequireEmbeddable(container);
      RequireProbedAs(container, probed);
    } catch (const Declined& e) {
      notEmbedded = Refused(e, plan);
    }
    progress.Update(0.02);
    auto [packets, standard] = EncodeOver(std::move(probed.job));
    progress.Update(0.05);

    // The sidecars wait under temporary names until the file is tagged, so a failure changes neither.
    std::optional<SidecarSink> sidecars;
    if (!plan.sidecars.empty()) {
      SidecarSink& sink = sidecars.emplace(plan.sidecars);
      for (const PacketSlot& slot : kPacketSlots) sink.Put(slot.sidecar, packets.*slot.text);
    }
    std::string done;
    if (notEmbedded.empty()) {
      try {
        done = Embed(plan, container, probed, packets, standard, progress);
      } catch (const Declined& e) {
        notEmbedded = Refused(e, plan);
      }
    }
    if (sidecars) {
      sidecars->Commit();
      done += (done.empty() ? "" : ", ") + std::string("sidecars written to ") + plan.sidecars;
    }
    if (!notEmbedded.empty()) done += " (" + notEmbedded + ")";
    return done;
  }

  // The probe of MEDIA, with a note for each thing the file holds that no job key can take.
  ProbeResult Probe(const Plan& plan, Progress& progress) {
    ProbeResult probed = probes_.Probe(plan.media);
    if (!probed.notes.empty()) progress.Clear();
    for (const auto& note : probed.notes)
      console_.err << "kxmpmeta: " << Printable(plan.media) << ": note: " << PrintableLines(note) << '\n';
    return probed;
  }

  // The job laid over what the probe found, its standard properties, and one encode of it; throws when
  // either has a problem.
  std::pair<Packets, StandardProperties> EncodeOver(job::Json probed) {
    OverlaidJob overlaid = OverlayJob(std::move(probed), jobText_);
    if (!overlaid.ok())
      throw std::runtime_error("what the probe found cannot be used:" + Lines(overlaid.probed.problems, "probed "));
    StandardProperties standard = options_.noStandard ? StandardProperties() : StandardProperties(overlaid.job);
    EncodeResult encoded = RunEncode(library_->factory(), std::move(overlaid.job));
    if (!encoded.failures.empty()) {
      std::string message = "the encode failed:";
      for (const auto& f : encoded.failures) message += "\n  " + f;
      throw std::runtime_error(message);
    }
    return {std::move(encoded.packets), std::move(standard)};
  }

  // The three packets merged and let go, the standard properties added, and the packet embedded into
  // MEDIA or its copy, which must then read as `probed` did.
  std::string Embed(const Plan& plan, const ContainerRow& container, const ProbeResult& probed, Packets& packets,
                    const StandardProperties& standard, Progress& progress) {
    const std::string packet = standard.AddTo(MergePackets(packets));
    packets = Packets{};
    const EmbedOptions embedding{.fastStart = options_.fastStart};
    std::string moved;
    const std::string done = editor_.Edit(
        plan.media, plan.output, container, probed,
        [&](const std::string& work) { moved = EmbedPacket(work, container, packet, embedding); }, progress);
    return moved.empty() ? done : done + " (" + moved + ")";
  }

  // A file that cannot take the packet: with sidecars asked for, what the line says instead of the
  // embed; without, the refusal with the advice to ask for them.
  static std::string Refused(const Declined& declined, const Plan& plan) {
    if (plan.sidecars.empty()) throw Declined(declined.what() + std::string(kSidecarAdvice));
    return "no XMP embedded: " + std::string(declined.what());
  }

  const TagOptions& options_;
  std::optional<std::string> jobText_;
  Console console_;
  ProbeChild probes_;  // before the editor, which reads the edited files with it
  MediaEditor editor_;
  std::unique_ptr<ComponentLibrary> library_;
};

int RunTag(const CommandLine& line, TagOptions o, Console console) {
  std::vector<std::string> media = o.arguments;
  if (media.size() > 1 && NamesAJob(media.back())) {
    if (!o.job.empty()) throw UsageError("two jobs given: " + media.back() + " and --job " + o.job);
    o.job = media.back();
    media.pop_back();
  }
  if (media.empty()) throw UsageError("no media file given");
  const std::vector<Plan> plans = MakePlans(media, o);

  // The job's own problems are the same for every file: reported once, as encode reports
  // them, before any file is touched.
  std::optional<std::string> jobText;
  if (!o.job.empty()) {
    jobText = ReadJobFile(o.job, kDefaultMaxJobSize);
    const OverlaidJob alone = OverlayJob(job::Json::object(), *jobText);
    job::WriteProblems(console.err, o.job, alone.given);
    if (!alone.ok()) return kExitUsage;
  }
  Tagger tagger(line, o, std::move(jobText), console);
  // Made only now that the job is known good, and taken away again when no file went into them.
  std::optional<FolderForRun> outputFolder, sidecarFolder;
  if (OutputIsFolder(o.output, media.size())) outputFolder.emplace(o.output.output);
  if (media.size() > 1 && !o.sidecars.empty()) sidecarFolder.emplace(o.sidecars);
  std::map<std::string, const Plan*> byMedia;
  for (const auto& plan : plans) byMedia.emplace(plan.media, &plan);
  return ForEachFile(
      media, [&](const std::string& file, Progress& progress) { return tagger.Tag(*byMedia.at(file), progress); },
      console);
}

}  // namespace

void AddTagCommand(CommandLine& line) {
  auto o = std::make_shared<TagOptions>();
  // An empty OUT or DIR would quietly mean "no copy" or "no sidecars".
  line.Add({.name = "tag",
            .summary = "embed the XMP of each media file's probe and a job into the file",
            .options = {{.names = "MEDIA",
                         .help = "the media files to tag, then the job file (JOB.json) if any",
                         .value = &o->arguments,
                         .required = true},
                        {.names = "-j,--job",
                         .help = "the job laid over each file's probed keys (- for standard input)",
                         .value = &o->job,
                         .typeName = "JOB.json",
                         .nonEmpty = true},
                        {.names = "-o,--output",
                         .help = "write the tagged copy to OUT (a folder with several MEDIA or a trailing /)",
                         .value = &o->output.output,
                         .typeName = "OUT",
                         .nonEmpty = true},
                        {.names = "--sidecars",
                         .help = "also write file.xmp, video.xmp and audio.xmp into DIR",
                         .value = &o->sidecars,
                         .typeName = "DIR",
                         .nonEmpty = true},
                        {.names = "--in-place",
                         .help = "write into MEDIA itself, without a copy: fast, but a crash mid-write can damage it",
                         .value = &o->output.inPlace},
                        {.names = "--faststart",
                         .help = "MP4, M4A, MOV: move a movie box that follows the media data in front of it, with "
                                 "the packet",
                         .value = &o->fastStart},
                        {.names = "--no-dm",
                         .help = "leave out the standard dynamic-media properties (xmpDM:duration, "
                                 "xmpDM:videoFrameSize, …) written beside the component's own",
                         .value = &o->noStandard}},
            .footer = Description,
            .run = [&line, o] { return RunTag(line, *o, StandardConsole()); }});
}

}  // namespace kxmpmeta::cli
