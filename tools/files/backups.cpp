#include "files/backups.hpp"

#include <fcntl.h>
#include <linux/capability.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <utility>

namespace kxmpmeta::cli {

namespace fs = std::filesystem;

namespace {

// A free backup name beside `target`, made by `make(name)`, which returns 0 or an errno value.
template <typename Make>
int MakeUnderFreshName(const std::string& target, std::string& name, Make make) {
  static constexpr char kLetters[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  std::random_device device;
  std::uniform_int_distribution<int> pick(0, sizeof kLetters - 2);
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::string letters(6, 'X');
    for (char& c : letters) c = kLetters[pick(device)];
    name = TemporaryPathFor(target, letters, TemporaryRole::kBackup);
    const int error = make(name);
    if (error != EEXIST) return error;
  }
  return EEXIST;
}

// Whether this process may override the sticky bit (CAP_FOWNER), as root usually may.
bool OverridesStickyFolders() {
  __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
  __user_cap_data_struct data[_LINUX_CAPABILITY_U32S_3]{};
  if (::syscall(SYS_capget, &header, data) != 0) return ::geteuid() == 0;
  return (data[CAP_FOWNER / 32].effective & (1u << (CAP_FOWNER % 32))) != 0;
}

// Refuses, before anything is made, a file that a rename could not replace: in a sticky folder, another
// user's file in another user's folder.
void RequireReplaceable(const std::string& target, const struct stat& old) {
  struct stat folder {};
  const std::string dir = fs::path(target).has_parent_path() ? fs::path(target).parent_path().string() : ".";
  if (::stat(dir.c_str(), &folder) != 0) throw SystemFailure("read the folder", dir, errno);
  const uid_t self = ::geteuid();
  if ((folder.st_mode & S_ISVTX) == 0 || self == folder.st_uid || self == old.st_uid || OverridesStickyFolders())
    return;
  throw std::runtime_error(std::string(SystemFailure("replace", target, EPERM).what()) +
                           " (the folder is sticky and the file is another user's)");
}

std::string Bytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Whether the backup at `backup` holds nothing that `target` does not.
bool Redundant(const std::string& backup, const struct stat& b, const std::string& target) {
  struct stat t {};
  if (::lstat(target.c_str(), &t) != 0) return false;
  if (b.st_dev == t.st_dev && b.st_ino == t.st_ino) return true;
  if (S_ISLNK(b.st_mode) && S_ISLNK(t.st_mode)) return fs::read_symlink(backup) == fs::read_symlink(target);
  return S_ISREG(b.st_mode) && S_ISREG(t.st_mode) && b.st_size == t.st_size && Bytes(backup) == Bytes(target);
}

}  // namespace

Backup::Backup(std::string target) : target_(std::move(target)) {
  struct stat old {};
  if (::lstat(target_.c_str(), &old) != 0) {
    if (errno == ENOENT) return;
    throw SystemFailure("read", target_, errno);
  }
  RequireReplaceable(target_, old);
  int error = MakeUnderFreshName(target_, path_, [&](const std::string& name) {
    return ::linkat(AT_FDCWD, target_.c_str(), AT_FDCWD, name.c_str(), 0) == 0 ? 0 : errno;
  });
  if (error == 0) {
    registration_ = RemovedOnStop(path_);
    return;
  }
  path_.clear();
  if (S_ISLNK(old.st_mode)) {
    std::error_code ec;
    const fs::path link = fs::read_symlink(target_, ec);
    if (!ec) {
      error = MakeUnderFreshName(target_, path_, [&](const std::string& name) {
        return ::symlink(link.c_str(), name.c_str()) == 0 ? 0 : errno;
      });
      if (error == 0) {
        registration_ = RemovedOnStop(path_);
        return;
      }
      path_.clear();
    }
  } else if (S_ISREG(old.st_mode)) {
    MakeCopy(old);
    return;
  }
  throw SystemFailure("keep a copy to put back of", target_, error);
}

void Backup::MakeCopy(const struct stat& old) {
  const int in = ::open(target_.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (in < 0) throw SystemFailure("keep a copy to put back of", target_, errno);
  try {
    copy_ = Temporary(target_, old.st_mode & 07777, TemporaryRole::kBackup);
    copy_.CopyFrom(in, target_);
    // On the disk before the first rename: it may be all that is left of the old file.
    copy_.Sync();
  } catch (...) {
    ::close(in);
    throw;
  }
  ::close(in);
  path_ = copy_.path();
}

int Backup::Restore() {
  if (path_.empty()) return ::unlink(target_.c_str()) == 0 || errno == ENOENT ? 0 : errno;
  if (::rename(path_.c_str(), target_.c_str()) != 0) return errno;
  path_.clear();
  copy_.Keep();
  registration_.Forget();
  return 0;
}

void Backup::KeepForUser() {
  copy_.Keep();
  registration_.Forget();
  path_.clear();
}

int Backup::Drop() {
  if (path_.empty()) return 0;
  const int error = ::unlink(path_.c_str()) == 0 ? 0 : errno;
  KeepForUser();
  return error;
}

Backup::~Backup() {
  // A copy removes itself; a second name is removed here.
  if (!path_.empty() && copy_.path().empty()) ::unlink(path_.c_str());
}

Backup::Backup(Backup&& other) noexcept
    : target_(std::move(other.target_)),
      path_(std::exchange(other.path_, {})),
      copy_(std::move(other.copy_)),
      registration_(std::move(other.registration_)) {}

void RemoveRedundantBackups(const std::string& dir, const Notice& notice) {
  std::vector<std::string> redundant;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(dir, ec)) {
    const std::string name = entry.path().filename().string();
    if (!IsTemporaryName(name, TemporaryRole::kBackup)) continue;
    struct stat s {};
    if (::lstat(entry.path().c_str(), &s) != 0 || s.st_uid != ::geteuid()) continue;
    // The file's own name, from before the mark; a name cut to fit is not known whole, and its backup stays.
    const std::string fileName = name.substr(1, name.rfind("." + std::string(kTemporaryMark)) - 1);
    if (!IsTemporaryNameOf(name, fileName, TemporaryRole::kBackup)) continue;
    if (Redundant(entry.path().string(), s, (fs::path(dir) / fileName).string())) redundant.push_back(name);
  }
  for (const auto& name : redundant) {
    const std::string path = (fs::path(dir) / name).string();
    if (::unlink(path.c_str()) == 0 && notice)
      notice("removed " + path + ", a second name of a file, left by an earlier run that was stopped");
  }
}

}  // namespace kxmpmeta::cli
