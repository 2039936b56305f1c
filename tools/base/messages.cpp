/*
 * Carries length-prefixed messages over a stream socket, and packs several fields into one
 * message. SendMessage and ReceiveMessage rest on SendAll and ReceiveAll, which repeat partial
 * transfers until the whole count has passed. FieldWriter appends fields as "3:abc" and
 * FieldReader takes them off the front, so both sides must agree on their order and kinds. After a
 * false return the stream may stand in the middle of a message, so no further message can be
 * framed on it.
 */
#include "base/messages.hpp"

#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <limits>
#include <stdexcept>

namespace kxmpmeta::cli {

namespace {

using Clock = std::chrono::steady_clock;

bool SendAll(int fd, const char* data, std::size_t size) {
  while (size > 0) {
    // MSG_NOSIGNAL makes a vanished peer an error return; without it SIGPIPE would by default end
    // the process.
    const ssize_t n = ::send(fd, data, size, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

// Reads `size` bytes; false at the end of the stream, or when the deadline (if any) passes.
bool ReceiveAll(int fd, char* data, std::size_t size, const Clock::time_point* deadline) {
  while (size > 0) {
    if (deadline != nullptr) {
      // Worked out anew each round, so the deadline bounds the whole read and not each piece. Less
      // than a millisecond left truncates to 0 and counts as passed.
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(*deadline - Clock::now()).count();
      if (left <= 0) return false;
      pollfd ready{fd, POLLIN, 0};
      // Waiting a second at most keeps the value within an int; a wait that times out or is
      // interrupted goes round again to check the deadline.
      const int polled = ::poll(&ready, 1, static_cast<int>(std::min<long long>(left, 1000)));
      if (polled < 0 && errno != EINTR) return false;
      if (polled <= 0) continue;
    }
    const ssize_t n = ::recv(fd, data, size, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

}  // namespace

bool SendMessage(int fd, const std::string& message) {
  if (message.size() > std::numeric_limits<std::uint32_t>::max())
    throw std::length_error("a message of " + std::to_string(message.size()) + " bytes is too long to send");
  const auto size = static_cast<std::uint32_t>(message.size());
  char length[4];
  // The length travels in the host's byte order, so both ends must run on the same kind of
  // machine.
  std::memcpy(length, &size, sizeof length);
  return SendAll(fd, length, sizeof length) && SendAll(fd, message.data(), message.size());
}

bool ReceiveMessage(int fd, std::string& message, const Clock::time_point* deadline) {
  char length[4];
  if (!ReceiveAll(fd, length, sizeof length, deadline)) return false;
  std::uint32_t size = 0;
  std::memcpy(&size, length, sizeof size);
  // The string already has the announced length before its bytes arrive, so after a false return
  // its contents mean nothing.
  message.resize(size);
  return ReceiveAll(fd, message.data(), size, deadline);
}

// Each field is its length in decimal, a colon, then its bytes.
FieldWriter& FieldWriter::Add(std::string_view field) {
  bytes_ += std::to_string(field.size());
  bytes_ += ':';
  bytes_ += field;
  return *this;
}

// The count goes first, as a field of its own, for NextList to read: {"a", "bc"} becomes
// "1:21:a2:bc".
FieldWriter& FieldWriter::Add(const std::vector<std::string>& fields) {
  Add(static_cast<std::uint64_t>(fields.size()));
  for (const std::string& field : fields) Add(field);
  return *this;
}

std::string FieldReader::Next() {
  const std::size_t colon = bytes_.find(':');
  std::size_t size = 0;
  // A 64-bit number has at most 20 digits. Checking for digits alone matters because stoull would
  // also take leading spaces and signs.
  const bool counted = colon != std::string_view::npos && colon > 0 && colon <= 20 &&
                       bytes_.substr(0, colon).find_first_not_of("0123456789") == std::string_view::npos;
  if (counted) size = std::stoull(std::string(bytes_.substr(0, colon)));
  // The subtraction cannot wrap: it is reached only when a colon was found inside the bytes.
  if (!counted || size > bytes_.size() - colon - 1)
    throw std::runtime_error("a message between the program's processes is cut short or damaged");
  std::string field(bytes_.substr(colon + 1, size));
  // Drops the length, the colon and the field: "5:hello3:abc" leaves "3:abc" for the next call.
  // The field itself may hold colons, since it is taken by length.
  bytes_.remove_prefix(colon + 1 + size);
  return field;
}

std::uint64_t FieldReader::NextNumber() {
  const std::string field = Next();
  if (field.empty() || field.size() > 20 || field.find_first_not_of("0123456789") != std::string::npos)
    throw std::runtime_error("a message between the program's processes holds no number where one belongs");
  return std::stoull(field);
}

std::size_t FieldReader::NextCount() {
  const std::uint64_t count = NextNumber();
  // Each field takes two bytes at least ("0:").
  if (count > bytes_.size() / 2) throw std::runtime_error("a message between the program's processes is cut short");
  return static_cast<std::size_t>(count);
}

std::vector<std::string> FieldReader::NextList() {
  // NextCount checks the count against the bytes left before the vector is sized, so a damaged
  // count throws instead of asking for a huge allocation.
  std::vector<std::string> fields(NextCount());
  for (std::string& field : fields) field = Next();
  return fields;
}

}  // namespace kxmpmeta::cli
