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
#include "support/encode.hpp"
#include "support/packets.hpp"

namespace Kelmaran::Testing {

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
