#include "component/xmp_metadata.hpp"

#include <cstring>

#include "mapping/namespaces.hpp"
#include "mapping/setter.hpp"
#include "platform/host_utils.hpp"

namespace Kelmaran {

namespace {

MetaResult GetPacket(const TXMPMeta* document, char16_t* buffer, std::uint32_t* size) {
  if (size == nullptr) return kMetaErrNullPointer;
  if (document == nullptr) {
    *size = 0;
    return kMetaErrWrongState;
  }
  SerializedPacket packet;
  document->SerializeToBuffer(&packet, kXMPOmitPacketWrapper, 0, "", "", 0);
  const std::string_view text = packet.text();
  *size = static_cast<std::uint32_t>(text.size() + 1);
  // UTF-8 never needs more UTF-16 units than it has bytes, so the text and
  // its terminator fit the announced size. Decoding from the toolkit's own
  // storage straight into the host's buffer spares two copies of a packet
  // that can be megabytes long.
  if (buffer != nullptr) {
    const std::size_t length = std::strlen(text.data());
    buffer[StringUtils::DecodeUTF8(text.data(), length, buffer)] = 0;
  }
  return kMetaOK;
}

}  // namespace

CXMPMetadata::CXMPMetadata() {
  ScopedLock guard(lock_);
  fileDocument_.reset();
  videoDocument_.reset();
  audioDocument_.reset();
  queue_.clear();
  refCount_ = 1;
}

CXMPMetadata::~CXMPMetadata() {
  ScopedLock guard(lock_);
  queue_.clear();
  // A host that skipped Terminate still gets its documents back.
  fileDocument_.reset();
  videoDocument_.reset();
  audioDocument_.reset();
}

MetaResult CXMPMetadata::QueryInterface(const KGUID& iid, void** object) {
  if (object == nullptr) return kMetaErrNullPointer;
  if (iid == IID_IKXMPMetadata || iid == IID_IKUnknown) {
    *object = static_cast<IKXMPMetadata*>(this);
    AddRef();
    return kMetaOK;
  }
  *object = nullptr;
  return kMetaErrNoInterface;
}

std::uint32_t CXMPMetadata::AddRef() {
  ScopedLock guard(lock_);
  return static_cast<std::uint32_t>(++refCount_);
}

std::uint32_t CXMPMetadata::Release() {
  std::int32_t count;
  {
    ScopedLock guard(lock_);
    count = --refCount_;
  }
  if (count == 0) delete this;
  return static_cast<std::uint32_t>(count);
}

MetaResult CXMPMetadata::Initialize() {
  ScopedLock guard(lock_);
  InitializeToolkit(0, 0);
  ++toolkitStarts_;
  std::string registeredPrefix;
  for (const NamespaceEntry& entry : kNamespaces) RegisterNamespace(entry.uri, entry.prefix, &registeredPrefix);
  return kMetaOK;
}

MetaResult CXMPMetadata::BeginMetadata() {
  ScopedLock guard(lock_);
  MetaResult result = kMetaOK;
  // Three temporary names, one for each packet, are asked for and dropped:
  // nothing is written to a file, but asking makes an encode on a host
  // without a usable temporary folder fail here, with kMetaErrTempPath and
  // before any document is touched, which is the answer hosts look for.
  UTF16String prefixes[] = {StringUtils::KAsciiToUTF16("xap"), StringUtils::KAsciiToUTF16("xav"),
                            StringUtils::KAsciiToUTF16("xaa")};
  try {
    const UTF16String folder = PathUtilities::ZelGetTempFolder();
    for (UTF16String& prefix : prefixes) PathUtilities::ZelGetTempFileName(folder, prefix);
  } catch (...) {
    return kMetaErrTempPath;
  }
  try {
    // Each slot takes its document as soon as it exists; a document that is
    // replaced is released at once.
    fileDocument_ = std::make_unique<TXMPMeta>();
    videoDocument_ = std::make_unique<TXMPMeta>();
    audioDocument_ = std::make_unique<TXMPMeta>();
    for (TXMPMeta* document : {fileDocument_.get(), videoDocument_.get(), audioDocument_.get()})
      document->SetProperty(kVersionNamespace, kVersionProperty, kVersionValue, 0);
  } catch (...) {
    result = kMetaErrDocumentCreate;
  }
  return result;
}

MetaResult CXMPMetadata::SetMetadata(MetadataId id, ValueKind valueKind, const void* value, std::uint32_t count) {
  ScopedLock guard(lock_);
  return SetMetadataItem({fileDocument_.get(), videoDocument_.get(), audioDocument_.get()}, id, valueKind, value, count,
                         scratch_);
}

MetaResult CXMPMetadata::AddCustomMetadata(const char16_t* name, const char16_t* value) {
  ScopedLock guard(lock_);
  if (name == nullptr || value == nullptr) return kMetaErrNullPointer;
  queue_.Add(name, value);
  return kMetaOK;
}

MetaResult CXMPMetadata::CommitCustomMetadata() {
  ScopedLock guard(lock_);
  // Without the file document nothing is written and nothing is lost: the
  // pairs wait for a commit that has a document to go to.
  if (fileDocument_ == nullptr) return kMetaErrWrongState;
  // A failing write lets its exception through with the queue intact.
  WriteCustomPairs(*fileDocument_, queue_, scratch_);
  scratch_.Trim();
  queue_.clear();
  return kMetaOK;
}

MetaResult CXMPMetadata::GetFileXMP(char16_t* buffer, std::uint32_t* size) {
  return GetPacket(fileDocument_.get(), buffer, size);
}

MetaResult CXMPMetadata::GetVideoXMP(char16_t* buffer, std::uint32_t* size) {
  return GetPacket(videoDocument_.get(), buffer, size);
}

MetaResult CXMPMetadata::GetAudioXMP(char16_t* buffer, std::uint32_t* size) {
  return GetPacket(audioDocument_.get(), buffer, size);
}

MetaResult CXMPMetadata::Terminate() {
  ScopedLock guard(lock_);
  queue_.clear();
  fileDocument_.reset();
  videoDocument_.reset();
  audioDocument_.reset();
  for (; toolkitStarts_ > 0; --toolkitStarts_) TerminateToolkit();
  return kMetaOK;
}

}  // namespace Kelmaran
