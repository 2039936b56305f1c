// Messages between the program and its helper processes over a stream
// socket: each one its length in four bytes, then its bytes.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace kxmpmeta::cli {

/// Sends `message` whole; false when the peer has gone. Throws std::length_error for one of 4 GiB or more.
bool SendMessage(int fd, const std::string& message);

/// Receives one message into `message`; false at the end of the stream, on an error, or when `deadline`
/// (if not null) passes first.
bool ReceiveMessage(int fd, std::string& message, const std::chrono::steady_clock::time_point* deadline = nullptr);

/// Fields packed into one message, each with its length, to be read back in order by FieldReader.
class FieldWriter {
 public:
  FieldWriter& Add(std::string_view field);
  FieldWriter& Add(std::uint64_t number) { return Add(std::to_string(number)); }
  FieldWriter& Add(const std::vector<std::string>& fields);
  std::string Take() { return std::move(bytes_); }

 private:
  std::string bytes_;
};

/// The fields of a FieldWriter's message, in order. Throws std::runtime_error for a message that holds
/// no such field: a peer of another build, or a bug.
class FieldReader {
 public:
  explicit FieldReader(std::string_view bytes) : bytes_(bytes) {}
  /// The reader reads the bytes where they stand: a string that ends with its statement would be gone.
  explicit FieldReader(std::string&&) = delete;
  explicit FieldReader(const char* bytes) : bytes_(bytes) {}
  std::string Next();
  std::uint64_t NextNumber();
  /// A number of fields to follow: no more than the message could hold.
  std::size_t NextCount();
  std::vector<std::string> NextList();

 private:
  std::string_view bytes_;
};

}  // namespace kxmpmeta::cli
