// The toolkit adapter's operations by namespace URI, and the reads the tests
// check documents with. The component looks a namespace up once per list and
// never reads a document back, so these live here and not in the library.
#pragma once

#include <cstdint>
#include <string>

#include "platform/xmp_toolkit.hpp"

namespace Kelmaran {

/// The prefix the toolkit uses for `uri`; throws XMP_Error when the namespace is not registered.
std::string NamespacePrefix(const char* uri);

/// Reads a simple property or path (the value is the toolkit's UTF-8); false when absent.
bool GetProperty(const TXMPMeta& document, const char* ns, const char* name, std::string* value);

/// The whole document serialised as UTF-8 RDF/XML with the packet getters' settings.
std::string SerializeToString(const TXMPMeta& document);

/// SetStructField with both namespaces given by URI.
void SetStructField(TXMPMeta& document, const char* ns, const char* structPath, const char* fieldNs,
                    const char* fieldName, const char* value, std::uint32_t options);

/// ComposeArrayItemPath with the namespace given by URI.
void ComposeArrayItemPath(const char* ns, const char* arrayName, std::int32_t index, std::string* path);

/// ComposeStructFieldPath with both namespaces given by URI.
void ComposeStructFieldPath(const char* ns, const char* structPath, const char* fieldNs, const char* fieldName,
                            std::string* path);

}  // namespace Kelmaran
