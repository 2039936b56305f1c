// Reads packets back through the toolkit, so tests check content, not text.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "kxmpmeta/kxmpmeta.h"

namespace Kelmaran::Testing {

/// Which of the three packets.
enum class Packet { File, Video, Audio };

/// Runs the size call and the copy call of one getter; fails the test on a bad result.
std::u16string FetchPacket16(IKXMPMetadata* object, Packet which);
/// The packet as UTF-8.
std::string FetchPacket(IKXMPMetadata* object, Packet which);
/// UTF-16 to UTF-8 for test texts.
std::string ToUtf8(const std::u16string& text);

/// A packet parsed by the toolkit.
class ParsedPacket {
 public:
  explicit ParsedPacket(const std::string& utf8);
  ~ParsedPacket();
  ParsedPacket(const ParsedPacket&) = delete;
  ParsedPacket& operator=(const ParsedPacket&) = delete;

  bool ok() const { return document_ != nullptr; }
  /// The value of a property or path, or nothing when absent.
  std::optional<std::string> Get(const char* ns, const std::string& path) const;
  /// Every leaf property as (namespace, path, value), in document order.
  std::vector<std::pair<std::string, std::string>> Leaves() const;
  /// Number of leaf properties.
  std::size_t LeafCount() const { return Leaves().size(); }

 private:
  bool started_;  // the toolkit start this packet holds while it is parsed
  void* document_;
};

}  // namespace Kelmaran::Testing
