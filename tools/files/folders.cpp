#include "files/folders.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <stdexcept>
#include <utility>
#include <vector>

#include "base/errors.hpp"
#include "files/temporaries.hpp"

namespace kxmpmeta::cli {

bool MakeFolder(const std::string& dir) {
  namespace fs = std::filesystem;
  std::vector<fs::path> missing;
  std::error_code ec;
  for (fs::path p = fs::path(dir).lexically_normal(); !p.empty() && !fs::exists(p, ec); p = p.parent_path()) {
    missing.push_back(p);
    if (p == p.parent_path()) break;
  }
  const bool made = fs::create_directories(dir, ec);
  if (ec || !fs::is_directory(dir))
    throw std::runtime_error("cannot create the folder " + dir + ": " +
                             (ec ? ec.message() : "a file of that name is in the way"));
  // Each new folder synced into the one that holds it, so that it outlives a power cut with what is put in it.
  for (auto made = missing.rbegin(); made != missing.rend(); ++made)
    SyncFolder(made->has_parent_path() ? made->parent_path().string() : ".");
  return made;
}

void CheckRoomFor(const std::string& dir, std::uint64_t bytes) {
  // The nearest folder that exists is the one the first new entry goes into.
  std::filesystem::path folder = dir.empty() ? std::filesystem::path(".") : std::filesystem::path(dir);
  struct stat st {};
  while (::stat(folder.c_str(), &st) != 0) {
    std::filesystem::path up = folder.parent_path();
    if (up.empty()) up = ".";
    if (errno != ENOENT || up == folder) throw SystemFailure("look at the folder", folder.string(), errno);
    folder = up;
  }
  if (!S_ISDIR(st.st_mode)) throw std::runtime_error("cannot write into " + folder.string() + ": not a folder");
  if (::faccessat(AT_FDCWD, folder.c_str(), W_OK | X_OK, AT_EACCESS) != 0)
    throw SystemFailure("write into the folder", folder.string(), errno);
  struct statvfs space {};
  if (::statvfs(folder.c_str(), &space) != 0) throw SystemFailure("look at the free space of", folder.string(), errno);
  const std::uint64_t free = static_cast<std::uint64_t>(space.f_bavail) * space.f_frsize;
  if (free < bytes)
    throw std::runtime_error("not enough space in " + folder.string() + ": the write needs up to " +
                             std::to_string(bytes) + " bytes, and " + std::to_string(free) + " are free");
}

FolderForRun::FolderForRun(std::string dir) : dir_(std::move(dir)) { made_ = MakeFolder(dir_); }

// rmdir takes only an empty folder, so whatever the run or anyone else put in it keeps it.
FolderForRun::~FolderForRun() {
  if (made_) ::rmdir(dir_.c_str());
}

}  // namespace kxmpmeta::cli
