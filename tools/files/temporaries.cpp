#include "files/temporaries.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <linux/fs.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <utility>
#include <vector>

#include "base/stop_signals.hpp"

namespace kxmpmeta::cli {

namespace {

// The paths a stop signal removes. A slot is claimed (kFilling), its path
// and process copied, then armed; the handler reads armed slots only, and
// only its own process's: a child forked while a slot was armed must not
// remove its parent's files. Enough for every file one run writes at once,
// with room to spare.
enum SlotState : int { kFree, kFilling, kArmed };
struct Slot {
  std::atomic<int> state{kFree};
  pid_t owner;
  char path[PATH_MAX];
};
static_assert(std::atomic<int>::is_always_lock_free, "the stop handler reads the slots' states");
constexpr int kSlots = 32;
Slot slots[kSlots];

extern "C" void OnStop(int signal) {
  const pid_t self = ::getpid();
  for (auto& slot : slots)
    if (slot.state.load(std::memory_order_acquire) == kArmed && slot.owner == self) ::unlink(slot.path);
  ::_exit(128 + signal);
}

sigset_t StopSignalSet() {
  sigset_t set;
  ::sigemptyset(&set);
  for (const int signal : kStopSignals) ::sigaddset(&set, signal);
  return set;
}

void CatchStopSignals() {
  static const bool installed = [] {
    for (const int signal : kStopSignals) {
      struct sigaction previous {};
      ::sigaction(signal, nullptr, &previous);
      // A signal the caller ignores (nohup, a job in the background) stays ignored.
      if (previous.sa_handler == SIG_IGN) continue;
      struct sigaction action {};
      action.sa_handler = OnStop;
      action.sa_mask = StopSignalSet();
      ::sigaction(signal, &action, nullptr);
    }
    return true;
  }();
  (void)installed;
}

int Arm(const std::string& path) {
  CatchStopSignals();
  if (path.size() >= PATH_MAX) throw std::runtime_error("the path " + path + " is too long");
  for (int i = 0; i < kSlots; ++i) {
    int expected = kFree;
    if (!slots[i].state.compare_exchange_strong(expected, kFilling, std::memory_order_acquire)) continue;
    slots[i].owner = ::getpid();
    std::memcpy(slots[i].path, path.c_str(), path.size() + 1);
    slots[i].state.store(kArmed, std::memory_order_release);
    return i;
  }
  throw std::runtime_error("too many temporary files open at once");
}

}  // namespace

RemovedOnStop::RemovedOnStop(const std::string& path) : slot_(Arm(path)) {}

RemovedOnStop& RemovedOnStop::operator=(RemovedOnStop&& other) noexcept {
  if (this != &other) {
    Forget();
    slot_ = std::exchange(other.slot_, -1);
  }
  return *this;
}

void RemovedOnStop::Forget() noexcept {
  if (slot_ >= 0) slots[slot_].state.store(kFree, std::memory_order_release);
  slot_ = -1;
}

namespace {

constexpr std::size_t kRandom = 6;  // mkstemp's XXXXXX

// "." + the part of `fileName` a temporary's name keeps + ".": all of it, unless the whole name would pass
// NAME_MAX with the random letters and `extension`.
std::string TemporaryPrefix(const std::string& fileName, const std::string& extension) {
  const std::size_t rest = 2 + kRandom + extension.size();
  std::size_t kept = fileName.size();
  if (rest < NAME_MAX && kept > NAME_MAX - rest) {
    kept = NAME_MAX - rest;
    while (kept > 0 && (static_cast<unsigned char>(fileName[kept]) & 0xC0) == 0x80) --kept;
  }
  return "." + fileName.substr(0, kept) + ".";
}

// A temporary's path beside `target`, and the parts of it that its maker needs.
struct TemporaryName {
  std::string folder;
  std::string extension;  // after the letters
  std::string path;
};

TemporaryName TemporaryNameFor(const std::string& target, std::string_view letters, bool keepExtension) {
  const std::filesystem::path where(target);
  TemporaryName name;
  name.folder = where.has_parent_path() ? where.parent_path().string() : ".";
  name.extension = keepExtension ? where.extension().string() : "";
  const std::string fileName = TemporaryPrefix(where.filename().string(), name.extension) + std::string(letters);
  name.path = (std::filesystem::path(name.folder) / (fileName + name.extension)).string();
  return name;
}

}  // namespace

std::string TemporaryPathFor(const std::string& target, std::string_view letters, bool keepExtension) {
  return TemporaryNameFor(target, letters, keepExtension).path;
}

bool IsTemporaryNameOf(const std::string& entry, const std::string& fileName, bool keepExtension) {
  const std::string suffix = keepExtension ? std::filesystem::path(fileName).extension().string() : "";
  const std::string prefix = TemporaryPrefix(fileName, suffix);
  if (entry.size() != prefix.size() + kRandom + suffix.size() || entry.compare(0, prefix.size(), prefix) != 0 ||
      entry.compare(prefix.size() + kRandom, suffix.size(), suffix) != 0)
    return false;
  for (std::size_t i = prefix.size(); i < prefix.size() + kRandom; ++i)
    if (!std::isalnum(static_cast<unsigned char>(entry[i]))) return false;
  return true;
}

void RemoveStaleTemporaries(const std::string& dir, const std::vector<std::string>& fileNames, bool keepExtension,
                            const timespec& madeBefore, bool unlockedOnly) {
  DIR* folder = ::opendir(dir.c_str());
  if (!folder) return;
  const int at = ::dirfd(folder);
  while (const dirent* entry = ::readdir(folder)) {
    const std::string name = entry->d_name;
    bool ours = false;
    for (const auto& fileName : fileNames) ours = ours || IsTemporaryNameOf(name, fileName, keepExtension);
    struct stat s {};
    if (!ours || ::fstatat(at, entry->d_name, &s, AT_SYMLINK_NOFOLLOW) != 0) continue;
    const bool old = s.st_mtim.tv_sec < madeBefore.tv_sec ||
                     (s.st_mtim.tv_sec == madeBefore.tv_sec && s.st_mtim.tv_nsec < madeBefore.tv_nsec);
    if (!S_ISREG(s.st_mode) || s.st_uid != ::geteuid() || !old) continue;
    if (!unlockedOnly) {
      ::unlinkat(at, entry->d_name, 0);
      continue;
    }
    const int fd = ::openat(at, entry->d_name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) continue;
    if (::flock(fd, LOCK_EX | LOCK_NB) == 0) ::unlinkat(at, entry->d_name, 0);
    ::close(fd);
  }
  ::closedir(folder);
}

mode_t DefaultFileMode() {
  static const mode_t mode = [] {
    const mode_t mask = ::umask(0);
    ::umask(mask);
    return static_cast<mode_t>(0666 & ~mask);
  }();
  return mode;
}

void SyncFolder(const std::string& dir) {
  const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) throw SystemFailure("open the folder", dir, errno);
  const int synced = ::fsync(fd);
  const int error = errno;
  ::close(fd);
  // Some file systems keep no separate folder data to sync and say so with EINVAL.
  if (synced != 0 && error != EINVAL) throw SystemFailure("sync the folder", dir, error);
}

