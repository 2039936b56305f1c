// The component object behind IKXMPMetadata.
#pragma once

#include <cstdint>
#include <memory>

#include "component/custom_metadata.hpp"
#include "kxmpmeta/kxmpmeta.h"
#include "mapping/property_table.hpp"
#include "platform/critical_section.hpp"
#include "platform/xmp_toolkit.hpp"

namespace Kelmaran {

/// One encode's metadata: three documents, the custom-pair queue and the object's lock.
///
/// Every operation that changes the object, and AddRef and Release around
/// the count, holds the lock. QueryInterface and the three packet getters
/// take none: the getters only read, and a host does not run them beside an
/// operation that changes the same object.
class CXMPMetadata final : public IKXMPMetadata {
 public:
  CXMPMetadata();
  CXMPMetadata(const CXMPMetadata&) = delete;
  CXMPMetadata& operator=(const CXMPMetadata&) = delete;

  MetaResult QueryInterface(const KGUID& iid, void** object) override;
  std::uint32_t AddRef() override;
  std::uint32_t Release() override;

  MetaResult Initialize() override;
  MetaResult BeginMetadata() override;
  MetaResult SetMetadata(MetadataId id, ValueKind valueKind, const void* value, std::uint32_t count) override;
  MetaResult AddCustomMetadata(const char16_t* name, const char16_t* value) override;
  MetaResult CommitCustomMetadata() override;
  MetaResult GetFileXMP(char16_t* buffer, std::uint32_t* size) override;
  MetaResult GetVideoXMP(char16_t* buffer, std::uint32_t* size) override;
  MetaResult GetAudioXMP(char16_t* buffer, std::uint32_t* size) override;
  MetaResult Terminate() override;

  /// Read access for tests: the documents, any of which may be null.
  TXMPMeta* fileDocument() const { return fileDocument_.get(); }
  TXMPMeta* videoDocument() const { return videoDocument_.get(); }
  TXMPMeta* audioDocument() const { return audioDocument_.get(); }
  std::size_t queuedPairs() const { return queue_.size(); }

 private:
  // Only the last Release destroys the object.
  ~CXMPMetadata();

  std::int32_t refCount_ = 1;
  std::unique_ptr<TXMPMeta> fileDocument_;
  std::unique_ptr<TXMPMeta> videoDocument_;
  std::unique_ptr<TXMPMeta> audioDocument_;
  CustomMetadataQueue queue_;
  WriteScratch scratch_;  // working storage of SetMetadata and CommitCustomMetadata, used under the lock
  // Toolkit starts this object holds: one per Initialize, all given back by
  // Terminate, so one object's Terminate never ends the toolkit under another.
  std::uint32_t toolkitStarts_ = 0;
  // Re-entrant, as the host platform's critical sections are. Nothing here
  // takes it twice on one thread: QueryInterface calls AddRef without holding
  // it, and Release leaves it before the destructor takes it. It stays
  // re-entrant so that an operation which comes to call another locked one
  // (as QueryInterface calls AddRef) cannot deadlock its own thread.
  CriticalSection lock_;
};

}  // namespace Kelmaran
