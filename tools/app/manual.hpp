// The manual page and the bash completion of kxmpmeta, written from the same
// descriptions of the commands and their options as the parser and --help
// take, so that neither lists an option the program does not have or leaves
// one out.
#pragma once

#include <string>

#include "app/command_line.hpp"

namespace kxmpmeta::cli {

/// kxmpmeta(1) in the man macros: the synopsis, every option of the program and of each command with its
/// help, each command's help text, the job's keys and the exit statuses.
std::string ManualPage(const HelpModel& help);

/// A bash completion of the commands, of each command's options and of their values (files, or folders for
/// a DIR), for bash-completion's folder (share/bash-completion/completions/kxmpmeta) or to be sourced.
std::string BashCompletion(const HelpModel& help);

}  // namespace kxmpmeta::cli
