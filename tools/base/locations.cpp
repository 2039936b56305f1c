/*
 * Finds the folder of the running program and lists the paths where its library may be. The folder
 * from ProgramDir suits DefaultLibraryCandidates, which only composes names; whether one exists is
 * a question for IsThere.
 */
#include "base/locations.hpp"

#include <filesystem>
#include <stdexcept>

#ifndef KXMPMETA_LIBDIR_FROM_BINDIR
#define KXMPMETA_LIBDIR_FROM_BINDIR "../lib"
#endif

namespace kxmpmeta::cli {

namespace fs = std::filesystem;

std::vector<std::string> DefaultLibraryCandidates(const std::string& programDir) {
  std::vector<std::string> out;
  const fs::path dir(programDir);
  std::vector<fs::path> folders = {dir, dir / KXMPMETA_LIBDIR_FROM_BINDIR};
  // The usual "../lib" is added only when the build names another folder, so it is not listed
  // twice.
  if (fs::path(KXMPMETA_LIBDIR_FROM_BINDIR) != fs::path("../lib")) folders.push_back(dir / "../lib");
  for (const auto& folder : folders)
    for (const char* name : {"libkxmpmeta.so.1", "libkxmpmeta.so"})
      out.push_back((folder / name).lexically_normal().string());
  return out;
}

std::string ProgramDir() {
  std::error_code ec;
  const fs::path self = fs::read_symlink("/proc/self/exe", ec);
  if (ec) throw std::runtime_error("cannot find the folder the program is in: " + ec.message());
  return self.parent_path().string();
}

bool IsThere(const std::string& path) {
  std::error_code ec;
  const bool there = fs::exists(path, ec);
  // Absence, or a file where a folder should be in the path, is a plain "no"; any other error,
  // such as a denied permission, leaves the answer unknown and throws.
  if (ec && ec != std::errc::no_such_file_or_directory && ec != std::errc::not_a_directory)
    throw std::runtime_error("cannot look for " + path + ": " + ec.message());
  return there;
}

}  // namespace kxmpmeta::cli
