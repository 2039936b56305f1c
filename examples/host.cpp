// A host's first encode: load the library, create the object, set a few
// items, fetch the three packets and print their sizes.
//
//   c++ -std=c++17 examples/host.cpp $(pkg-config --cflags kxmpmeta) -ldl -o host
//   ./host /opt/kxmpmeta/lib/libkxmpmeta.so.1
#include <dlfcn.h>
#include <kxmpmeta/kxmpmeta.h>

#include <cstdint>
#include <cstdio>
#include <string>

using namespace Kelmaran;

using Getter = MetaResult (IKXMPMetadata::*)(char16_t*, std::uint32_t*);

// The getters' protocol: ask for the size in UTF-16 units, then copy into a buffer of that size.
bool Packet(IKXMPMetadata* meta, Getter get, std::u16string& text) {
  // The announced size includes the terminator.
  std::uint32_t size = 0;
  if ((meta->*get)(nullptr, &size) != kMetaOK) return false;
  text.assign(size, u'\0');
  if ((meta->*get)(text.data(), &size) != kMetaOK) return false;
  // The size is the packet's UTF-8 byte count plus one, so text beyond ASCII leaves unused units:
  // "é" alone is announced as 3 but fills one unit and its terminator. Cutting at the first zero
  // drops the rest.
  text.resize(text.find(u'\0'));
  return true;
}

int main(int argc, char** argv) {
  const char* path = argc > 1 ? argv[1] : "libkxmpmeta.so.1";
  // RTLD_NOW resolves the library's functions here, so a missing one fails the load and not a
  // later call.
  void* library = dlopen(path, RTLD_NOW | RTLD_LOCAL);
  if (library == nullptr) {
    std::fprintf(stderr, "cannot load %s: %s\n", path, dlerror());
    return 1;
  }
  auto create = reinterpret_cast<CreateXMPMetadataFn>(dlsym(library, "CreateXMPMetadata"));
  if (create == nullptr) {
    std::fprintf(stderr, "%s has no CreateXMPMetadata\n", path);
    dlclose(library);
    return 1;
  }
  IKXMPMetadata* meta = nullptr;
  const MetaResult created = create(&meta);
  if (created != kMetaOK || meta == nullptr) {
    std::fprintf(stderr, "CreateXMPMetadata failed: 0x%08X\n", static_cast<unsigned>(created));
    dlclose(library);
    return 1;
  }

  int status = 0;
  // Starts the toolkit and registers the namespaces, so it comes before the documents are created.
  meta->Initialize();
  if (meta->BeginMetadata() != kMetaOK) {
    std::fprintf(stderr, "BeginMetadata failed: is TMPDIR (or /tmp) a writable folder?\n");
    status = 1;
  } else {
    meta->SetMetadata(kMetaIdTitle, kMetaValueText, u"Morning on the Fjord", 1);
    KMetaDate createdOn{0, KMetaPackDate(2026, 12, 22), KMetaPackTime(9, 30, 0), 0};
    meta->SetMetadata(kMetaIdCreateDate, kMetaValueDate, &createdOn, 1);
    // The frame size is one item made of two integers, hence the count of 2; another count would
    // be refused.
    const std::int32_t frame[] = {1920, 1080};
    meta->SetMetadata(kMetaIdFrameSize, kMetaValueInteger, frame, 2);
    const double rate = 25.0;
    meta->SetMetadata(kMetaIdFrameRate, kMetaValueDecimal, &rate, 1);
    meta->SetMetadata(kMetaIdAudioChannels, kMetaValueText, u"L R C LFE Ls Rs", 1);
    KMetaMarker markers[] = {{u"Opening", u"fade in", u"Chapter", 0, {kMetaTimecode25, 0, 0, 0, 0, 0}}};
    meta->SetMetadata(kMetaIdMarkers, kMetaValueMarkers, markers, 1);
    // The pair only waits in a queue; without the commit it would be missing from the file packet.
    meta->AddCustomMetadata(u"camera", u"A");
    meta->CommitCustomMetadata();

    const struct {
      const char* name;
      Getter get;
    } packets[] = {{"file", &IKXMPMetadata::GetFileXMP},
                   {"video", &IKXMPMetadata::GetVideoXMP},
                   {"audio", &IKXMPMetadata::GetAudioXMP}};
    for (const auto& p : packets) {
      std::u16string text;
      if (!Packet(meta, p.get, text)) {
        std::fprintf(stderr, "the %s packet could not be fetched\n", p.name);
        status = 1;
        // A failed packet sets the exit status, but the remaining ones are still tried.
        continue;
      }
      std::printf("%s packet: %zu UTF-16 units\n", p.name, text.size());
    }
  }
  // Also runs after a failed BeginMetadata, because the toolkit start must still be given back. It
  // releases the documents, so packets have to be fetched before it.
  meta->Terminate();  // before the last Release
  meta->Release();
  // Comes last, since Release runs code inside the library.
  dlclose(library);
  return status;
}
