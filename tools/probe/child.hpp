// Probing media in a child process kept for a whole run: FFmpeg is loaded
// there once, never in the process that edits the files, and a crash or a
// hang of FFmpeg on one damaged file fails that file alone.
#pragma once

#include <chrono>
#include <string>

#include "base/serving_child.hpp"
#include "probe/probe.hpp"

namespace kxmpmeta::cli {

/// How long one probe may take in the child before it is stopped; the probe keeps to ten seconds itself.
inline constexpr std::chrono::seconds kProbeChildTimeLimit{30};

/// ProbeMedia run in a child process that loads the probe module as it starts and serves every probe after.
class ProbeChild {
 public:
  ProbeChild();

  /// Starts the child now, unless it runs, so that FFmpeg loads while this process goes on.
  void Start() { child_.Start(); }

  /// ProbeMedia(path, overlay) in the child; throws as it does. A child that crashes or overruns the time
  /// limit is a std::runtime_error naming the signal, and the next call starts a new child.
  ProbeResult Probe(const std::string& path, const ProbeOverlay* overlay = nullptr);

  /// Probe in two halves, so that this process can work meanwhile: Send hands the child `path` (and `overlay`), and
  /// Receive returns or throws what Probe would have. A probe sent and never received (its caller gave up
  /// meanwhile) is received and dropped by the next Send.
  void Send(const std::string& path, const ProbeOverlay* overlay = nullptr);
  ProbeResult Receive();

 private:
  ServingChild child_;
  bool sent_ = false;  // a probe is sent and not received
};

}  // namespace kxmpmeta::cli
