// Reading a job's document into the values the interface takes.
#pragma once

#include "job_json.hpp"
#include "job_report.hpp"

namespace kxmpmeta::cli::job {

/// Reads every key of `root` into `job`, reporting each wrong value at its
/// place; `job` holds only the values that were right. Each value of `root`
/// is freed once it has been read.
void ReadValues(Json& root, Job& job, Report& report);

}  // namespace kxmpmeta::cli::job
