#include "job/read.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <limits>
#include <utility>
#include <vector>

#include "base/errors.hpp"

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

// Reads to the end in blocks rather than one growing string, so that a
// device without end reaches the cap holding its bytes once, not a doubled
// copy of them. The first block has `first` bytes, the others kBlock.
constexpr std::size_t kBlock = std::size_t{1} << 20;

std::string ReadAll(int fd, const std::string& name, std::uint64_t cap, std::size_t first) {
  std::vector<std::string> blocks;
  std::uint64_t total = 0;
  for (bool end = false; !end;) {
    // Room for one byte beyond the cap, which tells a file of exactly the cap from a larger one.
    if (total > cap) throw TooLarge(name, cap);
    const auto size =
        static_cast<std::size_t>(std::min<std::uint64_t>(blocks.empty() ? first : kBlock, cap + 1 - total));
    std::string block(size, '\0');
    std::size_t filled = 0;
    while (filled < size) {
      const ssize_t n = ::read(fd, block.data() + filled, size - filled);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) throw Unreadable(name, errno);
      if (n == 0) break;
      filled += static_cast<std::size_t>(n);
    }
    end = filled < size;
    block.resize(filled);
    total += filled;
    blocks.push_back(std::move(block));
  }
  if (total > cap) throw TooLarge(name, cap);
  if (blocks.size() == 1) return std::move(blocks.front());
  std::string text;
  text.reserve(static_cast<std::size_t>(total));
  for (auto& block : blocks) {
    text += block;
    std::string().swap(block);
  }
  return text;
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

  // A regular file says its size: one that is too large is refused unread,
  // and the others are read in one block of that size.
  if (S_ISREG(st.st_mode) && static_cast<std::uint64_t>(st.st_size) > cap) throw TooLarge(name, cap);
  const std::size_t first = S_ISREG(st.st_mode) ? static_cast<std::size_t>(st.st_size) + 1 : kBlock;
  return ReadAll(fd.get(), name, cap, first);
}

}  // namespace kxmpmeta::cli
