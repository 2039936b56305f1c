// kxmpmeta show: the packet media files and sidecars hold, as they hold it or
// read back as a job.
#include "app/show_command.hpp"

#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>

#include "app/commands.hpp"
#include "base/errors.hpp"
#include "base/exit_statuses.hpp"
#include "embed/embed.hpp"
#include "job/readback.hpp"
#include "job/report.hpp"

namespace kxmpmeta::cli {

namespace {

constexpr const char* kDescription =
    "Prints the XMP packet embedded in each MEDIA file (or the packet an XMP sidecar\n"
    "is), in UTF-8, as the file holds it; for several files, each under a\n"
    "\"==> MEDIA <==\" line. The packet is read by the XMP toolkit in a process of its\n"
    "own; no file is changed. A file that fails does not stop the others.\n"
    "\n"
    "With --job, prints the packet as a job, the same JSON tag and encode take: every\n"
    "key whose properties the packet holds as an encode writes them. For several\n"
    "files, one line each, {\"file\": MEDIA, \"job\": {...}}. What no job key holds is\n"
    "counted on standard error, and stays in the file when it is tagged.";

// The tab, line feed and carriage return XML carries are kept; every other control character, DEL, the
// C1 controls and bytes that are no UTF-8 are escaped, so that a damaged packet cannot drive the terminal.
// A well-formed packet holds none of them and is printed as it stands.
std::string Printed(const std::string& packet) { return PrintableKeeping(packet, "\t\n\r"); }

}  // namespace

int ShowPackets(const std::vector<std::string>& media, Console console) {
  if (media.empty()) throw UsageError("no media file given");
  bool first = true;
  return ForEachFile(
      media,
      [&](const std::string& file, Progress& progress) {
        const std::optional<std::string> packet = ReadEmbeddedPacket(file);
        progress.Clear();
        if (!packet) throw std::runtime_error("no XMP packet is embedded in the file");
        if (media.size() > 1) console.out << (first ? "" : "\n") << "==> " << Printable(file) << " <==\n";
        first = false;
        console.out << Printed(*packet);
        if (!packet->empty() && packet->back() != '\n') console.out << '\n';
        return std::string();
      },
      console);
}

int ShowJobs(const std::vector<std::string>& media, Console console) {
  if (media.empty()) throw UsageError("no media file given");
  return ForEachFile(
      media,
      [&](const std::string& file, Progress& progress) {
        std::optional<HeldPacket> packet = ReadHeldPacket(file);
        progress.Clear();
        if (!packet) throw std::runtime_error("no XMP packet is embedded in the file");
        job::PacketJob read = job::ReadPacketJob(packet->tree);
        if (const std::string note = job::UnheldNote(read.unheld); !note.empty())
          console.err << "kxmpmeta: " << Printable(file) << ": note: " << note << '\n';
        if (media.size() == 1)
          console.out << job::JsonText(read.job, 2) << '\n';
        else
          console.out << job::JsonText(job::Json{{"file", file}, {"job", std::move(read.job)}}) << '\n';
        return std::string();
      },
      console);
}

void AddShowCommand(CommandLine& line) {
  struct ShowOptions {
    std::vector<std::string> files;
    bool job = false;
  };
  auto o = std::make_shared<ShowOptions>();
  line.Add({.name = "show",
            .summary = "print the XMP packet media files hold, as it stands or as a job",
            .options = {{.names = "MEDIA", .help = "the media files (or XMP sidecars) to read", .value = &o->files},
                        {.names = "--job", .help = "print each packet as a job", .value = &o->job}},
            .footer = [] { return std::string(kDescription) + "\n\n" + ExitStatusHelp(); },
            .run = [o] { return (o->job ? ShowJobs : ShowPackets)(o->files, StandardConsole()); }});
}

}  // namespace kxmpmeta::cli
