// A component library whose object fails where it is told to, so the tests
// can drive the command's handling of each failure the real component can
// report. KXMPMETA_TEST_FAULT names the fault; KXMPMETA_TEST_LOG, when set,
// is a file to which the object appends the operations the host called.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <stdexcept>
#include <string>

#include "kxmpmeta/kxmpmeta.h"

namespace {

using namespace Kelmaran;

// The variable holds one name and is compared whole, so at most one fault is active, and none when
// it is unset. It is read again at each call.
bool Fault(const char* name) {
  const char* fault = std::getenv("KXMPMETA_TEST_FAULT");
  return fault != nullptr && std::strcmp(fault, name) == 0;
}

// Opened for appending and closed again at each call, so the lines written so far remain even when
// the host ends abruptly. A log that cannot be opened is passed over.
void Log(const char* operation) {
  if (const char* path = std::getenv("KXMPMETA_TEST_LOG")) {
    if (std::FILE* f = std::fopen(path, "a")) {
      std::fprintf(f, "%s\n", operation);
      std::fclose(f);
    }
  }
}

class FaultyMetadata final : public IKXMPMetadata {
 public:
  MetaResult QueryInterface(const KGUID& iid, void** object) override {
    if (object == nullptr) return kMetaErrNullPointer;
    // Refuses only the base interface; a request for IID_IKXMPMetadata still succeeds under this
    // fault.
    if (Fault("no-interface") && iid == IID_IKUnknown) return kMetaErrNoInterface;
    if (iid != IID_IKXMPMetadata && iid != IID_IKUnknown) return kMetaErrNoInterface;
    *object = this;
    // The pointer handed out carries a reference of its own, which the caller has to release.
    AddRef();
    return kMetaOK;
  }
  std::uint32_t AddRef() override { return ++refs_; }
  std::uint32_t Release() override {
    // Kept in a local because the member no longer exists once the object has deleted itself. The
    // log line before that shows a test that the last reference was given back.
    const std::uint32_t left = --refs_;
    if (left == 0) {
      Log("destroyed");
      delete this;
    }
    return left;
  }
  MetaResult Initialize() override {
    Log("Initialize");
    // Logged first and thrown after, so the log shows the call even when it fails. The exception
    // crosses the library's boundary into the host.
    if (Fault("initialize-throws")) throw std::runtime_error("the toolkit did not start");
    return kMetaOK;
  }
  MetaResult BeginMetadata() override {
    Log("BeginMetadata");
    return Fault("begin") ? kMetaErrDocumentCreate : kMetaOK;
  }
  MetaResult SetMetadata(MetadataId id, ValueKind, const void*, std::uint32_t) override {
    Log("SetMetadata");
    // Only the title fails, so the fault shows up only in a job that sets one.
    return Fault("set") && id == kMetaIdTitle ? kMetaErrWrongState : kMetaOK;
  }
  MetaResult AddCustomMetadata(const char16_t*, const char16_t*) override { return kMetaOK; }
  MetaResult CommitCustomMetadata() override {
    Log("CommitCustomMetadata");
    if (Fault("commit-throws")) throw std::bad_alloc();
    return kMetaOK;
  }
  MetaResult GetFileXMP(char16_t* buffer, std::uint32_t* size) override { return Packet(u"<file/>", buffer, size); }
  MetaResult GetVideoXMP(char16_t* buffer, std::uint32_t* size) override {
    if (Fault("getter-throws")) throw std::runtime_error("serialisation failed");
    return Packet(u"<video/>", buffer, size);
  }
  MetaResult GetAudioXMP(char16_t* buffer, std::uint32_t* size) override { return Packet(u"<audio/>", buffer, size); }
  MetaResult Terminate() override {
    Log("Terminate");
    return kMetaOK;
  }

 private:
  static MetaResult Packet(const std::u16string& text, char16_t* buffer, std::uint32_t* size) {
    if (size == nullptr) return kMetaErrNullPointer;
    *size = static_cast<std::uint32_t>(text.size() + 1);
    if (buffer != nullptr) text.copy(buffer, text.size()), buffer[text.size()] = 0;
    return kMetaOK;
  }

  // Starts at one, the reference of whoever called CreateXMPMetadata, so a single Release without
  // further AddRef destroys the object.
  std::uint32_t refs_ = 1;
};

}  // namespace

// C linkage keeps the name unmangled and the visibility keeps it exported, so the host can look it
// up by name.
extern "C" __attribute__((visibility("default"))) MetaResult CreateXMPMetadata(IKXMPMetadata** object) {
  if (object == nullptr) return kMetaErrNullPointer;
  if (Fault("create")) return kMetaErrUnexpected;
  *object = new FaultyMetadata;
  return kMetaOK;
}
