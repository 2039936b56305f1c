// Namespace registration and the prefixes that paths are written with.
#include <exempi/xmp.h>
#include <exempi/xmperrors.h>

#include <array>
#include <cstring>
#include <mutex>
#include <new>
#include <string>
#include <string_view>

#include "platform/toolkit_internal.hpp"

namespace Kelmaran {

namespace Toolkit {

namespace {

// What the toolkit's registry answered since it last started, so that it is
// asked once: a list looks its namespace's prefix up once for its paths and
// once for its count, and every Initialize registers the same fourteen
// namespaces again. A URI keeps its prefix from registration until the
// toolkit ends (exempi cannot unregister one), so the answers are forgotten
// when it ends, and a repeated registration is answered as the registry
// would answer it: with the same prefix and the same flag.
//
// A mutex guards the entries; measured with encodes on up to fifteen
// threads, it costs nothing beside reading them without a lock. An entry is
// not changed once made until the toolkit ends, and everyone who looks one
// up holds the toolkit (a start or a document), so a prefix handed out stays
// valid while its caller holds the toolkit.
struct KnownNamespace {
  const char* passedAt = nullptr;  // where the URI was passed when this entry was made, compared first
  std::string uri;
  std::string prefix;       // without the colon
  std::string answer;       // the prefix as the registry gave it, with its colon
  std::string suggested;    // the suggested prefix of the registration; empty when only looked up
  bool registered = false;  // made by a registration, whose flag follows
  bool flag = false;
};

struct Registry {
  std::mutex mutex;
  std::array<KnownNamespace, 32> known;  // the component uses 15 namespaces; further ones are asked for each time
  std::size_t count = 0;
};

// GCC initialises it at compile time; clang 14 cannot evaluate libstdc++'s
// std::string constructor there (so no constinit) and initialises it when
// the library is loaded, still before any caller.
Registry registry;

/// Caller holds the registry's mutex. What is known of `uri`, or null.
const KnownNamespace* Find(const char* uri) {
  // The component passes the same literals every time: their addresses
  // answer before any text is compared.
  for (std::size_t i = 0; i < registry.count; ++i)
    if (registry.known[i].passedAt == uri) return &registry.known[i];
  for (std::size_t i = 0; i < registry.count; ++i)
    if (std::strcmp(registry.known[i].uri.c_str(), uri) == 0) return &registry.known[i];
  return nullptr;
}

/// Caller holds the registry's mutex. Remembers the registry's answer for
/// `uri` (`suggested` null for a look-up); an answer not remembered is only
/// asked for again next time. Never throws.
void Remember(const char* uri, std::string_view answer, const char* suggested, bool flag) {
  if (registry.count == registry.known.size() || Find(uri) != nullptr) return;
  std::string_view prefix = answer;
  if (!prefix.empty() && prefix.back() == ':') prefix.remove_suffix(1);
  KnownNamespace& known = registry.known[registry.count];
  try {
    known.uri.assign(uri);
    known.prefix.assign(prefix);
    known.answer.assign(answer);
    known.suggested.assign(suggested != nullptr ? suggested : "");
  } catch (const std::bad_alloc&) {
    return;
  }
  known.passedAt = uri;
  known.registered = suggested != nullptr;
  known.flag = flag;
  ++registry.count;
}

}  // namespace

void ForgetPrefixes() noexcept {
  std::lock_guard<std::mutex> lock(registry.mutex);
  registry.count = 0;
}

std::string_view PrefixOf(const char* uri, std::string& scratch) {
  {
    std::lock_guard<std::mutex> lock(registry.mutex);
    if (const KnownNamespace* known = Find(uri)) return known->prefix;
  }
  ToolkitString prefix;
  if (!xmp_namespace_prefix(uri, prefix.get())) {
    if (xmp_get_error() != 0) ThrowToolkitError();
    throw XMP_Error(XMPErr_BadSchema, "namespace not registered");
  }
  {
    std::lock_guard<std::mutex> lock(registry.mutex);
    Remember(uri, prefix.view(), nullptr, false);
  }
  scratch.assign(prefix.view());
  // exempi hands prefixes back with their colon.
  if (!scratch.empty() && scratch.back() == ':') scratch.pop_back();
  return scratch;
}

}  // namespace Toolkit

bool RegisterNamespace(const char* uri, const char* suggestedPrefix, std::string* registeredPrefix) {
  using namespace Toolkit;
  CheckFault("RegisterNamespace");
  if (!Held()) return false;
  {
    // The caller holds a start, so a registration made since the toolkit
    // last started is still in its registry and answered without asking it.
    std::lock_guard<std::mutex> lock(registry.mutex);
    const KnownNamespace* known = Find(uri);
    if (known != nullptr && known->registered && known->suggested == suggestedPrefix) {
      if (registeredPrefix != nullptr) registeredPrefix->assign(known->answer);
      return known->flag;
    }
  }
  ToolkitString prefix;
  // exempi answers false, without an error, when the URI already has another
  // prefix ("xap" stays "xmp"): the namespace is registered all the same.
  const bool ok = xmp_register_namespace(uri, suggestedPrefix, prefix.get());
  if (!ok && xmp_get_error() != 0) ThrowToolkitError();
  // It gives the prefix in use either way; it is asked for only if not.
  if (!ok && prefix.view().empty() && !xmp_namespace_prefix(uri, prefix.get())) ThrowToolkitError();
  {
    std::lock_guard<std::mutex> lock(registry.mutex);
    Remember(uri, prefix.view(), suggestedPrefix, ok);
  }
  prefix.CopyTo(registeredPrefix);
  return ok;
}

XMPNamespace ResolveNamespace(const char* uri) {
  std::string scratch;
  return {uri, std::string(Toolkit::PrefixOf(uri, scratch))};
}

}  // namespace Kelmaran
