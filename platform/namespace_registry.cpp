// Namespace registration and the prefixes that paths are written with.
#include <exempi/xmp.h>
#include <exempi/xmperrors.h>

#include <array>
#include <atomic>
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
// Entries are written under the state mutex and read without any lock, so
// encodes on many threads do not wait for each other here: an entry is
// complete before the count that publishes it grows, and is not written
// again while the toolkit runs. Readers hold the toolkit (a start or a
// document), so none overlaps the forgetting at its end.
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
  std::array<KnownNamespace, 32> known;  // the component uses 15 namespaces; further ones are asked for each time
  std::atomic<std::size_t> count{0};
};

// GCC initialises it at compile time; clang 14 cannot evaluate libstdc++'s
// std::string constructor there (so no constinit) and initialises it when
// the library is loaded, still before any caller.
Registry registry;

/// What is known of `uri`, or null. Needs no lock; the caller holds the toolkit.
const KnownNamespace* Find(const char* uri) {
  const std::size_t count = registry.count.load(std::memory_order_acquire);
  // The component passes the same literals every time: their addresses
  // answer before any text is compared.
  for (std::size_t i = 0; i < count; ++i)
    if (registry.known[i].passedAt == uri) return &registry.known[i];
  for (std::size_t i = 0; i < count; ++i)
    if (std::strcmp(registry.known[i].uri.c_str(), uri) == 0) return &registry.known[i];
  return nullptr;
}

/// Caller holds the state mutex. Remembers the registry's answer for `uri`
/// (`suggested` null for a look-up); an answer not remembered is only asked
/// for again next time. Never throws.
void Remember(const char* uri, std::string_view answer, const char* suggested, bool flag) {
  const std::size_t count = registry.count.load(std::memory_order_relaxed);
  if (!Running() || count == registry.known.size() || Find(uri) != nullptr) return;
  std::string_view prefix = answer;
  if (!prefix.empty() && prefix.back() == ':') prefix.remove_suffix(1);
  KnownNamespace& known = registry.known[count];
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
  registry.count.store(count + 1, std::memory_order_release);
}

}  // namespace

void ForgetPrefixes() noexcept { registry.count.store(0, std::memory_order_release); }

std::string_view PrefixOf(const char* uri, std::string& scratch) {
  if (const KnownNamespace* known = Find(uri)) return known->prefix;
  std::lock_guard<std::mutex> lock(StateMutex());
  ToolkitString prefix;
  if (!xmp_namespace_prefix(uri, prefix.get())) {
    if (xmp_get_error() != 0) ThrowToolkitError();
    throw XMP_Error(XMPErr_BadSchema, "namespace not registered");
  }
  Remember(uri, prefix.view(), nullptr, false);
  scratch.assign(prefix.view());
  // exempi hands prefixes back with their colon.
  if (!scratch.empty() && scratch.back() == ':') scratch.pop_back();
  return scratch;
}

}  // namespace Toolkit

bool RegisterNamespace(const char* uri, const char* suggestedPrefix, std::string* registeredPrefix) {
  using namespace Toolkit;
  CheckFault("RegisterNamespace");
  // The caller holds a start, so a registration made since the toolkit last
  // started is still in its registry and answered without asking it.
  if (const KnownNamespace* known = Find(uri);
      known != nullptr && known->registered && known->suggested == suggestedPrefix) {
    if (registeredPrefix != nullptr) registeredPrefix->assign(known->answer);
    return known->flag;
  }
  ToolkitString prefix;
  std::lock_guard<std::mutex> lock(StateMutex());
  if (!Running()) return false;
  // exempi answers false, without an error, when the URI already has another
  // prefix ("xap" stays "xmp"): the namespace is registered all the same.
  const bool ok = xmp_register_namespace(uri, suggestedPrefix, prefix.get());
  if (!ok && xmp_get_error() != 0) ThrowToolkitError();
  // It gives the prefix in use either way; it is asked for only if not.
  if (!ok && prefix.view().empty() && !xmp_namespace_prefix(uri, prefix.get())) ThrowToolkitError();
  Remember(uri, prefix.view(), suggestedPrefix, ok);
  prefix.CopyTo(registeredPrefix);
  return ok;
}

XMPNamespace ResolveNamespace(const char* uri) {
  std::string scratch;
  return {uri, std::string(Toolkit::PrefixOf(uri, scratch))};
}

}  // namespace Kelmaran
