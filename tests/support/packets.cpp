/*
 * Fetches a packet through the object's public getters, converts it to UTF-8 and parses it again
 * with exempi. FetchPacket gives the text that a ParsedPacket is built from, and Get and Leaves
 * then read the parsed document. A ParsedPacket starts the toolkit before parsing and ends that
 * start after freeing its document. When parsing failed both reads come back empty, so ok() is
 * what tells a bad packet from one without properties.
 */
#include "support/packets.hpp"

#include <exempi/xmp.h>
#include <gtest/gtest.h>

#include "platform/xmp_toolkit.hpp"
#include "support/host_text.hpp"

namespace Kelmaran::Testing {

std::u16string FetchPacket16(IKXMPMetadata* object, Packet which) {
  using Getter = MetaResult (IKXMPMetadata::*)(char16_t*, std::uint32_t*);
  const Getter getter = which == Packet::File    ? &IKXMPMetadata::GetFileXMP
                        : which == Packet::Video ? &IKXMPMetadata::GetVideoXMP
                                                 : &IKXMPMetadata::GetAudioXMP;
  std::uint32_t size = 0;
  EXPECT_EQ((object->*getter)(nullptr, &size), kMetaOK);
  if (size == 0) return {};
  // The fill is non-zero so that a missing terminator shows; zeros already in the buffer would
  // pass for one.
  std::u16string buffer(size, u'\xAAAA');
  // Starts at 0 so that the comparison below proves the copy call reports the size itself.
  std::uint32_t again = 0;
  EXPECT_EQ((object->*getter)(buffer.data(), &again), kMetaOK);
  EXPECT_EQ(again, size);
  const auto end = buffer.find(u'\0');
  EXPECT_NE(end, std::u16string::npos) << "the copy has no terminator";
  return buffer.substr(0, end);
}

std::string ToUtf8(const std::u16string& text) {
  std::string out;
  StringUtils::KUTF16ToUTF8(text, out);
  return out;
}

std::string FetchPacket(IKXMPMetadata* object, Packet which) { return ToUtf8(FetchPacket16(object, which)); }

ParsedPacket::ParsedPacket(const std::string& utf8) : started_(InitializeToolkit(0, 0)), document_(nullptr) {
  document_ = xmp_new(utf8.data(), utf8.size());
}

ParsedPacket::~ParsedPacket() {
  // The document is freed while the toolkit is still started.
  if (document_ != nullptr) xmp_free(static_cast<XmpPtr>(document_));
  TerminateToolkit();
}

std::optional<std::string> ParsedPacket::Get(const char* ns, const std::string& path) const {
  if (document_ == nullptr) return std::nullopt;
  XmpStringPtr value = xmp_string_new();
  uint32_t options = 0;
  std::optional<std::string> out;
  if (xmp_get_property(static_cast<XmpPtr>(document_), ns, path.c_str(), value, &options))
    out = std::string(xmp_string_cstr(value), xmp_string_len(value));
  xmp_string_free(value);
  return out;
}

std::vector<std::pair<std::string, std::string>> ParsedPacket::Leaves() const {
  std::vector<std::pair<std::string, std::string>> leaves;
  if (document_ == nullptr) return leaves;
  XmpIteratorPtr it = xmp_iterator_new(static_cast<XmpPtr>(document_), nullptr, nullptr, XMP_ITER_JUSTLEAFNODES);
  XmpStringPtr schema = xmp_string_new();
  XmpStringPtr path = xmp_string_new();
  XmpStringPtr value = xmp_string_new();
  uint32_t options = 0;
  while (xmp_iterator_next(it, schema, path, value, &options)) {
    // Qualifiers, such as a language tag, also come up as leaves and would be counted as
    // properties.
    if (options & XMP_PROP_IS_QUALIFIER) continue;
    leaves.emplace_back(xmp_string_cstr(path), xmp_string_cstr(value));
  }
  xmp_string_free(value);
  xmp_string_free(path);
  xmp_string_free(schema);
  xmp_iterator_free(it);
  return leaves;
}

}  // namespace Kelmaran::Testing
