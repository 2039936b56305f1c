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

// Paths name their namespaces by prefix, and a list of n entries composes
// some 6n paths, so the prefixes are remembered instead of asked of the
// toolkit each time. A URI keeps its prefix from registration until the
// toolkit ends (exempi cannot unregister one), so the remembered prefixes are
// forgotten when it ends. They are written under the state mutex and read
// without it: an entry is complete before the count that publishes it grows,
// and is not written again while the toolkit runs. Paths are only composed
// while a document holds the toolkit, so no reader overlaps the forgetting.
struct KnownPrefix {
  std::string uri;
  std::string prefix;                            // without the colon
  std::atomic<const char*> lastSeenAt{nullptr};  // where the URI was last passed, tried before comparing texts
};

struct Prefixes {
  std::array<KnownPrefix, 32> known;  // the component uses 15 namespaces; further ones are asked for each time
  std::atomic<std::size_t> count{0};
  std::atomic<std::size_t> lastFound{0};  // index of the prefix found last
};

// GCC initialises it at compile time; clang 14 cannot evaluate libstdc++'s
// std::string constructor there (so no constinit) and initialises it when
// the library is loaded, still before any caller.
Prefixes prefixes;

/// The remembered prefix of `uri`, or null. Needs no lock.
const KnownPrefix* FindPrefix(const char* uri) {
  const std::size_t count = prefixes.count.load(std::memory_order_acquire);
  const auto seenHere = [&](std::size_t i) {
    const KnownPrefix& known = prefixes.known[i];
    return known.lastSeenAt.load(std::memory_order_relaxed) == uri && std::strcmp(known.uri.c_str(), uri) == 0;
  };
  // A list asks for the same namespace again and again: the last answer first.
  const std::size_t last = prefixes.lastFound.load(std::memory_order_relaxed);
  if (last < count && seenHere(last)) return &prefixes.known[last];
  for (std::size_t i = 0; i < count; ++i)
    if (seenHere(i)) {
      prefixes.lastFound.store(i, std::memory_order_relaxed);
      return &prefixes.known[i];
    }
  for (std::size_t i = 0; i < count; ++i) {
    KnownPrefix& known = prefixes.known[i];
    if (std::strcmp(known.uri.c_str(), uri) == 0) {
      known.lastSeenAt.store(uri, std::memory_order_relaxed);
      prefixes.lastFound.store(i, std::memory_order_relaxed);
      return &known;
    }
  }
  return nullptr;
}

// Caller holds the state mutex. `prefix` is as exempi gives it, with its colon. Never throws.
void RememberPrefix(const char* uri, std::string_view prefix) {
  const std::size_t count = prefixes.count.load(std::memory_order_relaxed);
  if (!Running() || count == prefixes.known.size() || FindPrefix(uri) != nullptr) return;
  if (!prefix.empty() && prefix.back() == ':') prefix.remove_suffix(1);
  KnownPrefix& known = prefixes.known[count];
  try {
    known.uri.assign(uri);
    known.prefix.assign(prefix);
  } catch (const std::bad_alloc&) {
    return;  // only an answer not remembered: it is asked for again next time
  }
  known.lastSeenAt.store(uri, std::memory_order_relaxed);
  prefixes.count.store(count + 1, std::memory_order_release);
}

}  // namespace

void ForgetPrefixes() noexcept { prefixes.count.store(0, std::memory_order_release); }

std::string_view PrefixOf(const char* uri, std::string& scratch) {
  if (const KnownPrefix* known = FindPrefix(uri)) return known->prefix;
  std::lock_guard<std::mutex> lock(StateMutex());
  ToolkitString prefix;
  if (!xmp_namespace_prefix(uri, prefix.get())) {
    if (xmp_get_error() != 0) ThrowToolkitError();
    throw XMP_Error(XMPErr_BadSchema, "namespace not registered");
  }
  RememberPrefix(uri, prefix.view());
  scratch.assign(prefix.view());
  // exempi hands prefixes back with their colon.
  if (!scratch.empty() && scratch.back() == ':') scratch.pop_back();
  return scratch;
}

}  // namespace Toolkit

bool RegisterNamespace(const char* uri, const char* suggestedPrefix, std::string* registeredPrefix) {
  using namespace Toolkit;
  CheckFault("RegisterNamespace");
  ToolkitString prefix;
  std::lock_guard<std::mutex> lock(StateMutex());
  if (!Running()) return false;
  // exempi answers false, without an error, when the URI already has another
  // prefix ("xap" stays "xmp"): the namespace is registered all the same.
  const bool ok = xmp_register_namespace(uri, suggestedPrefix, prefix.get());
  if (!ok && xmp_get_error() != 0) ThrowToolkitError();
  // It gives the prefix in use either way; it is asked for only if not.
  if (!ok && prefix.view().empty() && !xmp_namespace_prefix(uri, prefix.get())) ThrowToolkitError();
  RememberPrefix(uri, prefix.view());
  prefix.CopyTo(registeredPrefix);
  return ok;
}

XMPNamespace ResolveNamespace(const char* uri) {
  std::string scratch;
  return {uri, std::string(Toolkit::PrefixOf(uri, scratch))};
}

}  // namespace Kelmaran