Temporary::Temporary(const std::string& target, mode_t mode, bool keepExtension) {
  const TemporaryName name = TemporaryNameFor(target, "XXXXXX", keepExtension);  // mkostemps's letters
  path_ = name.path;
  {
    // No signal between the file's creation and its slot: it would be left behind.
    const StopSignalsHeld held;
    fd_ = ::mkostemps(path_.data(), static_cast<int>(name.extension.size()), O_CLOEXEC);
    if (fd_ < 0) {
      const int error = errno;
      path_.clear();
      throw SystemFailure("create a temporary file in", name.folder, error);
    }
    try {
      registration_ = RemovedOnStop(path_);
    } catch (...) {
      Remove();
      throw;
    }
  }
  if (::fchmod(fd_, mode) != 0) {
    const int error = errno;
    Remove();
    throw SystemFailure("set the mode of", path_, error);
  }
}

Temporary::~Temporary() { Remove(); }

Temporary::Temporary(Temporary&& other) noexcept
    : path_(std::exchange(other.path_, {})),
      fd_(std::exchange(other.fd_, -1)),
      registration_(std::move(other.registration_)) {}

Temporary& Temporary::operator=(Temporary&& other) noexcept {
  if (this != &other) {
    Remove();
    path_ = std::exchange(other.path_, {});
    fd_ = std::exchange(other.fd_, -1);
    registration_ = std::move(other.registration_);
  }
  return *this;
}

void Temporary::Write(const char* bytes, std::size_t size) {
  std::size_t done = 0;
  while (done < size) {
    const ssize_t n = ::write(fd_, bytes + done, size - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) throw SystemFailure("write", path_, n < 0 ? errno : EIO);
    done += static_cast<std::size_t>(n);
  }
}

std::uint64_t Temporary::CopyFrom(int from, const std::string& shown) {
  if (::ioctl(fd_, FICLONE, from) == 0) {
    struct stat s {};
    if (::fstat(fd_, &s) != 0) throw SystemFailure("copy", shown, errno);
    return static_cast<std::uint64_t>(s.st_size);
  }
  std::uint64_t done = 0;
  for (;;) {
    const ssize_t n = ::copy_file_range(from, nullptr, fd_, nullptr, std::size_t{1} << 30, 0);
    if (n > 0) {
      done += static_cast<std::uint64_t>(n);
      continue;
    }
    if (n == 0) return done;
    if (errno == EINTR) continue;
    const bool unsupported = errno == EXDEV || errno == EINVAL || errno == ENOSYS || errno == EOPNOTSUPP;
    if (!unsupported || done != 0) throw SystemFailure("copy " + shown + " to", path_, errno);
    break;
  }
  std::vector<char> buffer(std::size_t{1} << 20);
  for (;;) {
    const ssize_t n = ::read(from, buffer.data(), buffer.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) throw SystemFailure("read", shown, errno);
    if (n == 0) return done;
    Write(buffer.data(), static_cast<std::size_t>(n));
    done += static_cast<std::uint64_t>(n);
  }
}

void Temporary::SyncAndClose() {
  const int synced = ::fsync(fd_);
  const int syncError = errno;
  const int closed = ::close(fd_);
  const int closeError = errno;
  fd_ = -1;
  if (synced != 0) throw SystemFailure("write", path_, syncError);
  if (closed != 0) throw SystemFailure("write", path_, closeError);
}

bool Temporary::LockForLife() { return fd_ >= 0 && ::flock(fd_, LOCK_EX | LOCK_NB) == 0; }

void Temporary::Keep() {
  registration_.Forget();
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
  path_.clear();
}

void Temporary::Remove() noexcept {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
  if (!path_.empty()) ::unlink(path_.c_str());
  path_.clear();
  registration_.Forget();
}

StopSignalsHeld::StopSignalsHeld() {
  const sigset_t stop = StopSignalSet();
  restore_ = ::pthread_sigmask(SIG_BLOCK, &stop, &saved_) == 0;
}

StopSignalsHeld::~StopSignalsHeld() {
  if (restore_) ::pthread_sigmask(SIG_SETMASK, &saved_, nullptr);
}

}  // namespace kxmpmeta::cli
