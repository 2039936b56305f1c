// kxmpmeta: writes the XMP of media encodes through the component's shared
// library. Each subcommand lives in its own file under app/ and is added here.
#include "app/commands.hpp"

int main(int argc, char** argv) {
  kxmpmeta::cli::CommandLine line;
  kxmpmeta::cli::AddEncodeCommand(line);
  kxmpmeta::cli::AddProbeCommand(line);
  kxmpmeta::cli::AddTagCommand(line);
  kxmpmeta::cli::AddShowCommand(line);
  return line.Run(argc, argv);
}
