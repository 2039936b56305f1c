#include "probe/child.hpp"

#include <signal.h>
#include <sys/wait.h>

#include <cstdint>
#include <cstring>
#include <stdexcept>
#include <utility>

#include "base/outcome.hpp"

namespace kxmpmeta::cli {

namespace {

// A request: the path, and with an overlay a zero byte, its place in eight bytes and its bytes.
std::string Request(const std::string& path, const ProbeOverlay* overlay) {
  if (overlay == nullptr) return path;
  std::string at(sizeof overlay->at, '\0');
  std::memcpy(at.data(), &overlay->at, at.size());
  return path + '\0' + at + std::string(overlay->bytes, overlay->size);
}

ProbeResult Served(const std::string& request) {
  const std::size_t end = request.find('\0');
  if (end == std::string::npos || request.size() - end - 1 < sizeof(std::uint64_t)) return ProbeMedia(request);
  ProbeOverlay overlay{0, request.data() + end + 1 + sizeof(std::uint64_t),
                       request.size() - end - 1 - sizeof(std::uint64_t)};
  std::memcpy(&overlay.at, request.data() + end + 1, sizeof overlay.at);
  return ProbeMedia(request.substr(0, end), &overlay);
}

}  // namespace

ProbeChild::ProbeChild()
    : child_([]() -> Serve {
        // FFmpeg loads here, before the first file arrives.
        LoadProbeModule();
        return [](const std::string& request) { return ProbeResultText(Served(request)); };
      }) {}

ProbeResult ProbeChild::Probe(const std::string& path, const ProbeOverlay* overlay) {
  Send(path, overlay);
  return Receive();
}

void ProbeChild::Send(const std::string& path, const ProbeOverlay* overlay) {
  if (sent_) child_.Receive(kProbeChildTimeLimit);
  child_.Send(Request(path, overlay));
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
