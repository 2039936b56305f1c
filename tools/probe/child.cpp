#include "probe/child.hpp"

#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <optional>
#include <stdexcept>
#include <utility>

#include "base/messages.hpp"
#include "base/outcome.hpp"
#include "base/stop_signals.hpp"

namespace kxmpmeta::cli {

namespace {

// A request is a path, a reply an outcome, Serialized; each travels as one message.

using Clock = std::chrono::steady_clock;

// Serves one probe per request until the parent closes its end.
[[noreturn]] void ServeProbes(int fd) {
  // A stop signal ends the child at once; the parent cleans up for itself. The child also ends with it.
  EndOnStopSignals();
  ::prctl(PR_SET_PDEATHSIG, SIGKILL);
  std::string path;
  while (ReceiveMessage(fd, path, nullptr)) {
    const Outcome outcome = OutcomeOf([&] { return ProbeResultText(ProbeMedia(path)); });
    if (!SendMessage(fd, Serialized(outcome))) break;
  }
  // No destructors or exit handlers of the parent's objects run in the child.
  ::_exit(0);
}

}  // namespace

ProbeChild::~ProbeChild() { Stop(); }

void ProbeChild::Start() {
  int ends[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0)
    throw std::runtime_error(std::string("cannot make a socket pair: ") + std::strerror(errno));
  const pid_t pid = ::fork();
  if (pid < 0) {
    const int error = errno;
    ::close(ends[0]);
    ::close(ends[1]);
    throw std::runtime_error(std::string("cannot start a process: ") + std::strerror(error));
  }
  if (pid == 0) {
    ::close(ends[0]);
    ServeProbes(ends[1]);
  }
  ::close(ends[1]);
  pid_ = pid;
  socket_ = ends[0];
}

void ProbeChild::Stop() {
  if (pid_ < 0) return;
  // Closing our end ends a waiting child; one still at work is stopped.
  ::close(socket_);
  socket_ = -1;
  int status = 0;
  pid_t ended = 0;
  while ((ended = ::waitpid(pid_, &status, WNOHANG)) < 0 && errno == EINTR) {
  }
  if (ended == 0) {
    ::kill(pid_, SIGKILL);
    while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
  }
  pid_ = -1;
}

ProbeResult ProbeChild::Probe(const std::string& path) {
  if (pid_ < 0) Start();
  // A child that ended since the last file (killed from outside) is replaced once.
  bool sent = SendMessage(socket_, path);
  if (!sent) {
    Stop();
    Start();
    sent = SendMessage(socket_, path);
  }
  const Clock::time_point deadline = Clock::now() + kProbeChildTimeLimit;
  std::string reply;
  std::optional<Outcome> outcome;
  if (sent && ReceiveMessage(socket_, reply, &deadline)) outcome = ParseOutcome(reply);
  if (!outcome) {
    // The child died or overran: say how, and leave the next file a new child.
    const bool overran = Clock::now() >= deadline;
    ::kill(pid_, SIGKILL);
    int status = 0;
    while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
    ::close(socket_);
    socket_ = -1;
    pid_ = -1;
    if (overran)
      throw std::runtime_error("probing took longer than " + std::to_string(kProbeChildTimeLimit.count()) +
                               " s and was stopped");
    if (WIFSIGNALED(status) && WTERMSIG(status) != SIGKILL)
      throw std::runtime_error("probing the file crashed (signal " + std::to_string(WTERMSIG(status)) + ")");
    throw std::runtime_error("probing the file ended without an answer");
  }
  return ParseProbeResult(ResultOf(std::move(*outcome)));
}

}  // namespace kxmpmeta::cli
