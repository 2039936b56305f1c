#include "platform/xmp_toolkit.hpp"

#include <exempi/xmp.h>
#include <exempi/xmpconsts.h>
#include <exempi/xmperrors.h>

#include <array>
#include <atomic>
#include <charconv>
#include <cstring>
#include <functional>
#include <mutex>
#include <new>
#include <string_view>

#include "platform/toolkit_faults.hpp"

namespace Kelmaran {

namespace {

constexpr const char* kToolkitFailure = "XMP toolkit call failed";
constexpr const char* kInjectedFailure = "injected toolkit failure";

XmpPtr Doc(void* handle) { return static_cast<XmpPtr>(handle); }

void CheckFault(const char* operation) {
  if (Toolkit::InjectedFault(operation)) throw XMP_Error(kInjectedFaultId, kInjectedFailure);
}

[[noreturn]] void ThrowToolkitError() { throw XMP_Error(xmp_get_error(), kToolkitFailure); }

void Require(bool ok) {
  if (!ok) ThrowToolkitError();
}

/// An exempi string for one call's result.
class ToolkitString {
 public:
  ToolkitString() : string_(xmp_string_new()) {
    if (string_ == nullptr) throw std::bad_alloc();
  }
  ~ToolkitString() { xmp_string_free(string_); }
  ToolkitString(const ToolkitString&) = delete;
  ToolkitString& operator=(const ToolkitString&) = delete;
  XmpStringPtr get() const { return string_; }
  void CopyTo(std::string* out) const {
    if (out != nullptr) out->assign(xmp_string_cstr(string_), xmp_string_len(string_));
  }

