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
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(*deadline - Clock::now()).count();
      if (left <= 0) return false;
      pollfd ready{fd, POLLIN, 0};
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
  std::memcpy(length, &size, sizeof length);
  return SendAll(fd, length, sizeof length) && SendAll(fd, message.data(), message.size());
}

bool ReceiveMessage(int fd, std::string& message, const Clock::time_point* deadline) {
  char length[4];
  if (!ReceiveAll(fd, length, sizeof length, deadline)) return false;
  std::uint32_t size = 0;
  std::memcpy(&size, length, sizeof size);
  message.resize(size);
  return ReceiveAll(fd, message.data(), size, deadline);
}

}  // namespace kxmpmeta::cli
