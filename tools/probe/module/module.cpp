// The probe module's two entry points: the reading in this module, its
// result or failure handed over as text across the C boundary.
#include "probe/module/module.hpp"

#include <cstdlib>
#include <cstring>
#include <new>
#include <string>

#include "base/errors.hpp"
#include "probe/module/reader.hpp"

namespace {

using namespace kxmpmeta::cli;

char* Copy(const std::string& text) {
  char* out = static_cast<char*>(std::malloc(text.size() + 1));
  if (out != nullptr) std::memcpy(out, text.c_str(), text.size() + 1);
  return out;
}

int Hand(int status, const std::string& text, char** out) {
  *out = Copy(text);
  return *out == nullptr ? kProbeOutOfMemory : status;
}

}  // namespace

extern "C" __attribute__((visibility("default"))) int kxmpmeta_probe_media(const char* path, char** text) {
  *text = nullptr;
  try {
    ProbeResult result = ReadMediaFile(path);
    const nlohmann::ordered_json out{{"job", std::move(result.job)}, {"notes", std::move(result.notes)}};
    return Hand(kProbeDone, out.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace), text);
  } catch (const InputError& e) {
    return Hand(kProbeInputError, e.what(), text);
  } catch (const std::bad_alloc&) {
    return kProbeOutOfMemory;
  } catch (const std::exception& e) {
    return Hand(kProbeFailed, e.what(), text);
  } catch (...) {
    return Hand(kProbeFailed, "failed with an exception that is not a std::exception", text);
  }
}

extern "C" __attribute__((visibility("default"))) void kxmpmeta_probe_free(char* text) { std::free(text); }
