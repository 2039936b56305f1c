// What the probe module finds in one file, as the module and the program
// that loads it both see it.
#pragma once

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

namespace kxmpmeta::cli {

/// What probing one file found.
struct ProbeResult {
  nlohmann::ordered_json job;      ///< a job object, its keys in the job's order
  std::vector<std::string> notes;  ///< what the file holds but the job leaves out, and why
};

}  // namespace kxmpmeta::cli
