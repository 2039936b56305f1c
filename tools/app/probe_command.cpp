// kxmpmeta probe: what media files say of themselves, printed as jobs.
#include <memory>
#include <string>
#include <vector>

#include "app/commands.hpp"
#include "base/errors.hpp"
#include "base/exit_statuses.hpp"
#include "job/json.hpp"
#include "job/report.hpp"
#include "probe/probe.hpp"

namespace kxmpmeta::cli {

namespace {

using Json = nlohmann::ordered_json;

constexpr const char* kDescription =
    "Reads the headers of each MEDIA file with FFmpeg's libraries and prints every\n"
    "job key the file itself tells: container, streams, duration, start timecode,\n"
    "chapters and tags. For one file the output is the job; for several, one line\n"
    "per file, {\"file\": MEDIA, \"job\": {...}}, in the order given. What a file holds\n"
    "but a job cannot take is noted on standard error. No file is changed; a file\n"
    "that fails does not stop the others.";

int Probe(const std::vector<std::string>& files) {
  if (files.empty()) throw UsageError("no media file given");
  const Console console = StandardConsole();
  return ForEachFile(
      files,
      [&](const std::string& file, Progress& progress) {
        ProbeResult result = ProbeMedia(file);
        progress.Clear();
        for (const auto& note : result.notes)
          console.err << "kxmpmeta: " << Printable(file) << ": note: " << PrintableLines(note) << '\n';
        if (files.size() == 1)
          console.out << job::JsonText(result.job, 2) << '\n';
        else
          console.out << job::JsonText(Json{{"file", file}, {"job", std::move(result.job)}}) << '\n';
        return std::string();
      },
      console);
}

}  // namespace

void AddProbeCommand(CommandLine& line) {
  auto files = std::make_shared<std::vector<std::string>>();
  line.Add({.name = "probe",
            .summary = "print what media files say of themselves, as jobs",
            .options = {{.names = "MEDIA", .help = "the media files to probe", .value = files.get()}},
            .footer = [] { return std::string(kDescription) + "\n\n" + ExitStatusHelp(); },
            .run = [files] { return Probe(*files); }});
}

}  // namespace kxmpmeta::cli
