// A begun encode for the mapping tests, and the ways they read back what a
// call wrote: straight from a document, or from a packet parsed again.
#pragma once

#include <gtest/gtest.h>
#include <sys/mman.h>

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "component/xmp_metadata.hpp"
#include "mapping/namespaces.hpp"
#include "platform/xmp_toolkit.hpp"
#include "support/packets.hpp"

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
    if (!Document(which)->GetProperty(NamespaceUri(ns), path.c_str(), &value)) return std::nullopt;
    return value;
  }

  /// The document as the toolkit serialises it: two equal snapshots mean an unchanged document.
  std::string Snapshot(Packet which) const {
    std::string text;
    Document(which)->SerializeToBuffer(&text, kXMPOmitPacketWrapper, 0, "", "", 0);
    return text;
  }

  /// Every leaf of the packet handed to a host, parsed back, as (path, value) in document order.
  std::vector<std::pair<std::string, std::string>> Leaves(Packet which) const {
    ParsedPacket packet(FetchPacket(object_, which));
    EXPECT_TRUE(packet.ok());
    return packet.Leaves();
  }

 private:
  IKXMPMetadata* object_ = nullptr;
};

inline constexpr Packet kAllDocuments[] = {Packet::File, Packet::Video, Packet::Audio};

inline const char* Name(Packet which) {
  return which == Packet::File ? "file" : which == Packet::Video ? "video" : "audio";
}

/// "prefix:array[item]" with the toolkit's prefix of `ns`; items count from 1.
inline std::string ItemPath(Ns ns, const char* array, int item) {
  return NamespacePrefix(NamespaceUri(ns)) + ":" + array + "[" + std::to_string(item) + "]";
}

/// "prefix:array[item]/prefix:field".
inline std::string FieldPath(Ns ns, const char* array, int item, const char* field) {
  return ItemPath(ns, array, item) + "/" + NamespacePrefix(NamespaceUri(ns)) + ":" + field;
}

/// The fields of one array item as (name, value), in document order, taken from a packet's leaves.
inline std::vector<std::pair<std::string, std::string>> FieldsOf(
    const std::vector<std::pair<std::string, std::string>>& leaves, Ns ns, const char* array, int item) {
  const std::string itemPrefix = ItemPath(ns, array, item) + "/" + NamespacePrefix(NamespaceUri(ns)) + ":";
  std::vector<std::pair<std::string, std::string>> fields;
  for (const auto& [path, value] : leaves)
    if (path.compare(0, itemPrefix.size(), itemPrefix) == 0) fields.emplace_back(path.substr(itemPrefix.size()), value);
  return fields;
}

/// A non-null value pointer whose memory cannot be read: a call given it proves that it read nothing.
inline const void* UnreadableValue() {
  static void* const page = mmap(nullptr, 4096, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  EXPECT_NE(page, MAP_FAILED);
  return page;
}

}  // namespace Kelmaran::Testing
