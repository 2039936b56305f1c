#include "files/folders.hpp"

#include <unistd.h>

#include <filesystem>
#include <stdexcept>
#include <utility>

namespace kxmpmeta::cli {

bool MakeFolder(const std::string& dir) {
  std::error_code ec;
  const bool made = std::filesystem::create_directories(dir, ec);
  if (ec || !std::filesystem::is_directory(dir))
    throw std::runtime_error("cannot create the folder " + dir + ": " +
                             (ec ? ec.message() : "a file of that name is in the way"));
  return made;
}

FolderForRun::FolderForRun(std::string dir) : dir_(std::move(dir)) { made_ = MakeFolder(dir_); }

// rmdir takes only an empty folder, so whatever the run or anyone else put in it keeps it.
FolderForRun::~FolderForRun() {
  if (made_) ::rmdir(dir_.c_str());
}

}  // namespace kxmpmeta::cli
