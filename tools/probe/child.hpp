// Probing media in a child process kept for a whole run: FFmpeg is loaded
// there once, never in the process that edits the files, and a crash or a
// hang of FFmpeg on one damaged file fails that file alone.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <string>

#include "probe/probe.hpp"

namespace kxmpmeta::cli {

/// How long one probe may take in the child before it is stopped; the probe keeps to ten seconds itself.
inline constexpr std::chrono::seconds kProbeChildTimeLimit{30};

/// ProbeMedia run in a child process that is started on the first call and serves every later one.
class ProbeChild {
 public:
  ProbeChild() = default;
  /// Ends the child.
  ~ProbeChild();
  ProbeChild(const ProbeChild&) = delete;
  ProbeChild& operator=(const ProbeChild&) = delete;

  /// ProbeMedia(path) in the child; throws as it does. A child that crashes or overruns the time limit
  /// is a std::runtime_error naming the signal, and the next call starts a new child.
  ProbeResult Probe(const std::string& path);

 private:
  void Start();
  void Stop();

  pid_t pid_ = -1;
  int socket_ = -1;
};

}  // namespace kxmpmeta::cli
