/*
 * Derives the sidecar's path from the media name alone, and checks for rivals by building sibling
 * names from the container table's extensions and asking the file system about each. The first
 * different regular file found ends the check with Declined.
 */
#include "app/sidecar_file.hpp"

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <sstream>
#include <stdexcept>

#include "base/containers.hpp"
#include "base/errors.hpp"

namespace kxmpmeta::cli {

namespace {

namespace fs = std::filesystem;

std::string Upper(std::string text) {
  // toupper is undefined for a negative char, hence the unsigned parameter.
  std::transform(text.begin(), text.end(), text.begin(),
                 [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
  return text;
}

}  // namespace

std::string SidecarPathOf(const std::string& media) {
  fs::path path(media);
  return path.replace_extension(".xmp").string();
}

void RequireOwnSidecar(const std::string& media) {
  const fs::path path(media);
  const fs::path stem = path.parent_path() / path.stem();
  for (const ContainerRow& row : ContainerRows()) {
    if (row.id == ContainerId::kXmpSidecar) continue;
    std::istringstream extensions(row.extensions);
    for (std::string extension; extensions >> extension;) {
      for (const std::string& written : {extension, Upper(extension)}) {
        // Appended as text: replace_extension would cut the stem take.1 of take.1.mov down to
        // take.
        const fs::path other = fs::path(stem.string() + "." + written);
        if (other == path) continue;
        std::error_code ec;
        const fs::file_status status = fs::status(other, ec);
        // An absent sibling is the usual case; after another error a clash can't be ruled out, so
        // the check fails.
        if (ec && ec != std::errc::no_such_file_or_directory && ec != std::errc::not_a_directory)
          throw std::runtime_error("cannot look for " + other.string() + ": " + ec.message());
        if (!fs::is_regular_file(status)) continue;
        // Where the file system ignores case, clip.MOV opens clip.mov itself, which is no rival.
        const bool same = fs::equivalent(other, path, ec);
        if (ec) throw std::runtime_error("cannot look at " + other.string() + ": " + ec.message());
        if (same) continue;
        throw Declined(other.filename().string() + " beside it has its name, so " +
                       fs::path(SidecarPathOf(media)).filename().string() +
                       " would describe both: rename one of them, or use --sidecars DIR");
      }
    }
  }
}

}  // namespace kxmpmeta::cli
