// kxmpmeta probe: what media files say of themselves, printed as jobs.
#include <memory>
#include <string>
#include <vector>

#include "app/commands.hpp"
#include "app/file_run.hpp"
#include "app/media_output.hpp"
#include "base/errors.hpp"
#include "base/exit_statuses.hpp"
#include "embed/embed.hpp"
#include "job/json.hpp"
#include "job/report.hpp"
#include "probe/probe.hpp"

namespace kxmpmeta::cli {

namespace {

using Json = nlohmann::ordered_json;

constexpr const char* kDescription =
    "Reads the headers of each MEDIA file with FFmpeg's libraries and prints every\n"
    "job key the file itself tells: container, streams, duration, start timecode,\n"
    "chapters and tags. For one file the output is the job; for several (or a list,\n"
    "or -r), one line per file, {\"file\": MEDIA, \"job\": {...}}, in the order given.\n"
    "What a file holds but a job cannot take is noted on standard error. No file is\n"
    "changed; a file that fails does not stop the others. With -r, files in no\n"
    "format the table of containers knows are skipped.";

// The command line writes into these fields through pointers, so the struct must stay at one
// address from the adding of the command until its run.
struct ProbeOptions {
  std::vector<std::string> media;
  RunOptions run;
};

// Returns one of three output forms, chosen by the run's options. The check for media is made only
// for files -r found: a file the user named goes straight to the probe, so that it is reported and
// not skipped.
FileResult ProbeFile(FileContext& context) {
  const std::string& file = context.file().path;
  // A file -r found is left alone when it is no media (a text, a playlist, a sidecar).
  if (context.file().found)
    if (std::string why = WhyNoMedia(IdentifyContainer(file)); !why.empty())
      return {.status = FileStatus::kSkipped, .message = std::move(why)};
  ProbeResult probed = ProbeMedia(file);
  context.Step("probed");
  for (const auto& note : probed.notes) context.Note(note);
  // With --json the result is a bare member, "job":{...}, with no braces around it, because
  // JsonLine puts it inside the file's own object. Several files take one compact line each, and a
  // single file is indented by two. The job is moved out only in the branch that needs it inside
  // another object.
  FileResult result{.status = FileStatus::kProbed};
  if (context.options().json)
    result.jsonFields = "\"job\":" + job::JsonText(probed.job);
  else if (context.several())
    result.output = job::JsonText(Json{{"file", file}, {"job", std::move(probed.job)}}) + "\n";
  else
    result.output = job::JsonText(probed.job, 2) + "\n";
  return result;
}

int Probe(const ProbeOptions& o) {
  const std::vector<RunFile> files = RunFiles(o.media, o.run);
  // The outer lambda makes the work and the inner one does it for one file. The index is ignored,
  // since the output depends on the file's context alone.
  return RunOverFiles(
      files, o.run, [] { return FileWork([](std::size_t, FileContext& context) { return ProbeFile(context); }); },
      StandardConsole());
}

}  // namespace

void AddProbeCommand(CommandLine& line) {
  // The options hold raw pointers into this object, and the run lambda's copy of the shared
  // pointer keeps it alive after this function returns.
  auto o = std::make_shared<ProbeOptions>();
  line.Add(
      {.name = "probe",
       .summary = "print what media files say of themselves, as jobs",
       .options = WithRunOptions({{.names = "MEDIA", .help = "the media files to probe", .value = &o->media}}, o->run),
       .footer = [] { return std::string(kDescription) + "\n\n" + ExitStatusHelp(); },
       .run = [o] { return Probe(*o); }});
}

}  // namespace kxmpmeta::cli
