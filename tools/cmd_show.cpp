#include "cmd_show.hpp"

#include <algorithm>
#include <new>
#include <stdexcept>

#include "embed.hpp"
#include "errors.hpp"

namespace kxmpmeta::cli {

int RunShow(const std::vector<std::string>& media, std::ostream& out, std::ostream& err) {
  int status = kExitOk;
  bool first = true;
  for (const std::string& path : media) {
    try {
      const std::optional<std::string> packet = ReadEmbeddedPacket(path);
      if (!packet) {
        err << "kxmpmeta: " << path << ": no XMP packet is embedded in the file\n";
        status = std::max(status, kExitFailure);
        continue;
      }
      if (media.size() > 1) out << (first ? "" : "\n") << "==> " << path << " <==\n";
      first = false;
      out << *packet;
      if (!packet->empty() && packet->back() != '\n') out << '\n';
    } catch (const InputError& e) {
      err << "kxmpmeta: " << e.what() << '\n';
      status = kExitUsage;
    } catch (const std::bad_alloc&) {
      err << "kxmpmeta: " << path << ": out of memory\n";
      status = std::max(status, kExitFailure);
    } catch (const std::exception& e) {
      err << "kxmpmeta: " << e.what() << '\n';
      status = std::max(status, kExitFailure);
    }
  }
  out.flush();
  if (!out) {
    err << "kxmpmeta: cannot write to standard output\n";
    status = std::max(status, kExitFailure);
  }
  return status;
}

}  // namespace kxmpmeta::cli
