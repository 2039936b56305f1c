// kxmpmeta: writes the XMP of media encodes through the component's shared
// library. Each subcommand lives in its own file under app/; AddCommands adds
// them all.
#include "app/commands.hpp"

int main(int argc, char** argv) {
  kxmpmeta::cli::CommandLine line;
  kxmpmeta::cli::AddCommands(line);
  return line.Run(argc, argv);
}
