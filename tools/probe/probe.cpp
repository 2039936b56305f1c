// ProbeMedia through the probe module, opened on the first call and kept for
// the rest of the run.
#include "probe/probe.hpp"

#include <dlfcn.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <stdexcept>

#include "base/locations.hpp"
#include "base/outcome.hpp"
#include "probe/module/module.hpp"

namespace kxmpmeta::cli {

namespace {

struct Module {
  ProbeMediaFn probe = nullptr;
  ProbeFreeFn free = nullptr;
};

// The module sits where the component library is looked for.
Module Open() {
  std::string tried;
  std::filesystem::path last;
  for (const auto& library : DefaultLibraryCandidates(ProgramDir())) {
    const std::filesystem::path path = std::filesystem::path(library).parent_path() / kProbeModuleName;
    if (path == last) continue;
    last = path;
    tried += "\n  " + path.string();
    // Lazily bound: of the thousands of functions FFmpeg's libraries import, a probe calls few, and
    // binding them all as the module loads is a tenth of its loading time.
    void* handle = ::dlopen(path.c_str(), RTLD_LAZY | RTLD_LOCAL);
    if (handle == nullptr) {
      // One that is there but cannot be loaded says why.
      const char* why = ::dlerror();
      if (IsThere(path.string())) tried += std::string(" (") + (why != nullptr ? why : "cannot be loaded") + ")";
      continue;
    }
    Module module{reinterpret_cast<ProbeMediaFn>(::dlsym(handle, kProbeMediaSymbol)),
                  reinterpret_cast<ProbeFreeFn>(::dlsym(handle, kProbeFreeSymbol))};
    if (module.probe != nullptr && module.free != nullptr) return module;
    ::dlclose(handle);
  }
  throw std::runtime_error("cannot load the probe module, which reads media with FFmpeg's libraries; looked for" +
                           tried);
}

const Module& TheModule() {
  static const Module module = Open();
  return module;
}

}  // namespace

void LoadProbeModule() { TheModule(); }

ProbeResult ProbeMedia(const std::string& path, const ProbeOverlay* overlay) {
  const Module& module = TheModule();
  char* raw = nullptr;
  const int status = module.probe(path.c_str(), overlay, &raw);
  const std::unique_ptr<char, ProbeFreeFn> text(raw, module.free);
  const std::optional<OutcomeKind> kind = OutcomeKindOf(status);
  if (!kind || (text == nullptr && *kind != OutcomeKind::kOutOfMemory))
    throw std::runtime_error("the probe module gave an answer this program does not know (status " +
                             std::to_string(status) + "); it may be of another build");
  return ParseProbeResult(ResultOf({*kind, text ? text.get() : ""}));
}

}  // namespace kxmpmeta::cli
