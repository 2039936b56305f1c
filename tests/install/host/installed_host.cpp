// A tiny encoder host, built outside the project against an installed
// kxmpmeta. It links the library, runs one encode and checks that each of the
// three packets carries the version stamp and the items meant for it.
#include <dlfcn.h>

#include <cstdio>
#include <exception>
#include <string>
#include <vector>

#include "kxmpmeta/host.hpp"

using namespace Kelmaran;

namespace {

// Turns a result other than kMetaOK into an exception that names the call, so main goes straight
// to its handler and exits with 1 instead of making further calls after a failed one.
void Check(MetaResult result, const char* operation) {
  if (result != kMetaOK) throw Host::MetaError(operation, result);
}

struct Packet {
  const char* name;
  Host::PacketGetter getter;
  std::vector<std::string> own;      // values set for this packet only
  std::vector<std::string> foreign;  // values that belong to the other packets
};

}  // namespace

int main() try {
  Dl_info info{};
  // dladdr returns zero when it fails, the reverse of the usual convention. The path is tested as
  // well, because printing a null string with %s is undefined.
  if (dladdr(reinterpret_cast<void*>(&CreateXMPMetadata), &info) == 0 || info.dli_fname == nullptr) {
    std::fprintf(stderr, "cannot tell where CreateXMPMetadata was loaded from\n");
    return 1;
  }
  std::printf("library %s\n", info.dli_fname);
  std::printf("version %s\n", KXMPMETA_VERSION_STRING);

  Host::MetadataPtr object;
  Check(CreateXMPMetadata(object.Receive()), "CreateXMPMetadata");
  Check(object->Initialize(), "Initialize");
  Check(object->BeginMetadata(), "BeginMetadata");
  Check(object->SetMetadata(kMetaIdTitle, kMetaValueText, u"Installed host title", 1), "SetMetadata(title)");
  // The packets are searched for plain substrings, so these numbers must not be part of one
  // another or turn up in a packet for some other reason.
  const std::int32_t frame[2] = {4097, 2161};
  Check(object->SetMetadata(kMetaIdFrameSize, kMetaValueInteger, frame, 2), "SetMetadata(frame size)");
  const std::int32_t rate = 44117;
  Check(object->SetMetadata(kMetaIdAudioSampleRate, kMetaValueInteger, &rate, 1), "SetMetadata(sample rate)");

  const Packet packets[] = {
      {"file", &IKXMPMetadata::GetFileXMP, {"Installed host title"}, {"4097", "2161", "44117"}},
      {"video", &IKXMPMetadata::GetVideoXMP, {"4097", "2161"}, {"Installed", "44117"}},
      {"audio", &IKXMPMetadata::GetAudioXMP, {"44117"}, {"Installed", "4097", "2161"}},
  };
  int failures = 0;
  for (const Packet& p : packets) {
    const std::u16string packet = Host::GetPacket(*object, p.getter, p.name);
    const std::string text = Host::ToUTF8(packet);
    std::printf("%s packet: %zu UTF-16 units\n", p.name, packet.size());
    // A failed check is printed with the packet's text and counted, and the loop goes on, so one
    // run reports on all three packets.
    auto fail = [&](const std::string& why) {
      std::fprintf(stderr, "%s packet %s:\n%s\n", p.name, why.c_str(), text.c_str());
      ++failures;
    };
    if (text.find("ZelVersion>2.0<") == std::string::npos) fail("has no version stamp");
    for (const std::string& value : p.own)
      if (text.find(value) == std::string::npos) fail("lacks \"" + value + "\"");
    // For the title a single word is looked for, so even a shortened copy in the wrong packet is
    // found.
    for (const std::string& other : p.foreign)
      if (text.find(other) != std::string::npos) fail("holds \"" + other + "\", which belongs elsewhere");
  }
  // A failure here throws, so the exit status is 1 even when all the packets were right.
  Check(object->Terminate(), "Terminate");
  return failures == 0 ? 0 : 1;
} catch (const std::exception& e) {
  std::fprintf(stderr, "%s\n", e.what());
  return 1;
}
