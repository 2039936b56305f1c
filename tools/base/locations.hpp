// Where the program's companions are: the component library and the probe
// module sit beside the program or in the install prefix's library folder.
#pragma once

#include <string>
#include <vector>

namespace kxmpmeta::cli {

/// The places searched when no library is named: beside the program, then the install prefix's library folder.
std::vector<std::string> DefaultLibraryCandidates(const std::string& programDir);

/// The folder that holds the running program; throws std::runtime_error with the system's reason.
std::string ProgramDir();

/// Whether something is at `path`; throws std::runtime_error with the system's reason when it cannot tell.
bool IsThere(const std::string& path);

}  // namespace kxmpmeta::cli
