/*
 * Runs media probes in a serving child process and brings their results back as text. Send packs
 * path and overlay into a request, Served unpacks it in the child and calls ProbeMedia, and
 * Receive parses the answer or explains why none came. The flag `sent_` keeps requests and answers
 * in step.
 */
#include "probe/child.hpp"

#include <signal.h>
#include <sys/wait.h>

#include <cstdint>
#include <stdexcept>
#include <string_view>
#include <utility>

#include "base/messages.hpp"
#include "base/outcome.hpp"

namespace kxmpmeta::cli {

namespace {

// A request: the path, whether an overlay follows, and the overlay's place and bytes.
std::string Request(const std::string& path, const ProbeOverlay* overlay) {
  // Served reads the fields in this same order, so the two functions must change together. The 1
  // or 0 tells it whether a place and bytes follow.
  FieldWriter request;
  request.Add(path).Add(overlay != nullptr ? 1 : 0);
  if (overlay != nullptr) request.Add(overlay->at).Add(std::string_view(overlay->bytes, overlay->size));
  return request.Take();
}

ProbeResult Served(const std::string& request) {
  FieldReader in(request);
  const std::string path = in.Next();
  if (in.NextNumber() == 0) return ProbeMedia(path);
  const std::uint64_t at = in.NextNumber();
  const std::string bytes = in.Next();
  // The overlay only points into `bytes`, which therefore has to stay alive until ProbeMedia
  // returns.
  const ProbeOverlay overlay{at, bytes.data(), bytes.size()};
  return ProbeMedia(path, &overlay);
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
  // Takes the abandoned probe's answer first; otherwise the next Receive would return it for the
  // wrong file. This can wait up to the full time limit.
  if (sent_) child_.Receive(kProbeChildTimeLimit);
  child_.Send(Request(path, overlay));
  sent_ = true;
}

ProbeResult ProbeChild::Receive() {
  // Cleared before anything can throw, so that after a failure the next Send does not wait for an
  // answer already taken.
  sent_ = false;
  ChildReport report = child_.Receive(kProbeChildTimeLimit);
  if (!report.outcome) {
    // What the child printed as it ended (FFmpeg's log is silenced: a library's last words) says why.
    const std::string words = PrintedWords(std::move(report.printed));
    const std::string said = words.empty() ? "" : " [the probe said: " + words + "]";
    if (report.overran)
      throw std::runtime_error("probing took longer than " + std::to_string(kProbeChildTimeLimit.count()) +
                               " s and was stopped" + said);
    // A crash does not raise SIGKILL by itself; it comes from outside, for instance when the
    // system runs out of memory. That case gets the general message below.
    if (WIFSIGNALED(report.status) && WTERMSIG(report.status) != SIGKILL)
      throw std::runtime_error("probing the file crashed (signal " + std::to_string(WTERMSIG(report.status)) + ")" +
                               said);
    throw std::runtime_error("probing the file ended without an answer" + said);
  }
  return ParseProbeResult(ResultOf(std::move(*report.outcome)));
}

}  // namespace kxmpmeta::cli
