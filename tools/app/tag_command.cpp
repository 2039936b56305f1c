// kxmpmeta tag: each media file probed, the job laid over what the probe
// found, one encode through the component, and its packet embedded into the
// file, safely replaced (or into a copy with -o, or in place on request).
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/commands.hpp"
#include "app/media_output.hpp"
#include "app/overlay.hpp"
#include "app/packet_merge.hpp"
#include "app/sidecar_file.hpp"
#include "app/tagger.hpp"
#include "base/errors.hpp"
#include "base/exit_statuses.hpp"
#include "base/wrapped.hpp"
#include "embed/embed.hpp"
#include "encode/output.hpp"
#include "files/folders.hpp"
#include "job/keys.hpp"
#include "job/read.hpp"
#include "job/report.hpp"

namespace kxmpmeta::cli {

namespace {

namespace fs = std::filesystem;

constexpr const char* kDescriptionStart =
    "Probes each MEDIA file, lays the job's keys over what the probe found (the job\n"
    "wins key by key; a key set to null leaves the probed value out), runs one encode\n"
    "through the component and embeds its XMP into the file. MEDIA is replaced only\n"
    "once the tagged copy is complete and on the disk, so it is always the old file or\n"
    "the new one; with -o the tagged copy goes to OUT and MEDIA is left as it is.\n"
    "A last argument ending in .json (or -, standard input) is the job; a job given\n"
    "where media belongs is refused.\n"
    "\n"
    "Several MEDIA are handled by -P workers at once, each reported on its own line in\n"
    "the order given; with several (or a list, or -r), -o names a folder that receives\n"
    "each copy under its own name, and --sidecars DIR puts each file's sidecars in\n"
    "DIR/<media name>/. An OUT ending in / names a folder too. A folder -o or\n"
    "--sidecars names is made when missing. A copy keeps its file's format whatever\n"
    "OUT is named.\n"
    "\n"
    "--sidecar writes the packet as NAME.xmp beside each file (clip.xmp for clip.mov),\n"
    "merged with the NAME.xmp there, and leaves the file as it is; two files of one\n"
    "name (clip.mov and clip.wav) are refused, as one NAME.xmp would describe both.\n";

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

// How the new packet meets the one a file holds, with the keys that are facts of the streams.
std::string MergeHelp() {
  std::string facts;
  for (const job::KeyRow& row : job::KeyRows())
    if (row.streamFact) facts += (facts.empty() ? "" : ", ") + std::string(row.name);
  return Wrapped("",
                 "The packet a file already holds is kept: each key the new encode writes, or the job sets "
                 "to null, replaces that key's properties whole, and every other property stays as it is. "
                 "Where the job leaves a key out, what the probe measures wins over the old packet for the "
                 "facts of the streams (" +
                     facts +
                     "), and the old packet wins over the probe for every other key. A packet the merge "
                     "would lose something of (one that does not parse, or a pair of languages the toolkit "
                     "reads as one) is refused. --replace replaces the old packet whole instead, whatever it "
                     "holds. --from FILE lays FILE's whole packet (of media or a sidecar) over each file's "
                     "first, all but its facts of the streams.");
}

// The help's text, with the formats of the format table.
std::string Description() {
  const std::string formats = FormatNames(true) +
                              " take an embedded packet. Refused, unless --sidecar or --sidecars is given (then "
                              "only the sidecars are written): " +
                              FormatNames(false) + ".";
  return std::string(kDescriptionStart) + "\n" + MergeHelp() + "\n\n" + Wrapped("", formats) + "\n\n" +
         kDescriptionEnd + "\n\n" + ExitStatusHelp();
}

// --sidecar writes NAME.xmp and nothing else: what would write the media file or other sidecars is refused.
void RequireSidecarAlone(const TagOptions& o) {
  if (!o.sidecar) return;
  for (const auto& [given, name] : {std::pair{!o.output.output.empty(), "-o"},
                                    {o.output.inPlace, "--in-place"},
                                    {o.fastStart, "--faststart"},
                                    {!o.sidecars.empty(), "--sidecars"},
                                    {o.native, "--native"}})
    if (given)
      throw UsageError(std::string("--sidecar and ") + name +
                       " exclude each other: --sidecar writes NAME.xmp beside each file and leaves the file as it is");
}

// With --sidecar, each file's NAME.xmp, which no two files of the run may share.
std::vector<std::string> SidecarPaths(const std::vector<RunFile>& files, bool sidecar) {
  std::vector<std::string> paths;
  std::map<std::string, std::string> byPath;
  for (const RunFile& file : files) {
    paths.push_back(sidecar ? SidecarPathOf(file.path) : "");
    if (!sidecar || !file.skipped.empty() || !file.problem.empty()) continue;
    const std::string key = fs::weakly_canonical(paths.back()).string();
    if (const auto [at, added] = byPath.emplace(key, file.path); !added)
      throw UsageError(at->second + " and " + file.path + " would share the sidecar " + paths.back() +
                       ": rename one of them, or use --sidecars DIR");
  }
  return paths;
}

std::vector<Plan> MakePlans(const std::vector<RunFile>& files, const TagOptions& o, bool several) {
  RequireSidecarAlone(o);
  const std::vector<std::string> copies = CopyPaths(files, o.output, several, !o.sidecars.empty());
  const std::vector<std::string> sidecars = SidecarPaths(files, o.sidecar);
  std::vector<Plan> plans;
  for (std::size_t i = 0; i < files.size(); ++i) {
    Plan plan{files[i].path, copies[i], o.sidecars, sidecars[i]};
    if (several && !o.sidecars.empty())
      plan.sidecars = (fs::path(o.sidecars) / fs::path(files[i].path).filename()).string();
    plans.push_back(std::move(plan));
  }
  return plans;
}

// The job is the last argument when its name says so and files come before it or from a list.
void TakeJob(TagOptions& o, std::vector<std::string>& media) {
  if (media.empty() || !NamesAJob(media.back()) || (media.size() == 1 && o.run.filesFrom.empty())) return;
  if (!o.job.empty()) throw UsageError("two jobs given: " + media.back() + " and --job " + o.job);
  o.job = media.back();
  media.pop_back();
}

// Whether a MEDIA argument is a job: named as one, or a file that holds a JSON object.
bool IsAJob(const std::string& argument) {
  if (NamesAJob(argument)) return true;
  std::error_code ec;
  if (!fs::is_regular_file(argument, ec)) return false;
  std::ifstream in(argument, std::ios::binary);
  std::string head(4096, '\0');
  in.read(head.data(), static_cast<std::streamsize>(head.size()));
  head.resize(static_cast<std::size_t>(in.gcount()));
  const std::size_t first = head.find_first_not_of(" \t\r\n");
  // No media file starts with a brace; a job's text is read whole only then.
  if (first == std::string::npos || head[first] != '{') return false;
  try {
    return job::Json::accept(ReadJobFile(argument, kDefaultMaxJobSize));
  } catch (const InputError&) {
    return false;
  }
}

int RunTag(const CommandLine& line, TagOptions o, Console console) {
  std::vector<std::string> media = o.arguments;
  TakeJob(o, media);
  // A run that tags in this process (one file, or -P 1) starts its probe child before all else, so that
  // FFmpeg loads while the files, the job and the component are read; workers start their own.
  std::shared_ptr<ProbeChild> probes;
  if (o.run.workers == 1 || (media.size() == 1 && !o.run.recursive && o.run.filesFrom.empty())) {
    probes = std::make_shared<ProbeChild>();
    probes->Start();
  }
  for (const std::string& file : media)
    if (IsAJob(file))
      throw UsageError(file +
                       " is a job, where a media file belongs: give the media files first and the job last, "
                       "or the job with --job");
  if (o.job == "-" && o.run.filesFrom == "-")
    throw UsageError("the job and the list of files cannot both come from standard input");
  const std::vector<RunFile> files = RunFiles(media, o.run);
  const bool several = IsSeveral(files, o.run);
  const std::vector<Plan> plans = MakePlans(files, o, several);

  // The job's own problems are the same for every file: reported once, as encode reports
  // them, before any file is touched.
  std::optional<std::string> jobText;
  if (!o.job.empty()) {
    jobText = ReadJobFile(o.job, kDefaultMaxJobSize);
    const OverlaidJob alone = OverlayJob(job::Json::object(), *jobText);
    job::WriteProblems(console.err, o.job, alone.given);
    if (!alone.ok()) return kExitUsage;
  }
  const std::optional<HeldPacket> from = PacketFrom(o.from);
  const std::unique_ptr<ComponentLibrary> library = line.LoadLibrary();
  // Made only now that the job is known good, and taken away again when no file went into them; a dry run
  // makes none.
  std::optional<FolderForRun> outputFolder, sidecarFolder;
  if (!o.run.dryRun && OutputIsFolder(o.output, several)) outputFolder.emplace(o.output.output);
  if (!o.run.dryRun && several && !o.sidecars.empty()) sidecarFolder.emplace(o.sidecars);
  // Each worker tags with a Tagger of its own, which keeps its probe child from file to file.
  const MakeFileWork make = [&] {
    auto tagger = std::make_shared<Tagger>(*library, o, jobText, from, std::exchange(probes, nullptr));
    return FileWork([tagger, &plans](std::size_t i, FileContext& context) { return tagger->Tag(plans[i], context); });
  };
  return RunOverFiles(files, o.run, make, console);
}

}  // namespace

void AddTagCommand(CommandLine& line) {
  auto o = std::make_shared<TagOptions>();
  // An empty OUT or DIR would quietly mean "no copy" or "no sidecars".
  line.Add({.name = "tag",
            .summary = "embed the XMP of each media file's probe and a job into the file",
            .options = WithRunOptions(
                {{.names = "MEDIA",
                  .help = "the media files to tag, then the job file (JOB.json) if any",
                  .value = &o->arguments},
                 {.names = "-j,--job",
                  .help = "the job laid over each file's probed keys (- for standard input)",
                  .value = &o->job,
                  .typeName = "JOB.json",
                  .nonEmpty = true},
                 OutputOption(o->output, "tagged"),
                 {.names = "--sidecars",
                  .help = "also write file.xmp, video.xmp and audio.xmp into DIR",
                  .value = &o->sidecars,
                  .typeName = "DIR",
                  .nonEmpty = true},
                 {.names = "--sidecar",
                  .help = "write the XMP as NAME.xmp beside each file, merged with the one there, and leave the file "
                          "as it is",
                  .value = &o->sidecar},
                 InPlaceOption(o->output),
                 {.names = "--faststart",
                  .help = "MP4, M4A, MOV: move a movie box that follows the media data in front of it, with "
                          "the packet",
                  .value = &o->fastStart},
                 {.names = "--native",
                  .help = "also write the title, artist, comment and copyright into the container's own tags",
                  .value = &o->native},
                 {.names = "--replace",
                  .help = "replace the packet each file holds whole, instead of keeping what the new one does not "
                          "write",
                  .value = &o->replace},
                 {.names = "--from",
                  .help = "lay FILE's whole packet (media or a sidecar) over each file's first",
                  .value = &o->from,
                  .typeName = "FILE",
                  .nonEmpty = true},
                 {.names = "--no-dm",
                  .help = "leave out the standard dynamic-media properties (xmpDM:duration, "
                          "xmpDM:videoFrameSize, …) written beside the component's own",
                  .value = &o->noStandard}},
                o->run, true),
            .footer = Description,
            .run = [&line, o] { return RunTag(line, *o, StandardConsole()); }});
}

}  // namespace kxmpmeta::cli
