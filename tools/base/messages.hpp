// Messages between the program and its helper processes over a stream
// socket: each one its length in four bytes, then its bytes.
#pragma once

#include <chrono>
#include <string>

namespace kxmpmeta::cli {

/// Sends `message` whole; false when the peer has gone. Throws std::length_error for one of 4 GiB or more.
bool SendMessage(int fd, const std::string& message);

/// Receives one message into `message`; false at the end of the stream, on an error, or when `deadline`
/// (if not null) passes first.
bool ReceiveMessage(int fd, std::string& message, const std::chrono::steady_clock::time_point* deadline = nullptr);

}  // namespace kxmpmeta::cli
