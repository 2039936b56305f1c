// Every namespace the component writes in: registered from this table in
// its order, and named by the property rows through `Ns`, so registration
// and rows cannot drift apart.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace Kelmaran {

/// Scheme and host of the component's own namespace URIs; the paths after it are fixed.
inline constexpr char kNamespaceBase[] = "http://ns.kxmpmeta.org";

namespace detail {
template <std::size_t A, std::size_t B>
constexpr std::array<char, A + B - 1> Join(const char (&a)[A], const char (&b)[B]) {
  std::array<char, A + B - 1> out{};
  for (std::size_t i = 0; i + 1 < A; ++i) out[i] = a[i];
  for (std::size_t i = 0; i < B; ++i) out[A - 1 + i] = b[i];
  return out;
}
inline constexpr auto kUriKelmaran = Join(kNamespaceBase, "/1.0/kelmaran/");
inline constexpr auto kUriDyn = Join(kNamespaceBase, "/xap/1.0/dyn/");
inline constexpr auto kUriDynV = Join(kNamespaceBase, "/xap/1.0/dyn/v/");
inline constexpr auto kUriDynA = Join(kNamespaceBase, "/xap/1.0/dyn/a/");
inline constexpr auto kUriDuration = Join(kNamespaceBase, "/xap/1.0/sType/Duration#");
inline constexpr auto kUriTimeCode = Join(kNamespaceBase, "/xap/1.0/sType/TimeCode#");
inline constexpr auto kUriMarker = Join(kNamespaceBase, "/xap/1.0/sType/MarkerInfo#");
inline constexpr auto kUriCapture = Join(kNamespaceBase, "/xap/1.0/sType/CaptureTimecode#");
inline constexpr auto kUriXtra = Join(kNamespaceBase, "/xap/1.0/sType/XtraInfo#");
}  // namespace detail

/// The namespaces, in registration order.
enum class Ns : std::uint8_t {
  Kelmaran,
  DublinCore,
  Rights,
  Basic,
  MediaManagement,
  Dyn,
  DynVideo,
  DynAudio,
  Duration,
  TimeCode,
  Dimensions,
  Marker,
  Capture,
  Xtra,
};

/// One registered namespace.
struct NamespaceEntry {
  Ns id;
  const char* prefix;  ///< suggested prefix
  const char* uri;
};

inline constexpr std::array<NamespaceEntry, 14> kNamespaces = {{
    {Ns::Kelmaran, "kelmaran", detail::kUriKelmaran.data()},
    {Ns::DublinCore, "dc", "http://purl.org/dc/elements/1.1/"},
    {Ns::Rights, "xapRights", "http://ns.adobe.com/xap/1.0/rights/"},
    {Ns::Basic, "xap", "http://ns.adobe.com/xap/1.0/"},
    {Ns::MediaManagement, "xapMM", "http://ns.adobe.com/xap/1.0/mm/"},
    {Ns::Dyn, "xapDyn", detail::kUriDyn.data()},
    {Ns::DynVideo, "xapDynV", detail::kUriDynV.data()},
    {Ns::DynAudio, "xapDynA", detail::kUriDynA.data()},
    {Ns::Duration, "stDuration", detail::kUriDuration.data()},
    {Ns::TimeCode, "stTimeCode", detail::kUriTimeCode.data()},
    {Ns::Dimensions, "stDim", "http://ns.adobe.com/xap/1.0/sType/Dimensions#"},
    {Ns::Marker, "stMkr", detail::kUriMarker.data()},
    {Ns::Capture, "stCap", detail::kUriCapture.data()},
    {Ns::Xtra, "stXtr", detail::kUriXtra.data()},
}};

constexpr bool NamespacesFollowTheirIds() {
  for (std::size_t i = 0; i < kNamespaces.size(); ++i)
    if (static_cast<std::size_t>(kNamespaces[i].id) != i) return false;
  return true;
}
static_assert(NamespacesFollowTheirIds(), "kNamespaces must be in Ns order");

/// URI of a namespace of the table.
constexpr const char* NamespaceUri(Ns ns) { return kNamespaces[static_cast<std::size_t>(ns)].uri; }

/// The XMP Version structure namespace, which the toolkit knows without registration.
inline constexpr char kVersionNamespace[] = "http://ns.adobe.com/xap/1.0/sType/Version#";
/// The version stamp written into every document.
inline constexpr char kVersionProperty[] = "ZelVersion";
inline constexpr char kVersionValue[] = "2.0";

}  // namespace Kelmaran
