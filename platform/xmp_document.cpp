// One XMP document: its setters, the item count and the serialisation.
#include <exempi/xmp.h>

#include <charconv>
#include <string>
#include <string_view>

#include "platform/toolkit_internal.hpp"

namespace Kelmaran {

using Toolkit::CheckFault;
using Toolkit::Doc;
using Toolkit::Require;

TXMPMeta::TXMPMeta() : document_(nullptr) {
  CheckFault("CreateDocument");
  document_ = Toolkit::AcquireDocument();
}

TXMPMeta::~TXMPMeta() { Toolkit::ReleaseDocument(document_); }

void TXMPMeta::SetProperty(const char* ns, const char* name, const char* value, std::uint32_t options) {
  CheckFault("SetProperty");
  Require(xmp_set_property(Doc(document_), ns, name, value, options));
}

void TXMPMeta::SetPropertyInteger(const char* ns, const char* name, std::int32_t value, std::uint32_t options) {
  CheckFault("SetPropertyInteger");
  Require(xmp_set_property_int32(Doc(document_), ns, name, value, options));
}

void TXMPMeta::SetStructField(const XMPNamespace& ns, std::string_view structPath, const XMPNamespace& fieldNs,
                              std::string_view fieldName, const char* value, std::uint32_t options) {
  CheckFault("SetStructField");
  const char* path = Toolkit::FieldPathIn(path_, structPath, fieldNs.prefix, fieldName);
  Require(xmp_set_property(Doc(document_), ns.uri, path, value, options));
}

void TXMPMeta::AppendArrayItem(const char* ns, const char* arrayName, std::uint32_t arrayOptions, const char* value,
                               std::uint32_t itemOptions) {
  CheckFault("AppendArrayItem");
  Require(xmp_append_array_item(Doc(document_), ns, arrayName, arrayOptions, value, itemOptions));
}

std::int32_t TXMPMeta::CountArrayItems(const char* ns, const char* arrayName) {
  CheckFault("CountArrayItems");
  // The C interface has no item count and its iterator walks the array, so
  // the count is searched for by the existence of items, which exist from 1
  // up to the count: galloping up from the count this document last reported
  // for the array, then halving. A list that grew by one since costs two
  // questions. Index 0 is never asked for: the toolkit reports it as an error.
  std::string scratch;
  const std::string_view prefix = Toolkit::PrefixOf(ns, scratch);
  path_.assign(prefix).append(1, ':').append(arrayName).append(1, '[');
  const std::size_t base = path_.size();
  const auto has = [&](std::int32_t k) {
    char digits[16];
    char* const end = std::to_chars(digits, digits + sizeof digits, k).ptr;
    path_.resize(base);
    path_.append(digits, static_cast<std::size_t>(end - digits)).append(1, ']');
    const bool present = xmp_has_property(Doc(document_), ns, path_.c_str());
    if (!present && xmp_get_error() != 0) Toolkit::ThrowToolkitError();
    return present;
  };

  CountHint* hint = nullptr;
  for (CountHint& h : hints_)
    if (h.array == arrayName) hint = &h;

  std::int32_t present = 0;  // items 1..present exist
  std::int32_t absent = -1;  // item `absent` does not (unknown while -1)
  if (hint != nullptr && hint->count > 0) {
    if (has(hint->count + 1))
      present = hint->count + 1;
    else if (absent = hint->count + 1; has(hint->count))
      present = hint->count;
    else
      absent = hint->count;
  }
  if (absent < 0) {
    std::int32_t step = 1;
    while (has(present + step)) {
      present += step;
      step *= 2;
    }
    absent = present + step;
  }
  while (absent - present > 1) {
    const std::int32_t mid = present + (absent - present) / 2;
    (has(mid) ? present : absent) = mid;
  }

  if (hint != nullptr)
    hint->count = present;
  else
    hints_.push_back({arrayName, present});
  return present;
}

void TXMPMeta::SerializeToBuffer(SerializedPacket* packet, std::uint32_t options, std::uint32_t padding,
                                 const char* newline, const char* indent, std::int32_t baseIndent) const {
  CheckFault("SerializeToBuffer");
  Require(xmp_serialize_and_format(Doc(document_), static_cast<XmpStringPtr>(packet->string_), options, padding,
                                   newline, indent, baseIndent));
}

SerializedPacket::SerializedPacket() : string_(xmp_string_new()) {
  if (string_ == nullptr) throw std::bad_alloc();
}

SerializedPacket::~SerializedPacket() { xmp_string_free(static_cast<XmpStringPtr>(string_)); }

std::string_view SerializedPacket::text() const {
  const auto string = static_cast<XmpStringPtr>(string_);
  return {xmp_string_cstr(string), xmp_string_len(string)};
}

}  // namespace Kelmaran
