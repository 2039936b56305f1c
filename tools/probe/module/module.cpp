// The probe module's two entry points: the reading in this module, its
// result or failure handed over as text across the C boundary.
#include "probe/module/module.hpp"

#include <cstdlib>
#include <cstring>
#include <string>

#include "base/outcome.hpp"
#include "probe/module/reader.hpp"

namespace {

using namespace kxmpmeta::cli;

char* Copy(const std::string& text) {
  char* out = static_cast<char*>(std::malloc(text.size() + 1));
  if (out != nullptr) std::memcpy(out, text.c_str(), text.size() + 1);
  return out;
}

}  // namespace

extern "C" __attribute__((visibility("default"))) int kxmpmeta_probe_file(const char* path, const ProbeOverlay* overlay,
                                                                          char** text) {
  const Outcome outcome = OutcomeOf([&] { return ProbeResultText(ReadMediaFile(path, overlay)); });
  *text = outcome.kind == OutcomeKind::kOutOfMemory ? nullptr : Copy(outcome.text);
  return static_cast<int>(*text == nullptr ? OutcomeKind::kOutOfMemory : outcome.kind);
}

extern "C" __attribute__((visibility("default"))) void kxmpmeta_probe_free(char* text) { std::free(text); }
