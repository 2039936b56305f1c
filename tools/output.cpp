/*
 * Pairs each of the three packets with its file name in one table, which both the sidecar writer
 * and the printer walk, so names and order agree between them.
 */
#include "output.hpp"

#include <array>
#include <utility>

#include "sidecars.hpp"

namespace kxmpmeta::cli {

namespace {

// The pairs point into `packets`, which must outlive the returned array.
std::array<std::pair<const char*, const std::string*>, 3> Files(const Packets& packets) {
  return {{{"file.xmp", &packets.file}, {"video.xmp", &packets.video}, {"audio.xmp", &packets.audio}}};
}

}  // namespace

void WriteSidecars(const std::string& dir, const Packets& packets) {
  SidecarSet set(dir);
  for (const auto& [name, text] : Files(packets)) set.Add(name, *text);
  // Comes after every Add, so that the set is complete before it replaces an earlier one.
  set.Commit();
}

void PrintPackets(std::ostream& out, const Packets& packets) {
  bool first = true;
  for (const auto& [name, text] : Files(packets)) {
    if (!first) out << '\n';
    first = false;
    out << "==> " << name << " <==\n" << *text;
    // Ends an unfinished last line, so the next heading starts on its own line; an empty packet
    // gets no extra line.
    if (!text->empty() && text->back() != '\n') out << '\n';
  }
}

}  // namespace kxmpmeta::cli
