// kxmpmeta show: the packet media files and sidecars hold, as they hold it or
// read back as a job.
#include "app/show_command.hpp"

#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>

#include "app/commands.hpp"
#include "app/file_run.hpp"
#include "base/errors.hpp"
#include "base/exit_statuses.hpp"
#include "embed/embed.hpp"
#include "job/readback.hpp"
#include "job/report.hpp"

namespace kxmpmeta::cli {

namespace {

constexpr const char* kDescription =
    "Prints the XMP packet embedded in each MEDIA file (or the packet an XMP sidecar\n"
    "is), in UTF-8, as the file holds it; for several files (or a list, or -r), each\n"
    "under a \"==> MEDIA <==\" line. The packet is read by the XMP toolkit in a\n"
    "process of its own; no file is changed. A file that fails does not stop the\n"
    "others. With -r, files in no format the table of containers knows are skipped.\n"
    "\n"
    "With --job, prints the packet as a job, the same JSON tag and encode take: every\n"
    "key whose properties the packet holds as an encode writes them. For several\n"
    "files, one line each, {\"file\": MEDIA, \"job\": {...}}. What no job key holds is\n"
    "counted on standard error, and stays in the file when it is tagged.";

// The tab, line feed and carriage return XML carries are kept; every other control character, DEL, the
// C1 controls and bytes that are no UTF-8 are escaped, so that a damaged packet cannot drive the terminal.
// A well-formed packet holds none of them and is printed as it stands.
std::string Printed(const std::string& packet) { return PrintableKeeping(packet, "\t\n\r"); }

constexpr const char* kNoPacket = "no XMP packet is embedded in the file";

// A file -r found in no format the table knows is left alone.
bool Skipped(const FileContext& context) {
  return context.file().found && IdentifyContainer(context.file().path).id == ContainerId::kUnknown;
}

FileResult Unknown() { return {.status = FileStatus::kSkipped, .message = "no format the table of containers knows"}; }

FileResult ShowPacket(FileContext& context) {
  const std::string& file = context.file().path;
  if (Skipped(context)) return Unknown();
  const std::optional<std::string> packet = ReadEmbeddedPacket(file);
  context.Step("packet read");
  if (!packet) throw std::runtime_error(kNoPacket);
  FileResult result{.status = FileStatus::kShown};
  if (context.options().json) {
    // A damaged packet's bytes that are no UTF-8 come out as U+FFFD.
    result.jsonFields = "\"packet\":" + job::JsonText(job::Json(*packet));
    return result;
  }
  if (context.several()) result.output = "==> " + Printable(file) + " <==\n";
  result.output += Printed(*packet);
  if (!packet->empty() && packet->back() != '\n') result.output += '\n';
  result.separated = true;
  return result;
}

FileResult ShowJob(FileContext& context) {
  const std::string& file = context.file().path;
  if (Skipped(context)) return Unknown();
  std::optional<HeldPacket> packet = ReadHeldPacket(file);
  context.Step("packet read");
  if (!packet) throw std::runtime_error(kNoPacket);
  if (!packet->fault.empty()) throw InputError("the XMP packet it holds " + packet->fault);
  job::PacketJob read = job::ReadPacketJob(packet->tree);
  if (const std::string note = job::UnheldNote(read.unheld); !note.empty()) context.Note(note);
  FileResult result{.status = FileStatus::kShown};
  if (context.options().json)
    result.jsonFields = "\"job\":" + job::JsonText(read.job);
  else if (context.several())
    result.output = job::JsonText(job::Json{{"file", file}, {"job", std::move(read.job)}}) + "\n";
  else
    result.output = job::JsonText(read.job, 2) + "\n";
  return result;
}

// One of the two forms over the run's files.
int Show(FileResult (*form)(FileContext&), const std::vector<RunFile>& media, const RunOptions& options,
         Console console) {
  return RunOverFiles(
      media, options, [form] { return FileWork([form](std::size_t, FileContext& context) { return form(context); }); },
      console);
}

// A run of the named files one after another in this process.
RunOptions OneByOne() {
  RunOptions options;
  options.workers = 1;
  return options;
}

}  // namespace

int ShowPackets(const std::vector<std::string>& media, Console console) {
  return Show(ShowPacket, RunFiles(media, OneByOne()), OneByOne(), console);
}

int ShowJobs(const std::vector<std::string>& media, Console console) {
  return Show(ShowJob, RunFiles(media, OneByOne()), OneByOne(), console);
}

void AddShowCommand(CommandLine& line) {
  struct ShowOptions {
    std::vector<std::string> files;
    bool job = false;
    RunOptions run;
  };
  auto o = std::make_shared<ShowOptions>();
  line.Add(
      {.name = "show",
       .summary = "print the XMP packet media files hold, as it stands or as a job",
       .options =
           WithRunOptions({{.names = "MEDIA", .help = "the media files (or XMP sidecars) to read", .value = &o->files},
                           {.names = "--job", .help = "print each packet as a job", .value = &o->job}},
                          o->run),
       .footer = [] { return std::string(kDescription) + "\n\n" + ExitStatusHelp(); },
       .run =
           [o] { return Show(o->job ? ShowJob : ShowPacket, RunFiles(o->files, o->run), o->run, StandardConsole()); }});
}

}  // namespace kxmpmeta::cli
