// Every namespace the component writes in, expanded from the public rows of
// kxmpmeta/namespaces.def: registered from this table in its order, and named
// by the property rows through `Ns`, so registration and rows cannot drift
// apart.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace Kelmaran {

/// Scheme and host of the component's own namespace URIs; the paths after it are fixed.
inline constexpr char kNamespaceBase[] = "http://ns.kxmpmeta.org";

/// The namespaces, in registration order (kxmpmeta/namespaces.def).
enum class Ns : std::uint8_t {
#define KXMPMETA_NAMESPACE(Name, Prefix, Uri) Name,
#include "kxmpmeta/namespaces.def"
};

/// One registered namespace.
struct NamespaceEntry {
  Ns id;
  const char* prefix;  ///< suggested prefix
  const char* uri;
};

inline constexpr auto kNamespaces = std::to_array<NamespaceEntry>({
#define KXMPMETA_NAMESPACE(Name, Prefix, Uri) {Ns::Name, Prefix, Uri},
#include "kxmpmeta/namespaces.def"
});

/// URI of a namespace of the table.
constexpr const char* NamespaceUri(Ns ns) { return kNamespaces[static_cast<std::size_t>(ns)].uri; }

/// The version stamp written into every document: its namespace (which the toolkit knows without
/// registration), property and value.
#define KXMPMETA_VERSION_STAMP(Uri, Property, Value)   \
  inline constexpr char kVersionNamespace[] = Uri;     \
  inline constexpr char kVersionProperty[] = Property; \
  inline constexpr char kVersionValue[] = Value;
#include "kxmpmeta/namespaces.def"

}  // namespace Kelmaran
