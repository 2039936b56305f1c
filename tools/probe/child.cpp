#include "probe/child.hpp"

#include <signal.h>
#include <sys/wait.h>

#include <stdexcept>
#include <utility>

#include "base/outcome.hpp"

namespace kxmpmeta::cli {

ProbeChild::ProbeChild()
    : child_([]() -> Serve {
        // FFmpeg loads here, before the first file arrives.
        LoadProbeModule();
        return [](const std::string& path) { return ProbeResultText(ProbeMedia(path)); };
      }) {}

ProbeResult ProbeChild::Probe(const std::string& path) {
  Send(path);
  return Receive();
}

void ProbeChild::Send(const std::string& path) {
  if (sent_) child_.Receive(kProbeChildTimeLimit);
  child_.Send(path);
  sent_ = true;
}

ProbeResult ProbeChild::Receive() {
  sent_ = false;
  ChildReport report = child_.Receive(kProbeChildTimeLimit);
  if (!report.outcome) {
    // What the child printed as it ended (FFmpeg's log is silenced: a library's last words) says why.
    const std::string words = PrintedWords(std::move(report.printed));
    const std::string said = words.empty() ? "" : " [the probe said: " + words + "]";
    if (report.overran)
      throw std::runtime_error("probing took longer than " + std::to_string(kProbeChildTimeLimit.count()) +
                               " s and was stopped" + said);
    if (WIFSIGNALED(report.status) && WTERMSIG(report.status) != SIGKILL)
      throw std::runtime_error("probing the file crashed (signal " + std::to_string(WTERMSIG(report.status)) + ")" +
                               said);
    throw std::runtime_error("probing the file ended without an answer" + said);
  }
  return ParseProbeResult(ResultOf(std::move(*report.outcome)));
}

}  // namespace kxmpmeta::cli
