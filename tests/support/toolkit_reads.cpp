/*
 * Lets tests work with namespaces by URI and read documents directly. The path and field helpers
 * resolve a URI and hand over to TXMPMeta, while GetProperty asks exempi through the document's
 * handle.
 */
#include "support/toolkit_reads.hpp"

#include <exempi/xmp.h>

#include <memory>

namespace Kelmaran {

// Only the prefix of a field's namespace goes into a path; the structure's
// namespace is passed by URI alone.

std::string NamespacePrefix(const char* uri) { return ResolveNamespace(uri).prefix; }

bool GetProperty(const TXMPMeta& document, const char* ns, const char* name, std::string* value) {
  // Owned by a smart pointer so that the early return for an absent property frees it too.
  const std::unique_ptr<_XmpString, decltype(&xmp_string_free)> text(xmp_string_new(), xmp_string_free);
  std::uint32_t options = 0;
  if (!xmp_get_property(static_cast<XmpPtr>(document.Handle()), ns, name, text.get(), &options)) return false;
  // A null value asks just whether the property exists; on a false return the caller's string is
  // left as it was.
  if (value != nullptr) value->assign(xmp_string_cstr(text.get()), xmp_string_len(text.get()));
  return true;
}

std::string SerializeToString(const TXMPMeta& document) {
  SerializedPacket packet;
  // Without the packet wrapper and padding the text is the RDF/XML alone.
  document.SerializeToBuffer(&packet, kXMPOmitPacketWrapper, 0, "", "", 0);
  return std::string(packet.text());
}

void SetStructField(TXMPMeta& document, const char* ns, const char* structPath, const char* fieldNs,
                    const char* fieldName, const char* value, std::uint32_t options) {
  document.SetStructField(XMPNamespace{ns, {}}, structPath, ResolveNamespace(fieldNs), fieldName, value, options);
}

void ComposeArrayItemPath(const char* ns, const char* arrayName, std::int32_t index, std::string* path) {
  // An unregistered URI throws while the arguments are evaluated, before the path can be written.
  TXMPMeta::ComposeArrayItemPath(ResolveNamespace(ns), arrayName, index, path);
}

void ComposeStructFieldPath(const char* ns, const char* structPath, const char* fieldNs, const char* fieldName,
                            std::string* path) {
  TXMPMeta::ComposeStructFieldPath(XMPNamespace{ns, {}}, structPath, ResolveNamespace(fieldNs), fieldName, path);
}

}  // namespace Kelmaran