 private:
  XmpStringPtr string_;
};

// The toolkit's start, end and namespace registry are process-wide and not
// safe to call from two threads at once. exempi counts nested starts, but
// ending it while a document lives crashes the next write to that document,
// and one end too many breaks every later start. So the adapter keeps its own
// count of the starts and documents it holds and ends the toolkit only when
// both are gone.
//
// Paths name their namespaces by prefix, and a list of n entries composes
// some 6n paths, so the prefixes are remembered instead of asked of the
// toolkit each time. A URI keeps its prefix from registration until the
// toolkit ends (exempi cannot unregister one), so the remembered prefixes are
// forgotten when it ends. They are written under the mutex and read without
// it: an entry is complete before the count that publishes it grows, and is
// not written again while the toolkit runs. Paths are only composed while a
// document holds the toolkit, so no reader overlaps the forgetting.
struct KnownPrefix {
  std::string uri;
  std::string prefix;                            // without the colon
  std::atomic<const char*> lastSeenAt{nullptr};  // where the URI was last passed, tried before comparing texts
};

struct ToolkitState {
  std::mutex mutex;
  unsigned starts = 0;
  unsigned documents = 0;
  bool running = false;
  std::array<KnownPrefix, 32> prefixes;  // the component uses 15 namespaces; further ones are asked for each time
  std::atomic<std::size_t> knownPrefixes{0};
  std::atomic<std::size_t> lastFound{0};  // index of the prefix found last
  XmpPtr dateDocument = nullptr;          // where dates become text; not a hold on the toolkit
};

// At namespace scope, so asking for it costs nothing. GCC initialises it at
// compile time; clang 14 cannot evaluate libstdc++'s std::string constructor
// there (so no constinit) and initialises it when the library is loaded,
// still before any caller.
ToolkitState toolkitState;

ToolkitState& State() { return toolkitState; }

// Caller holds the state's mutex.
void EndIfUnheld(ToolkitState& state) {
  if (state.running && state.starts == 0 && state.documents == 0) {
    if (state.dateDocument != nullptr) xmp_free(state.dateDocument);
    state.dateDocument = nullptr;
    xmp_terminate();
    state.running = false;
    state.knownPrefixes.store(0, std::memory_order_release);
  }
}

// Caller holds the state's mutex. A start that fails half-way (exempi
// answers false when memory runs out) still counts inside exempi with its
// tables half built, and every later start would report success over them;
// ending it at once makes the next start whole. The failure is thrown like
// any other toolkit failure.
bool EnsureRunning(ToolkitState& state) {
  if (!state.running && !xmp_init()) {
    const int error = xmp_get_error();
    xmp_terminate();
    throw XMP_Error(error, kToolkitFailure);
  }
  state.running = true;
  return true;
}

/// The remembered prefix of `uri`, or null. Needs no lock.
const KnownPrefix* FindPrefix(ToolkitState& state, const char* uri) {
  const std::size_t count = state.knownPrefixes.load(std::memory_order_acquire);
  const auto seenHere = [&](std::size_t i) {
    const KnownPrefix& known = state.prefixes[i];
    return known.lastSeenAt.load(std::memory_order_relaxed) == uri && std::strcmp(known.uri.c_str(), uri) == 0;
  };
  // A list asks for the same namespace again and again: the last answer first.
  const std::size_t last = state.lastFound.load(std::memory_order_relaxed);
  if (last < count && seenHere(last)) return &state.prefixes[last];
  for (std::size_t i = 0; i < count; ++i)
    if (seenHere(i)) {
      state.lastFound.store(i, std::memory_order_relaxed);
      return &state.prefixes[i];
    }
  for (std::size_t i = 0; i < count; ++i) {
    KnownPrefix& known = state.prefixes[i];
    if (std::strcmp(known.uri.c_str(), uri) == 0) {
      known.lastSeenAt.store(uri, std::memory_order_relaxed);
      state.lastFound.store(i, std::memory_order_relaxed);
      return &known;
    }
  }
  return nullptr;
}

// Caller holds the state's mutex. `prefix` is as exempi gives it, with its colon. Never throws.
void RememberPrefix(ToolkitState& state, const char* uri, std::string_view prefix) {
  const std::size_t count = state.knownPrefixes.load(std::memory_order_relaxed);
  if (!state.running || count == state.prefixes.size() || FindPrefix(state, uri) != nullptr) return;
  if (!prefix.empty() && prefix.back() == ':') prefix.remove_suffix(1);
  KnownPrefix& known = state.prefixes[count];
  try {
    known.uri.assign(uri);
    known.prefix.assign(prefix);
  } catch (const std::bad_alloc&) {
    return;  // only an answer not remembered: it is asked for again next time
  }
  known.lastSeenAt.store(uri, std::memory_order_relaxed);
  state.knownPrefixes.store(count + 1, std::memory_order_release);
}

/// A document handle counted as a hold on the toolkit, so the toolkit cannot end under it.
void* AcquireDocument() {
  ToolkitState& state = State();
  {
    std::lock_guard<std::mutex> lock(state.mutex);
    EnsureRunning(state);
    ++state.documents;
  }
  XmpPtr doc = nullptr;
  try {
    doc = xmp_new_empty();
    if (doc == nullptr) throw XMP_Error(xmp_get_error(), kToolkitFailure);
  } catch (...) {
    // exempi answers null for its own failures but lets a failed allocation
    // of the document out as std::bad_alloc: either way the hold goes back.
    std::lock_guard<std::mutex> lock(state.mutex);
    --state.documents;
    EndIfUnheld(state);
    throw;
  }
  return doc;
}

void ReleaseDocument(void* handle) noexcept {
  xmp_free(Doc(handle));
  ToolkitState& state = State();
  std::lock_guard<std::mutex> lock(state.mutex);
  --state.documents;
  EndIfUnheld(state);
}

/// Whether `text` lies in the storage of `s`.
bool Overlaps(const std::string& s, std::string_view text) {
  const std::less<const char*> before;
  return !before(text.data(), s.data()) && before(text.data(), s.data() + s.capacity() + 1);
}

/// The prefix of `uri` (without its colon): the remembered one, or else asked
/// of the toolkit into `scratch`. Throws when the namespace is not registered.
std::string_view PrefixOf(const char* uri, std::string& scratch);

char* Put(char* to, std::string_view text) {
  text.copy(to, text.size());
  return to + text.size();
}

// The paths are written into the caller's string, whose storage is reused
// from one list entry to the next; a part that lies in that storage is
// read before it is overwritten.
void WriteStructFieldPath(std::string_view head, std::string_view prefix, std::string_view field, std::string& path) {
  if (Overlaps(path, head) || Overlaps(path, field)) {
    std::string fresh;
    WriteStructFieldPath(head, prefix, field, fresh);
    path.swap(fresh);
    return;
  }
  path.resize(head.size() + prefix.size() + field.size() + 2);
  char* at = Put(path.data(), head);
  *at++ = '/';
  at = Put(at, prefix);
  *at++ = ':';
  Put(at, field);
}

/// The field path in `storage`, which is used as a raw buffer that only grows, so the path of
/// every field of a list entry is written without allocating or clearing; returns the path.
const char* FieldPathIn(std::string& storage, std::string_view head, std::string_view prefix, std::string_view field) {
  const std::size_t length = head.size() + prefix.size() + field.size() + 2;
  if (storage.size() <= length) storage.resize(length + 1);
  char* at = Put(storage.data(), head);
  *at++ = '/';
  at = Put(at, prefix);
  *at++ = ':';
  *Put(at, field) = '\0';
  return storage.data();
}

void WriteArrayItemPath(std::string_view prefix, std::string_view array, std::int32_t index, std::string& path) {
  if (Overlaps(path, array)) {
    std::string fresh;
    WriteArrayItemPath(prefix, array, index, fresh);
    path.swap(fresh);
    return;
  }
  char digits[16];
  const std::string_view number =
      index == kXMPArrayLastItem ? std::string_view("last()")
                                 : std::string_view(digits, std::to_chars(digits, digits + sizeof digits, index).ptr);
  path.resize(prefix.size() + array.size() + number.size() + 3);
  char* at = Put(path.data(), prefix);
  *at++ = ':';
  at = Put(at, array);
  *at++ = '[';
  at = Put(at, number);
  *at = ']';
}

}  // namespace

bool InitializeToolkit(std::uint32_t, std::uint32_t) {
  CheckFault("InitializeToolkit");
  ToolkitState& state = State();
  std::lock_guard<std::mutex> lock(state.mutex);
  const bool ok = EnsureRunning(state);
  ++state.starts;
  return ok;
}

void TerminateToolkit() noexcept {
  ToolkitState& state = State();
  std::lock_guard<std::mutex> lock(state.mutex);
  if (state.starts == 0) return;
  --state.starts;
  EndIfUnheld(state);
}

bool RegisterNamespace(const char* uri, const char* suggestedPrefix, std::string* registeredPrefix) {
  CheckFault("RegisterNamespace");
  ToolkitString prefix;
  ToolkitState& state = State();
  std::lock_guard<std::mutex> lock(state.mutex);
  if (!state.running) return false;
  // exempi answers false, without an error, when the URI already has another
  // prefix ("xap" stays "xmp"): the namespace is registered all the same.
  const bool ok = xmp_register_namespace(uri, suggestedPrefix, prefix.get());
  if (!ok && xmp_get_error() != 0) ThrowToolkitError();
  // It gives the prefix in use either way; it is asked for only if not.
  if (!ok && xmp_string_len(prefix.get()) == 0 && !xmp_namespace_prefix(uri, prefix.get())) ThrowToolkitError();
  RememberPrefix(state, uri, std::string_view(xmp_string_cstr(prefix.get()), xmp_string_len(prefix.get())));
  prefix.CopyTo(registeredPrefix);
  return ok;
}

namespace {

std::string_view PrefixOf(const char* uri, std::string& scratch) {
  ToolkitState& state = State();
  if (const KnownPrefix* known = FindPrefix(state, uri)) return known->prefix;
  std::lock_guard<std::mutex> lock(state.mutex);
  ToolkitString prefix;
  if (!xmp_namespace_prefix(uri, prefix.get())) {
    if (xmp_get_error() != 0) ThrowToolkitError();
    throw XMP_Error(XMPErr_BadSchema, "namespace not registered");
  }
  const std::string_view found(xmp_string_cstr(prefix.get()), xmp_string_len(prefix.get()));
  RememberPrefix(state, uri, found);
  scratch.assign(found);
  // exempi hands prefixes back with their colon.
  if (!scratch.empty() && scratch.back() == ':') scratch.pop_back();
  return scratch;
}

}  // namespace

std::string NamespacePrefix(const char* uri) {
  std::string scratch;
  return std::string(PrefixOf(uri, scratch));
}

XMPNamespace ResolveNamespace(const char* uri) { return {uri, NamespacePrefix(uri)}; }

ToolkitHolds CurrentToolkitHolds() {
  ToolkitState& state = State();
  std::lock_guard<std::mutex> lock(state.mutex);
  return {state.starts, state.documents, state.running};
}

TXMPMeta::TXMPMeta() : document_(nullptr) {
  CheckFault("CreateDocument");
  document_ = AcquireDocument();
}

TXMPMeta::~TXMPMeta() { ReleaseDocument(document_); }

void TXMPMeta::SetProperty(const char* ns, const char* name, const char* value, std::uint32_t options) {
  CheckFault("SetProperty");
  Require(xmp_set_property(Doc(document_), ns, name, value, options));
}

void TXMPMeta::SetPropertyInteger(const char* ns, const char* name, std::int32_t value, std::uint32_t options) {
  CheckFault("SetPropertyInteger");
  Require(xmp_set_property_int32(Doc(document_), ns, name, value, options));
}

void TXMPMeta::SetStructField(const char* ns, const char* structPath, const char* fieldNs, const char* fieldName,
                              const char* value, std::uint32_t options) {
  CheckFault("SetStructField");
  std::string scratch;
  const std::string_view prefix = PrefixOf(fieldNs, scratch);
  // The struct path and the field name are the caller's, never this document's storage.
  const char* path = FieldPathIn(path_, structPath, prefix, fieldName);
  Require(xmp_set_property(Doc(document_), ns, path, value, options));
}

void TXMPMeta::SetStructField(const XMPNamespace& ns, std::string_view structPath, const XMPNamespace& fieldNs,
                              std::string_view fieldName, const char* value, std::uint32_t options) {
  CheckFault("SetStructField");
  const char* path = FieldPathIn(path_, structPath, fieldNs.prefix, fieldName);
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
  const std::string_view prefix = PrefixOf(ns, scratch);
  path_.assign(prefix).append(1, ':').append(arrayName).append(1, '[');
  const std::size_t base = path_.size();
  const auto has = [&](std::int32_t k) {
    char digits[16];
    char* const end = std::to_chars(digits, digits + sizeof digits, k).ptr;
    path_.resize(base);
    path_.append(digits, static_cast<std::size_t>(end - digits)).append(1, ']');
    const bool present = xmp_has_property(Doc(document_), ns, path_.c_str());
    if (!present && xmp_get_error() != 0) ThrowToolkitError();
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

bool TXMPMeta::GetProperty(const char* ns, const char* name, std::string* value) const {
  ToolkitString text;
  uint32_t options = 0;
  if (!xmp_get_property(Doc(document_), ns, name, text.get(), &options)) return false;
  text.CopyTo(value);
  return true;
}

void TXMPMeta::SerializeToBuffer(std::string* text, std::uint32_t options, std::uint32_t padding, const char* newline,
                                 const char* indent, std::int32_t baseIndent) const {
  SerializedPacket packet;
  SerializeToBuffer(&packet, options, padding, newline, indent, baseIndent);
  if (text != nullptr) text->assign(packet.text());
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

void TXMPMeta::ComposeArrayItemPath(const char* ns, const char* arrayName, std::int32_t index, std::string* path) {
  CheckFault("ComposeArrayItemPath");
  std::string scratch;
  WriteArrayItemPath(PrefixOf(ns, scratch), arrayName, index, *path);
}

void TXMPMeta::ComposeArrayItemPath(const XMPNamespace& ns, std::string_view arrayName, std::int32_t index,
                                    std::string* path) {
  CheckFault("ComposeArrayItemPath");
  WriteArrayItemPath(ns.prefix, arrayName, index, *path);
}

void TXMPMeta::ComposeStructFieldPath(const char*, const char* structPath, const char* fieldNs, const char* fieldName,
                                      std::string* path) {
  CheckFault("ComposeStructFieldPath");
  std::string scratch;
  WriteStructFieldPath(structPath, PrefixOf(fieldNs, scratch), fieldName, *path);
}

void TXMPMeta::ComposeStructFieldPath(const XMPNamespace&, std::string_view structPath, const XMPNamespace& fieldNs,
                                      std::string_view fieldName, std::string* path) {
  CheckFault("ComposeStructFieldPath");
  WriteStructFieldPath(structPath, fieldNs.prefix, fieldName, *path);
}

void TXMPMeta::ConvertFromDate(const XMPDateTime& date, std::string* text) {
  CheckFault("ConvertFromDate");
  // The C interface has no date-to-text conversion: the toolkit's date
  // setter on a scratch document makes the text, which is read back. The
  // scratch document stays while the toolkit runs, each date replacing the
  // last; a conversion while nothing holds the toolkit starts it for itself
  // and ends it again.
  const XmpDateTime value{date.year,   date.month,  date.day,    date.hour,     date.minute,
                          date.second, date.tzSign, date.tzHour, date.tzMinute, date.nanoSecond};
  ToolkitString out;
  ToolkitState& state = State();
  {
    std::lock_guard<std::mutex> lock(state.mutex);
    struct EndAfter {
      ToolkitState& state;
      ~EndAfter() { EndIfUnheld(state); }
    } endAfter{state};
    EnsureRunning(state);
    if (state.dateDocument == nullptr) state.dateDocument = xmp_new_empty();
    if (state.dateDocument == nullptr) ThrowToolkitError();
    Require(xmp_set_property_date(state.dateDocument, NS_XAP, "CreateDate", &value, 0));
    uint32_t options = 0;
    Require(xmp_get_property(state.dateDocument, NS_XAP, "CreateDate", out.get(), &options));
  }
  out.CopyTo(text);
}

}  // namespace Kelmaran
