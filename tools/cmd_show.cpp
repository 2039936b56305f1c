// kxmpmeta show: the packet embedded in media files, as they hold it.
#include "cmd_show.hpp"

#include <memory>
#include <stdexcept>

#include "commands.hpp"
#include "embed.hpp"
#include "errors.hpp"

namespace kxmpmeta::cli {

namespace {

constexpr const char* kDescription =
    "Prints the XMP packet embedded in each MEDIA file, in UTF-8, as the file holds\n"
    "it; for several files, each under a \"==> MEDIA <==\" line. The packet is read\n"
    "by the XMP toolkit in a process of its own; no file is changed.\n"
    "\n"
    "Exit status: 0 done; 1 a file holds no packet or the toolkit failed on it; 2 a\n"
    "file is missing or not a regular file (the other files are still shown).";

}  // namespace

// An empty list throws before anything is printed. The callback prints only after a packet was
// found, so a file without one adds nothing to the output.
int ShowPackets(const std::vector<std::string>& media, Console console) {
  if (media.empty()) throw UsageError("no media file given");
  bool first = true;
  return ForEachFile(
      media,
      [&](const std::string& file, Progress& progress) {
        const std::optional<std::string> packet = ReadEmbeddedPacket(file);
        progress.Clear();
        if (!packet) throw std::runtime_error("no XMP packet is embedded in the file");
        // Falls to false only once a packet is printed, so files that fail first leave no blank
        // line above the first heading.
        if (media.size() > 1) console.out << (first ? "" : "\n") << "==> " << file << " <==\n";
        first = false;
        console.out << *packet;
        // back() is undefined on an empty string, hence the test before it.
        if (!packet->empty() && packet->back() != '\n') console.out << '\n';
        return std::string();
      },
      console);
}

void AddShowCommand(CommandLine& line) {
  // The option fills this vector when the command line is parsed, after this function has
  // returned; the callback's copy of the pointer keeps it alive until then.
  auto files = std::make_shared<std::vector<std::string>>();
  CLI::App& show = line.Add("show", "print the XMP packet embedded in media files",
                            [files] { return ShowPackets(*files, StandardConsole()); });
  show.add_option("MEDIA", *files, "the media files to read");
  show.footer(kDescription);
}

}  // namespace kxmpmeta::cli
