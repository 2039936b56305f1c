// kxmpmeta show: the packet embedded in media files, as they hold it.
#include "app/show_command.hpp"

#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>

#include "app/commands.hpp"
#include "base/errors.hpp"
#include "base/exit_statuses.hpp"
#include "embed/embed.hpp"
#include "job/report.hpp"

namespace kxmpmeta::cli {

namespace {

constexpr const char* kDescription =
    "Prints the XMP packet embedded in each MEDIA file, in UTF-8, as the file holds\n"
    "it; for several files, each under a \"==> MEDIA <==\" line. The packet is read\n"
    "by the XMP toolkit in a process of its own; no file is changed. A file that\n"
    "fails does not stop the others.";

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

void AddShowCommand(CommandLine& line) {
  auto files = std::make_shared<std::vector<std::string>>();
  line.Add({.name = "show",
            .summary = "print the XMP packet embedded in media files",
            .options = {{.names = "MEDIA", .help = "the media files to read", .value = files.get()}},
            .footer = [] { return std::string(kDescription) + "\n\n" + ExitStatusHelp(); },
            .run = [files] { return ShowPackets(*files, StandardConsole()); }});
}

}  // namespace kxmpmeta::cli
