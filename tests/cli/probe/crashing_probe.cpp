// A stand-in for the probe module: it aborts on a file whose name holds
// "crash" and finds nothing in any other, for the tests of a probe that
// crashes in the middle of a run.
#include <cstdlib>
#include <cstring>

extern "C" __attribute__((visibility("default"))) int kxmpmeta_probe_file(const char* path, const void*, char** text) {
  if (std::strstr(path, "crash") != nullptr) std::abort();
  static const char kNothing[] = R"({"job": {}, "notes": []})";
  *text = static_cast<char*>(std::malloc(sizeof kNothing));
  if (*text == nullptr) return 3;
  std::memcpy(*text, kNothing, sizeof kNothing);
  return 0;
}

extern "C" __attribute__((visibility("default"))) void kxmpmeta_probe_free(char* text) { std::free(text); }
