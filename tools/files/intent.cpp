#include "files/intent.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <sstream>
#include <stdexcept>

#include "base/errors.hpp"
#include "files/temporaries.hpp"

namespace kxmpmeta::cli {

namespace fs = std::filesystem;

namespace {

// The record's first line, then a line per file: target, temporary and backup, separated by tabs.
constexpr const char* kForwardHeader = "kxmpmeta set forward";
constexpr const char* kBackHeader = "kxmpmeta set back";

bool PlainName(const std::string& name) {
  return !name.empty() && name != "." && name != ".." && name.find_first_of("/\t\n") == std::string::npos;
}

// Whether the two names are of one file: a backup that is a second name of its file was never replaced.
bool SameFile(const std::string& a, const std::string& b) {
  struct stat x {
  }, y{};
  return ::lstat(a.c_str(), &x) == 0 && ::lstat(b.c_str(), &y) == 0 && x.st_dev == y.st_dev && x.st_ino == y.st_ino;
}

bool Holds(const std::string& dir, const std::string& name) {
  struct stat s {};
  return ::lstat((fs::path(dir) / name).c_str(), &s) == 0;
}

}  // namespace

void WriteIntent(int fd, const Intent& intent, const std::string& lockPath) {
  std::string text = std::string(intent.way == IntentWay::kForward ? kForwardHeader : kBackHeader) + "\n";
  for (const auto& file : intent.files) text += file.target + "\t" + file.temporary + "\t" + file.backup + "\n";
  std::size_t done = 0;
  while (done < text.size()) {
    const ssize_t n = ::pwrite(fd, text.data() + done, text.size() - done, static_cast<off_t>(done));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) throw SystemFailure("write", lockPath, n < 0 ? errno : EIO);
    done += static_cast<std::size_t>(n);
  }
  if (::ftruncate(fd, static_cast<off_t>(text.size())) != 0 || ::fsync(fd) != 0)
    throw SystemFailure("write", lockPath, errno);
}

void ClearIntent(int fd) {
  // Not synced: a record that outlives a power cut names files that are gone, which the next run passes over.
  (void)::ftruncate(fd, 0);
}

std::optional<Intent> ReadIntent(int fd) {
  std::string text;
  char buffer[4096];
  for (off_t at = 0;;) {
    const ssize_t n = ::pread(fd, buffer, sizeof buffer, at);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0 || text.size() > (1u << 20)) break;
    text.append(buffer, static_cast<std::size_t>(n));
    at += n;
  }
  std::istringstream lines(text);
  std::string header;
  if (!std::getline(lines, header) || (header != kForwardHeader && header != kBackHeader)) return std::nullopt;
  Intent intent;
  intent.way = header == kForwardHeader ? IntentWay::kForward : IntentWay::kBack;
  for (std::string line; std::getline(lines, line);) {
    IntendedFile file;
    std::istringstream fields(line);
    if (!std::getline(fields, file.target, '\t') || !std::getline(fields, file.temporary, '\t')) return std::nullopt;
    std::getline(fields, file.backup, '\t');
    if (!PlainName(file.target) || !IsTemporaryNameOf(file.temporary, file.target, TemporaryRole::kWritten) ||
        (!file.backup.empty() && !IsTemporaryNameOf(file.backup, file.target, TemporaryRole::kBackup)))
      return std::nullopt;
    intent.files.push_back(std::move(file));
  }
  return intent;
}

std::vector<std::string> FinishIntent(const std::string& dir, const Intent& intent) {
  const auto at = [&](const std::string& name) { return (fs::path(dir) / name).string(); };
  std::vector<std::string> changed;
  for (const auto& file : intent.files) {
    if (intent.way == IntentWay::kForward) {
      if (!Holds(dir, file.temporary)) continue;  // renamed already
      if (::rename(at(file.temporary).c_str(), at(file.target).c_str()) != 0)
        throw SystemFailure("replace", at(file.target), errno);
      changed.push_back(file.target);
    } else if (!file.backup.empty() && Holds(dir, file.backup) && !SameFile(at(file.backup), at(file.target))) {
      if (::rename(at(file.backup).c_str(), at(file.target).c_str()) != 0)
        throw SystemFailure("put back", at(file.target), errno);
      changed.push_back(file.target);
    } else if (file.backup.empty() && !Holds(dir, file.temporary) && ::unlink(at(file.target).c_str()) == 0) {
      changed.push_back(file.target);  // new where there was no old file
    }
  }
  SyncFolder(dir);
  for (const auto& file : intent.files) {
    // A backup still there is done with: the set is whole, or it names the old file a second time.
    if (!file.backup.empty()) ::unlink(at(file.backup).c_str());
    if (intent.way == IntentWay::kBack) ::unlink(at(file.temporary).c_str());
  }
  return changed;
}

}  // namespace kxmpmeta::cli
