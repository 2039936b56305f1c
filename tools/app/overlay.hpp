// A job laid over what the probe of a media file found: the job wins key by
// key, and each part's problems are reported at its own places.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "job/job.hpp"
#include "job/json.hpp"

namespace kxmpmeta::cli {

/// A job laid over a media file's probed keys.
struct OverlaidJob {
  Job job;          ///< usable exactly when neither part has a problem
  JobParse given;   ///< the job file's problems and warnings, at their places in the job file
  JobParse probed;  ///< the problems and warnings of the probed keys the job left in place
  /// Every known key the job names, with a value or null, and every probed key it left in place: the keys
  /// whose properties the encode writes or the job takes away.
  std::vector<std::string> named;
  bool ok() const { return given.problems.empty() && probed.problems.empty(); }
};

/// Lays the job `jobText`, when there is one, over the `probed` keys. A key the job names replaces the
/// probed key whole, a list too (the job's "markers" replace the probed chapters); a known key the job
/// sets to null leaves the probed key out; every other probed key stays.
OverlaidJob OverlayJob(job::Json probed, std::optional<std::string_view> jobText);

}  // namespace kxmpmeta::cli
