// The folders a run writes into: made with the folders above them where they
// are missing, in the mode the umask leaves (as mkdir -p makes them), and
// taken away again by a run that made one and then wrote nothing into it.
#pragma once

#include <cstdint>
#include <string>

namespace kxmpmeta::cli {

/// Makes `dir` and the folders above it where they are missing, each synced into the folder that holds it;
/// returns whether `dir` itself was made. Throws std::runtime_error "cannot create the folder DIR: REASON",
/// also when a file is in the way, and "cannot sync the folder ..." when a sync fails.
bool MakeFolder(const std::string& dir);

/// Throws std::runtime_error unless a new file of `bytes` bytes can be made in `dir`, or in the folder that
/// would hold it once the folders missing above it are made: that folder must be one this user may write
/// into, on a file system with that much space free for this user. Nothing is made.
void CheckRoomFor(const std::string& dir, std::uint64_t bytes);

/// The folder a run puts its files in: made by the constructor when missing (see MakeFolder), and removed
/// by the destructor when this made it and it is still empty, as after a run that failed before it wrote.
class FolderForRun {
 public:
  explicit FolderForRun(std::string dir);
  ~FolderForRun();
  FolderForRun(const FolderForRun&) = delete;
  FolderForRun& operator=(const FolderForRun&) = delete;

 private:
  std::string dir_;
  bool made_ = false;
};

}  // namespace kxmpmeta::cli
