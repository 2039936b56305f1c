// What the probe module finds in one file, as the module and the program
// that loads it both see it, and the text it crosses the module's entry
// point and the probe child's socket as.
#pragma once

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

namespace kxmpmeta::cli {

/// What probing one file found.
struct ProbeResult {
  nlohmann::ordered_json job;      ///< a job object, its keys in the job's order
  std::vector<std::string> notes;  ///< what the file holds but the job leaves out, and why
  /// The container as the probe names it (a row's kind of base/containers.def: "mp4", "wav", …).
  std::string container;
  /// How libavformat reads each stream, in the file's order: its type, codec and their parameters, time
  /// base, start, duration and frame count, as far as the headers say them. A write must leave it equal.
  nlohmann::ordered_json streams = nlohmann::ordered_json::array();
};

/// `result` as text.
inline std::string ProbeResultText(const ProbeResult& result) {
  const nlohmann::ordered_json out{
      {"job", result.job}, {"notes", result.notes}, {"container", result.container}, {"streams", result.streams}};
  return out.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

/// The result ProbeResultText wrote as `text`; a part it lacks is empty. Throws what the JSON reader throws.
inline ProbeResult ParseProbeResult(const std::string& text) {
  nlohmann::ordered_json parsed = nlohmann::ordered_json::parse(text);
  ProbeResult result;
  result.job = std::move(parsed["job"]);
  result.notes = parsed["notes"].get<std::vector<std::string>>();
  if (parsed.contains("container")) result.container = parsed["container"].get<std::string>();
  if (parsed.contains("streams")) result.streams = std::move(parsed["streams"]);
  return result;
}

}  // namespace kxmpmeta::cli
