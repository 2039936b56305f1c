// Runs many full encodes against the shipped library, as a host would, for
// valgrind to look for leaks: `kxmpmeta_leak_driver [ENCODES]` (1,000 when
// not given). Every tenth object runs a second encode before its release.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "robustness/full_encode.hpp"

using namespace Kelmaran;
using namespace Kelmaran::Robustness;

int main(int argc, char** argv) {
  const long encodes = argc > 1 ? std::strtol(argv[1], nullptr, 10) : 1000;
  for (long n = 0; n < encodes;) {
    IKXMPMetadata* object = nullptr;
    if (CreateXMPMetadata(&object) != kMetaOK) {
      std::fprintf(stderr, "encode %ld: the factory failed\n", n);
      return 1;
    }
    const int runs = n % 10 == 9 && n + 1 < encodes ? 2 : 1;
    for (int run = 0; run < runs; ++run, ++n) {
      EncodeData data("leak" + std::to_string(n), static_cast<std::uint32_t>(n));
      Packets packets;
      std::string failure;
      if (!RunEncode(*object, FullEncode(data, packets), &failure)) {
        std::fprintf(stderr, "encode %ld: %s\n", n, failure.c_str());
        return 1;
      }
    }
    object->Release();
  }
  std::printf("%ld encodes\n", encodes);
  return 0;
}
