/*
 * Registers the subcommands one by one; the call order becomes the usage text's.
 */
#include "app/commands.hpp"

namespace kxmpmeta::cli {

void AddCommands(CommandLine& line) {
  AddEncodeCommand(line);
  AddProbeCommand(line);
  AddTagCommand(line);
  AddStripCommand(line);
  AddShowCommand(line);
}

}  // namespace kxmpmeta::cli
