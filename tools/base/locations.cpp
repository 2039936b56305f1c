#include "base/locations.hpp"

#include <filesystem>

#ifndef KXMPMETA_LIBDIR_FROM_BINDIR
#define KXMPMETA_LIBDIR_FROM_BINDIR "../lib"
#endif

namespace kxmpmeta::cli {

namespace fs = std::filesystem;

std::vector<std::string> DefaultLibraryCandidates(const std::string& programDir) {
  std::vector<std::string> out;
  const fs::path dir(programDir);
  std::vector<fs::path> folders = {dir, dir / KXMPMETA_LIBDIR_FROM_BINDIR};
  if (fs::path(KXMPMETA_LIBDIR_FROM_BINDIR) != fs::path("../lib")) folders.push_back(dir / "../lib");
  for (const auto& folder : folders)
    for (const char* name : {"libkxmpmeta.so.1", "libkxmpmeta.so"})
      out.push_back((folder / name).lexically_normal().string());
  return out;
}

std::string ProgramDir() {
  std::error_code ec;
  const fs::path self = fs::read_symlink("/proc/self/exe", ec);
  return ec ? std::string(".") : self.parent_path().string();
}

}  // namespace kxmpmeta::cli
