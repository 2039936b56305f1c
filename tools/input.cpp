#include "input.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <limits>

#include "errors.hpp"

namespace kxmpmeta::cli {

namespace {

// Closes the descriptor it opened; standard input stays open.
class Descriptor {
 public:
  explicit Descriptor(int fd, bool owned) : fd_(fd), owned_(owned) {}
  ~Descriptor() {
    if (owned_ && fd_ >= 0) ::close(fd_);
  }
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  int get() const { return fd_; }

 private:
  int fd_;
  bool owned_;
};

InputError Unreadable(const std::string& name, int error) {
  return InputError("cannot read the job " + name + ": " + std::strerror(error));
}

InputError TooLarge(const std::string& name, std::uint64_t cap) {
  return InputError(name + ": the job is larger than " + SizeText(cap) +
                    ", the most --max-job-size allows; raise it to read this job");
}

}  // namespace

std::string SizeText(std::uint64_t bytes) {
  static const char* const kUnits[] = {"KiB", "MiB", "GiB", "TiB"};
  const char* unit = nullptr;
  std::uint64_t count = bytes;
  for (const char* u : kUnits) {
    if (count == 0 || count % 1024 != 0) break;
    count /= 1024;
    unit = u;
  }
  return unit != nullptr ? std::to_string(count) + " " + unit : std::to_string(bytes) + " bytes";
}

std::string ReadJobFile(const std::string& path, std::uint64_t cap) {
  cap = std::min(cap, std::numeric_limits<std::uint64_t>::max() - 1);
  const bool standardInput = path == "-";
  const std::string name = standardInput ? "<stdin>" : path;
  const Descriptor fd(standardInput ? STDIN_FILENO : ::open(path.c_str(), O_RDONLY | O_CLOEXEC), !standardInput);
  if (fd.get() < 0) throw Unreadable(name, errno);
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) throw Unreadable(name, errno);
  if (S_ISDIR(st.st_mode)) throw InputError(name + ": is a folder, not a job file");

  std::string text;
  // A regular file says its size: one that is too large is refused unread,
  // and the others are read into storage of the right size at once.
  constexpr std::size_t kChunk = 1 << 16;
  if (S_ISREG(st.st_mode)) {
    if (static_cast<std::uint64_t>(st.st_size) > cap) throw TooLarge(name, cap);
    text.reserve(static_cast<std::size_t>(st.st_size) + kChunk);
  }
  for (;;) {
    // Room for one byte beyond the cap, which tells a file of exactly the cap from a larger one.
    const std::uint64_t room = cap + 1 - std::min<std::uint64_t>(text.size(), cap + 1);
    if (room == 0) throw TooLarge(name, cap);
    const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(kChunk, room));
    const std::size_t used = text.size();
    if (text.capacity() - used < want) text.reserve(std::max(used + want, used + used / 2));
    text.resize(used + want);
    const ssize_t n = ::read(fd.get(), text.data() + used, want);
    if (n < 0) {
      text.resize(used);
      if (errno == EINTR) continue;
      throw Unreadable(name, errno);
    }
    text.resize(used + static_cast<std::size_t>(n));
    if (n == 0) break;
  }
  if (text.size() > cap) throw TooLarge(name, cap);
  return text;
}

}  // namespace kxmpmeta::cli
