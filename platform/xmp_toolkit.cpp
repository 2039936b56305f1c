#include "platform/xmp_toolkit.hpp"

#include <exempi/xmp.h>
#include <exempi/xmpconsts.h>
#include <exempi/xmperrors.h>

#include <mutex>
#include <new>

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
struct ToolkitState {
  std::mutex mutex;
  unsigned starts = 0;
  unsigned documents = 0;
  bool running = false;
};

ToolkitState& State() {
  static ToolkitState state;
  return state;
}

// Caller holds the state's mutex.
void EndIfUnheld(ToolkitState& state) {
  if (state.running && state.starts == 0 && state.documents == 0) {
    xmp_terminate();
    state.running = false;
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

std::string StructFieldPath(const char* structPath, const char* fieldNs, const char* fieldName) {
  std::string path(structPath);
  path.append(1, '/').append(NamespacePrefix(fieldNs)).append(1, ':').append(fieldName);
  return path;
}

std::string ArrayItemPath(const std::string& prefix, const char* arrayName, std::int32_t index) {
  std::string path;
  path.reserve(prefix.size() + 1 + std::char_traits<char>::length(arrayName) + 12);
  path.append(prefix).append(1, ':').append(arrayName);
  if (index == kXMPArrayLastItem) {
    path.append("[last()]");
  } else {
    path.append(1, '[').append(std::to_string(index)).append(1, ']');
  }
  return path;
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
  if (!ok && !xmp_namespace_prefix(uri, prefix.get())) ThrowToolkitError();
  prefix.CopyTo(registeredPrefix);
  return ok;
}

std::string NamespacePrefix(const char* uri) {
  ToolkitString prefix;
  if (!xmp_namespace_prefix(uri, prefix.get())) {
    if (xmp_get_error() != 0) ThrowToolkitError();
    throw XMP_Error(XMPErr_BadSchema, "namespace not registered");
  }
  std::string out(xmp_string_cstr(prefix.get()), xmp_string_len(prefix.get()));
  // exempi hands prefixes back with their colon.
  if (!out.empty() && out.back() == ':') out.pop_back();
  return out;
}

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
  const std::string path = StructFieldPath(structPath, fieldNs, fieldName);
  Require(xmp_set_property(Doc(document_), ns, path.c_str(), value, options));
}

void TXMPMeta::AppendArrayItem(const char* ns, const char* arrayName, std::uint32_t arrayOptions, const char* value,
                               std::uint32_t itemOptions) {
  CheckFault("AppendArrayItem");
  Require(xmp_append_array_item(Doc(document_), ns, arrayName, arrayOptions, value, itemOptions));
}

std::int32_t TXMPMeta::CountArrayItems(const char* ns, const char* arrayName) {
  CheckFault("CountArrayItems");
  // The C interface has no item count and its iterator walks the array, so
  // the count is searched for by the existence of items: galloping up from
  // the count this document last reported for the array, then halving.
  // Index 0 is never asked for: the toolkit reports it as an error.
  const std::string base = NamespacePrefix(ns).append(1, ':').append(arrayName).append(1, '[');
  std::string path;
  const auto has = [&](std::int32_t k) {
    path.assign(base).append(std::to_string(k)).append(1, ']');
    const bool present = xmp_has_property(Doc(document_), ns, path.c_str());
    if (!present && xmp_get_error() != 0) ThrowToolkitError();
    return present;
  };

  CountHint* hint = nullptr;
  for (CountHint& h : hints_)
    if (h.array == arrayName) hint = &h;

  std::int32_t present = 0;  // items 1..present exist
  std::int32_t absent = -1;  // item `absent` does not (unknown while -1)
  if (hint != nullptr && hint->count > 0) {
    if (has(hint->count))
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
  CheckFault("SerializeToBuffer");
  ToolkitString buffer;
  Require(xmp_serialize_and_format(Doc(document_), buffer.get(), options, padding, newline, indent, baseIndent));
  buffer.CopyTo(text);
}

void TXMPMeta::ComposeArrayItemPath(const char* ns, const char* arrayName, std::int32_t index, std::string* path) {
  CheckFault("ComposeArrayItemPath");
  *path = ArrayItemPath(NamespacePrefix(ns), arrayName, index);
}

void TXMPMeta::ComposeStructFieldPath(const char*, const char* structPath, const char* fieldNs, const char* fieldName,
                                      std::string* path) {
  CheckFault("ComposeStructFieldPath");
  *path = StructFieldPath(structPath, fieldNs, fieldName);
}

void TXMPMeta::ConvertFromDate(const XMPDateTime& date, std::string* text) {
  CheckFault("ConvertFromDate");
  // The C interface has no date-to-text conversion: the toolkit's date
  // setter on a scratch document makes the text, which is read back.
  struct Scratch {
    void* handle = AcquireDocument();
    ~Scratch() { ReleaseDocument(handle); }
  } scratch;
  XmpDateTime value{date.year,   date.month,  date.day,    date.hour,     date.minute,
                    date.second, date.tzSign, date.tzHour, date.tzMinute, date.nanoSecond};
  Require(xmp_set_property_date(Doc(scratch.handle), NS_XAP, "CreateDate", &value, 0));
  ToolkitString out;
  uint32_t options = 0;
  Require(xmp_get_property(Doc(scratch.handle), NS_XAP, "CreateDate", out.get(), &options));
  out.CopyTo(text);
}

}  // namespace Kelmaran
