// The job file of the kxmpmeta command: one JSON object whose keys name the
// metadata items of one encode. Parsing checks everything the component
// would otherwise take silently and yields the values in the form the
// interface takes them.
#pragma once

#include <string_view>

#include "job/job.hpp"

namespace kxmpmeta::cli {

/// Parses the text of a job file; reports every problem (up to kMaxJobProblems), not only the first.
JobParse ParseJob(std::string_view text);

}  // namespace kxmpmeta::cli
