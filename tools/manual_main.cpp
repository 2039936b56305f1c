// kxmpmeta_manual MANPAGE COMPLETION: writes kxmpmeta(1) and the bash
// completion of kxmpmeta from the program's own descriptions of its commands
// and options, at build time.
#include <fstream>
#include <iostream>

#include "app/commands.hpp"
#include "app/manual.hpp"

int main(int argc, char** argv) {
  if (argc != 3) {
    std::cerr << "usage: kxmpmeta_manual MANPAGE COMPLETION\n";
    return 2;
  }
  kxmpmeta::cli::CommandLine line;
  kxmpmeta::cli::AddCommands(line);
  std::ofstream page(argv[1], std::ios::binary), completion(argv[2], std::ios::binary);
  page << kxmpmeta::cli::ManualPage(line.Help());
  completion << kxmpmeta::cli::BashCompletion(line.Help());
  page.close();
  completion.close();
  if (!page || !completion) {
    std::cerr << "kxmpmeta_manual: cannot write " << argv[1] << " or " << argv[2] << '\n';
    return 1;
  }
  return 0;
}
