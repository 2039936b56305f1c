/*
 * Compares two probe results from coarse to fine (container, stream count, then each stream's
 * keys) and returns at the first mismatch.
 */
#include "probe/streams.hpp"

namespace kxmpmeta::cli {

namespace {

std::string Shown(const nlohmann::ordered_json& value) { return value.is_null() ? "none" : value.dump(); }

}  // namespace

std::string StreamsDiffer(const ProbeResult& before, const ProbeResult& after) {
  if (after.container != before.container)
    return "the container is read as " + after.container + ", was " + before.container;
  if (after.streams.size() != before.streams.size())
    return std::to_string(after.streams.size()) + " streams, were " + std::to_string(before.streams.size());
  // The counts are equal here, so i is valid in both arrays.
  for (std::size_t i = 0; i < before.streams.size(); ++i) {
    const auto& was = before.streams[i];
    const auto& is = after.streams[i];
    const std::string stream =
        "stream " + std::to_string(i + 1) + " (" + was.value("type", std::string("unknown")) + "): ";
    for (const auto& [key, value] : was.items()) {
      const auto now = is.find(key);
      // A key gone from the later reading becomes null, so it differs from any non-null value and
      // shows as "none".
      const nlohmann::ordered_json current = now == is.end() ? nlohmann::ordered_json() : *now;
      if (current != value) return stream + key + " " + Shown(current) + ", was " + Shown(value);
    }
    // The loop above walks only the earlier keys; this one catches keys that were added.
    for (const auto& [key, value] : is.items())
      if (!was.contains(key)) return stream + key + " " + Shown(value) + ", was none";
  }
  return "";
}

}  // namespace kxmpmeta::cli
