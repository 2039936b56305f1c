// A helper process kept for a run, that serves one request at a time: the
// probe child, which keeps FFmpeg loaded, and the toolkit child, which
// spares each file a fork. It is forked from this process's one thread, and
// what it prints is kept for each request. A child that crashes or overruns a
// request's time limit is killed, that request fails saying how, and the next
// request starts a new child.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <functional>
#include <string>

#include "base/child.hpp"

namespace kxmpmeta::cli {

/// In a serving child: the child ends once it has answered the request it is serving, so that the next
/// request finds a new child. The request's work calls it when what it leaves behind must not reach the
/// next request.
void EndAfterThisRequest();

/// In a forked child: serves the requests that arrive on `socket` with what `start` makes, until the other
/// end closes (or a request's work calls EndAfterThisRequest), then ends the process without running anything
/// of the image the fork copied (destructors, exit handlers, buffered output). Each answer is the request's
/// outcome, Serialized; with `saysEnd`, after a first byte that says whether the child serves on.
[[noreturn]] void ServeRequests(int socket, const std::function<Serve()>& start, bool saysEnd);

/// A child process that serves requests, started on the first one (or by Start) and kept until this object
/// goes. An object copied into another process by a fork starts a child of its own there.
class ServingChild {
 public:
  /// `start` runs once in each new child, before its first request, and makes what serves them.
  explicit ServingChild(std::function<Serve()> start);
  /// Ends the child.
  ~ServingChild();
  ServingChild(const ServingChild&) = delete;
  ServingChild& operator=(const ServingChild&) = delete;

  /// Starts the child now, unless it runs: what it loads at its start is then loaded while this process
  /// goes on.
  void Start();
  /// Hands `request` to the child (starting one if need be), to be answered by Receive.
  void Send(const std::string& request);
  /// The answer to the request sent last, or how the child ended without one within `limit`.
  ChildReport Receive(std::chrono::milliseconds limit);
  /// Send, then Receive.
  ChildReport Ask(const std::string& request, std::chrono::milliseconds limit);

 private:
  bool Running() const;
  void Forget();
  void Stop();

  std::function<Serve()> start_;
  pid_t owner_ = -1;  // the process that started the child
  pid_t pid_ = -1;
  int socket_ = -1;
  int printed_ = -1;  // what the child writes to standard error and output, kept for each request
};

}  // namespace kxmpmeta::cli
