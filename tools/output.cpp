#include "output.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <stdexcept>
#include <utility>
#include <vector>

namespace kxmpmeta::cli {

namespace fs = std::filesystem;

namespace {

std::array<std::pair<const char*, const std::string*>, 3> Files(const Packets& packets) {
  return {{{"file.xmp", &packets.file}, {"video.xmp", &packets.video}, {"audio.xmp", &packets.audio}}};
}

std::runtime_error Failure(const std::string& what, const std::string& path, int error) {
  return std::runtime_error("cannot " + what + " " + path + ": " + std::strerror(error));
}

// Writes `text` to a new file beside `target` and returns its name.
std::string WriteTemporary(const fs::path& target, const std::string& text) {
  std::string name = (target.parent_path() / ("." + target.filename().string() + ".XXXXXX")).string();
  const int fd = ::mkstemp(name.data());
  if (fd < 0) throw Failure("create a temporary file in", target.parent_path().string(), errno);
  // mkstemp makes the file private; a sidecar is as readable as any new file.
  const mode_t mask = ::umask(0);
  ::umask(mask);
  ::fchmod(fd, 0666 & ~mask);
  std::size_t done = 0;
  while (done < text.size()) {
    const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      const int error = n < 0 ? errno : EIO;
      ::close(fd);
      ::unlink(name.c_str());
      throw Failure("write", name, error);
    }
    done += static_cast<std::size_t>(n);
  }
  if (::fsync(fd) != 0 || ::close(fd) != 0) {
    const int error = errno;
    ::unlink(name.c_str());
    throw Failure("write", name, error);
  }
  return name;
}

}  // namespace

void WriteSidecars(const std::string& dir, const Packets& packets) {
  std::error_code ec;
  fs::create_directories(dir, ec);
  if (ec || !fs::is_directory(dir))
    throw std::runtime_error("cannot create the folder " + dir + ": " +
                             (ec ? ec.message() : "a file of that name is in the way"));
  // A folder in a sidecar's place would stop its rename after others had
  // been replaced; find it before anything is written.
  for (const auto& [name, text] : Files(packets)) {
    if (fs::is_directory(fs::path(dir) / name, ec))
      throw std::runtime_error("cannot replace " + (fs::path(dir) / name).string() + ": it is a folder");
  }
  std::vector<std::pair<std::string, fs::path>> written;  // temporary name, final name
  try {
    for (const auto& [name, text] : Files(packets)) {
      const fs::path target = fs::path(dir) / name;
      written.emplace_back(WriteTemporary(target, *text), target);
    }
  } catch (...) {
    for (const auto& [temporary, target] : written) ::unlink(temporary.c_str());
    throw;
  }
  for (std::size_t i = 0; i < written.size(); ++i) {
    if (std::rename(written[i].first.c_str(), written[i].second.c_str()) != 0) {
      const int error = errno;
      for (std::size_t k = i; k < written.size(); ++k) ::unlink(written[k].first.c_str());
      throw Failure("replace", written[i].second.string(), error);
    }
  }
}

void PrintPackets(std::ostream& out, const Packets& packets) {
  bool first = true;
  for (const auto& [name, text] : Files(packets)) {
    if (!first) out << '\n';
    first = false;
    out << "==> " << name << " <==\n" << *text;
    if (!text->empty() && text->back() != '\n') out << '\n';
  }
}

}  // namespace kxmpmeta::cli
