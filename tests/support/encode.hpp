// A begun encode: an object created, initialised and begun, terminated and
// released when it goes.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "component/xmp_metadata.hpp"
#include "mapping/namespaces.hpp"
#include "platform/xmp_toolkit.hpp"
#include "support/packets.hpp"
#include "support/toolkit_reads.hpp"

namespace Kelmaran::Testing {

/// An object created, initialised and begun; terminated and released at the end.
class Encode {
 public:
  Encode() {
    EXPECT_EQ(CreateXMPMetadata(&object_), kMetaOK);
    EXPECT_EQ(object_->Initialize(), kMetaOK);
    EXPECT_EQ(object_->BeginMetadata(), kMetaOK);
  }
  ~Encode() {
    object_->Terminate();
    object_->Release();
  }
  Encode(const Encode&) = delete;
  Encode& operator=(const Encode&) = delete;

  IKXMPMetadata* operator->() const { return object_; }
  IKXMPMetadata* get() const { return object_; }
  CXMPMetadata& impl() const { return *static_cast<CXMPMetadata*>(object_); }

  MetaResult Set(MetadataId id, ValueKind kind, const void* value, std::uint32_t count) const {
    return object_->SetMetadata(id, kind, value, count);
  }

  TXMPMeta* Document(Packet which) const {
    switch (which) {
      case Packet::File:
        return impl().fileDocument();
      case Packet::Video:
        return impl().videoDocument();
      case Packet::Audio:
        return impl().audioDocument();
    }
    return nullptr;
  }

  /// A property or path of one document, read from the document itself; nothing when absent.
  std::optional<std::string> Get(Packet which, Ns ns, const std::string& path) const {
    std::string value;
    if (!GetProperty(*Document(which), NamespaceUri(ns), path.c_str(), &value)) return std::nullopt;
    return value;
  }

  /// The document as the toolkit serialises it: two equal snapshots mean an unchanged document.
  std::string Snapshot(Packet which) const { return SerializeToString(*Document(which)); }

  /// Every leaf of the packet handed to a host, parsed back, as (path, value) in document order.
  std::vector<std::pair<std::string, std::string>> Leaves(Packet which) const {
    ParsedPacket packet(FetchPacket(object_, which));
    EXPECT_TRUE(packet.ok());
    return packet.Leaves();
  }

 private:
  IKXMPMetadata* object_ = nullptr;
};

}  // namespace Kelmaran::Testing
