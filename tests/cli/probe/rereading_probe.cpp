// A stand-in for the probe module that answers as the real one, loaded from
// KXMPMETA_REAL_PROBE_PATH, except for files whose names ask it to read
// them otherwise, for the tests of the check after a write. A copy is a
// file whose name starts with '.' (a working or a trial copy).
//   "unopenable":  a file that holds an XMP packet is no media it can read;
//   "reread":      in a file that holds an XMP packet the first stream lasts one tick longer;
//   "rereadmedia": the same, but not in a copy;
//   "uncopyable":  in a copy that holds no packet the first stream lasts one tick longer;
//   "otherkind":   the container is read as MP3.
#include <dlfcn.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>

namespace {

using ProbeFn = int (*)(const char*, const void*, char**);
using FreeFn = void (*)(char*);

bool HoldsPacket(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream bytes;
  bytes << in.rdbuf();
  return bytes.str().find("<x:xmpmeta") != std::string::npos;
}

bool Named(const std::string& name, const char* marker) { return name.find(marker) != std::string::npos; }

}  // namespace

// The file is read through the overlay it is given, if any, by the real module; the names' rules look at the
// file's own bytes.
extern "C" __attribute__((visibility("default"))) int kxmpmeta_probe_file(const char* path, const void* overlay,
                                                                          char** text) {
  static void* real = ::dlopen(KXMPMETA_REAL_PROBE_PATH, RTLD_NOW | RTLD_LOCAL);
  if (real == nullptr) std::abort();
  const std::string file(path), name = file.substr(file.rfind('/') + 1);
  const bool copy = name[0] == '.', packet = HoldsPacket(file);
  if (packet && Named(name, "unopenable")) {
    *text = ::strdup("not a media file libavformat can read: Invalid data found when processing input");
    return 2;
  }
  char* answer = nullptr;
  const int status = reinterpret_cast<ProbeFn>(::dlsym(real, "kxmpmeta_probe_file"))(path, overlay, &answer);
  std::string reply = answer != nullptr ? answer : "";
  reinterpret_cast<FreeFn>(::dlsym(real, "kxmpmeta_probe_free"))(answer);
  if (status == 0) {
    nlohmann::ordered_json result = nlohmann::ordered_json::parse(reply);
    const bool longer = Named(name, "rereadmedia") ? packet && !copy
                        : Named(name, "reread")    ? packet
                                                   : Named(name, "uncopyable") && copy && !packet;
    if (longer) result["streams"][0]["duration"] = result["streams"][0]["duration"].get<long long>() + 1;
    if (Named(name, "otherkind")) result["container"] = "mp3";
    reply = result.dump();
  }
  *text = ::strdup(reply.c_str());
  return *text == nullptr ? 3 : status;
}

extern "C" __attribute__((visibility("default"))) void kxmpmeta_probe_free(char* text) { std::free(text); }
