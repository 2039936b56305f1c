// libFuzzer target: the input becomes a sequence of interface calls on one
// object (identifiers inside and outside the range, every value kind and
// count, texts with unpaired surrogates, control characters and embedded
// zeros, markers, capture timecodes, custom pairs, the getters, repeated
// lifecycle calls). Besides the sanitizers' own checks, it aborts when a
// validation answer is not the documented one, when a packet does not parse
// back, or when a well-formed text that was set is not found in its packet
// exactly as sent.
//
// Input format, read from the front (missing bytes read as 0): one byte per
// operation (its value modulo the number of operations), then the
// operation's own bytes. A text is a length byte, then per unit one byte:
// below 0x80 the unit itself, 0x80 to 0x8F a unit from kUnits, else the next
// two bytes (big-endian) as the unit.
#include <exempi/xmp.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <map>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "component/xmp_metadata.hpp"
#include "mapping/namespaces.hpp"
#include "mapping/property_table.hpp"
#include "platform/host_utils.hpp"
#include "platform/xmp_toolkit.hpp"
#include "support/host_text.hpp"
#include "support/toolkit_reads.hpp"

using namespace Kelmaran;

namespace {

[[noreturn]] void Fail(const std::string& what) {
  std::fprintf(stderr, "fuzz check failed: %s\n", what.c_str());
  std::abort();
}

void Require(bool ok, const std::string& what) {
  if (!ok) Fail(what);
}

class Input {
 public:
  Input(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}
  bool empty() const { return at_ >= size_; }
  std::uint8_t Byte() { return at_ < size_ ? data_[at_++] : 0; }
  std::uint16_t U16() { return static_cast<std::uint16_t>(Byte() << 8 | Byte()); }
  std::uint32_t U32() { return static_cast<std::uint32_t>(U16()) << 16 | U16(); }
  std::int32_t I32() { return static_cast<std::int32_t>(U32()); }
  double Double() {
    const std::uint64_t bits = static_cast<std::uint64_t>(U32()) << 32 | U32();
    double value;
    std::memcpy(&value, &bits, sizeof value);
    return value;
  }

 private:
  const std::uint8_t* data_;
  std::size_t size_;
  std::size_t at_ = 0;
};

// Units worth trying: zero, XML's three allowed controls, other controls,
// non-ASCII, the halves of a pair, lone halves, the two XML non-characters,
// a byte order mark and a line separator.
constexpr char16_t kUnits[16] = {0x0000, 0x0009, 0x000A, 0x000D, 0x0001, 0x007F, 0x00E9, 0x65E5,
                                 0xD83C, 0xDFAC, 0xD800, 0xDC00, 0xFFFE, 0xFFFF, 0xFEFF, 0x2028};

/// A zero-terminated text from the input and what the packet must hold for it.
struct FuzzText {
  std::u16string units;
  std::optional<std::string> expected;  // the UTF-8 in the packet; none when the toolkit may alter it
  bool refusable = false;               // holds a character the toolkit refuses to store
  const char16_t* get() const { return units.c_str(); }
};

bool IsHigh(char16_t u) { return u >= 0xD800 && u <= 0xDBFF; }
bool IsLow(char16_t u) { return u >= 0xDC00 && u <= 0xDFFF; }

void AppendUtf8(char32_t c, std::string& out) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | c >> 6);
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | c >> 12);
    out += static_cast<char>(0x80 | (c >> 6 & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | c >> 18);
    out += static_cast<char>(0x80 | (c >> 12 & 0x3F));
    out += static_cast<char>(0x80 | (c >> 6 & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

FuzzText ReadText(Input& in) {
  FuzzText text;
  const std::size_t length = in.Byte();
  for (std::size_t i = 0; i < length; ++i) {
    const std::uint8_t b = in.Byte();
    text.units += b < 0x80 ? char16_t{b} : b < 0x90 ? kUnits[b - 0x80] : static_cast<char16_t>(in.U16());
  }
  // What the component sends for the units before the first zero: pairs as
  // their character, a lone half as U+FFFD. The toolkit turns the controls
  // other than tab, line feed and carriage return into spaces and refuses
  // U+FFFE and U+FFFF, so those texts are not compared.
  std::string utf8;
  bool comparable = true;
  for (std::size_t i = 0; i < text.units.size() && text.units[i] != 0; ++i) {
    char32_t c = text.units[i];
    if (IsHigh(text.units[i]) && i + 1 < text.units.size() && IsLow(text.units[i + 1])) {
      c = 0x10000 + ((c - 0xD800) << 10) + (text.units[++i] - 0xDC00);
    } else if (IsHigh(text.units[i]) || IsLow(text.units[i])) {
      c = 0xFFFD;
    }
    if ((c < 0x20 && c != 0x09 && c != 0x0A && c != 0x0D) || c == 0x7F) comparable = false;
    if (c == 0xFFFE || c == 0xFFFF) {
      comparable = false;
      text.refusable = true;
    }
    AppendUtf8(c, utf8);
  }
  if (comparable) text.expected = utf8;
  return text;
}

KMetaTimecode ReadTimecode(Input& in) {
  KMetaTimecode t{};
  t.format = in.Byte() % 2 ? in.I32() : in.Byte() % 16;
  t.unused = 0;
  t.hours = in.Byte() % 2 ? in.I32() : in.Byte();
  t.minutes = in.Byte();
  t.seconds = in.Byte();
  t.frames = in.Byte() % 2 ? in.I32() : in.Byte();
  return t;
}

// A timecode's text: "h:m:s:f" for the format codes 4 to 14 of the low four bits, else empty.
std::string TimecodeText(const KMetaTimecode& t) {
  const std::uint32_t code = static_cast<std::uint32_t>(t.format) & 0xFu;
  if (code < 4 || code > 14) return "";
  return std::to_string(t.hours) + ":" + std::to_string(t.minutes) + ":" + std::to_string(t.seconds) + ":" +
         std::to_string(t.frames);
}

enum class Doc { File, Video, Audio };

Doc DocOf(Target target) {
  return target == Target::Video ? Doc::Video : target == Target::Audio ? Doc::Audio : Doc::File;
}

/// What a list in one document must hold: per item its fields, a field's
/// value or, when it must be absent, none; an unknown list is not checked.
struct ExpectedList {
  Ns ns;
  const char* array;
  const char* countProperty;
  std::vector<std::map<std::string, std::optional<std::string>>> items;
  bool known = true;
};

/// Holds a toolkit start for the harness's own parsing.
struct ToolkitHold {
  ToolkitHold() { InitializeToolkit(0, 0); }
  ~ToolkitHold() { TerminateToolkit(); }
};

class Session {
 public:
  Session() {
    Require(CreateXMPMetadata(&object_) == kMetaOK, "the factory");
    Initialize();
    Begin();
  }
  ~Session() {
    CheckAll();
    object_->Terminate();
    object_->Release();
  }

  void Step(Input& in) {
    switch (in.Byte() % 11) {
      case 0:
        SetText(in);
        break;
      case 1:
        SetAnything(in);
        break;
      case 2:
        SetMarkers(in);
        break;
      case 3:
        SetCaptures(in);
        break;
      case 4:
        AddPair(in);
        break;
      case 5:
        Commit();
        break;
      case 6:
        Check(static_cast<Doc>(in.Byte() % 3));
        break;
      case 7:
        Begin();
        break;
      case 8:
        Require(object_->Terminate() == kMetaOK, "Terminate");
        documents_ = false;
        queue_.clear();
        break;
      case 9:
        Initialize();
        break;
      default:
        SetValue(in);
        break;
    }
  }

 private:
  using Key = std::tuple<Doc, std::string, std::string>;  // document, namespace URI, path

  void Initialize() { Require(object_->Initialize() == kMetaOK, "Initialize"); }

  void Begin() {
    Require(object_->BeginMetadata() == kMetaOK, "BeginMetadata");
    documents_ = true;
    texts_.clear();
    lists_.clear();
    lists_.push_back({Ns::Marker, "MarkerInfo", "NMarkers", {}});
    lists_.push_back({Ns::Capture, "CaptureTimecode", "NCapture", {}});
    lists_.push_back({Ns::Xtra, "Xtras", "NXtras", {}});
  }

  static std::string Prefixed(Ns ns, const std::string& name) { return NamespacePrefix(NamespaceUri(ns)) + ":" + name; }

  // Where a text row's value is read back: the toolkit reads simple dc:title,
  // dc:description and dc:rights back as language alternatives, dc:creator
  // and dc:subject as arrays.
  static std::string TextPath(const PropertyRow& row, const char* name) {
    std::string path = Prefixed(row.ns, name);
    if (row.ns == Ns::DublinCore && std::strcmp(name, "format") != 0) path += "[1]";
    return path;
  }

  // The answer SetMetadata documents for a call, when it writes or not.
  MetaResult Documented(MetadataId id, ValueKind kind, const void* value, std::uint32_t count) const {
    if (value == nullptr) return kMetaErrInvalidArgument;
    if (!documents_) return kMetaErrWrongState;
    const PropertyRow* row = FindRow(id);
    if (row == nullptr) return kMetaErrInvalidArgument;
    if (row->sort == RowSort::Ignored) return kMetaOK;
    if (kind != row->kind || (row->sort == RowSort::Single && count != row->count)) return kMetaErrWrongState;
    return kMetaOK;
  }

  // Whether the call reaches the row's writer.
  bool Writes(MetadataId id, ValueKind kind, const void* value, std::uint32_t count) const {
    const PropertyRow* row = FindRow(id);
    return Documented(id, kind, value, count) == kMetaOK && row->sort != RowSort::Ignored &&
           !(row->sort == RowSort::List && count == 0);
  }

  MetaResult Set(MetadataId id, ValueKind kind, const void* value, std::uint32_t count, bool refusable) {
    const MetaResult expected = Documented(id, kind, value, count);
    const MetaResult result = object_->SetMetadata(id, kind, value, count);
    // A write may fail only where the toolkit refuses a character.
    const bool refused = refusable && Writes(id, kind, value, count) && result == kMetaErrException;
    if (result != expected && !refused) {
      char what[160];
      std::snprintf(what, sizeof what, "SetMetadata(%d, %u, %s, %u) answered 0x%08X instead of 0x%08X", id, kind,
                    value ? "value" : "null", count, result, expected);
      Fail(what);
    }
    return result;
  }

  void RecordText(const PropertyRow& row, const char* name, const FuzzText& text, MetaResult result) {
    const Key key{DocOf(row.target), NamespaceUri(row.ns), TextPath(row, name)};
    texts_[key] = result == kMetaOK ? text.expected : std::nullopt;
  }

  void SetText(Input& in) {
    static const std::vector<const PropertyRow*> rows = [] {
      std::vector<const PropertyRow*> out;
      for (const PropertyRow& row : PropertyTable())
        if (row.sort == RowSort::Single && row.kind == kMetaValueText) out.push_back(&row);
      return out;
    }();
    const PropertyRow& row = *rows[in.Byte() % rows.size()];
    const FuzzText text = ReadText(in);
    const MetaResult result = Set(row.id, kMetaValueText, text.get(), 1, text.refusable);
    if (!documents_) return;
    // The channel layout's text goes to its second property.
    RecordText(row, row.secondName != nullptr ? row.secondName : row.name, text, result);
  }

  // Any identifier, kind, count and value, the value laid out as the kind says.
  void SetAnything(Input& in) {
    const std::uint8_t mode = in.Byte();
    const MetadataId id = mode % 2 ? in.I32() : 990 + in.Byte() % 100;
    const ValueKind kind = mode & 2 ? in.U32() : in.Byte() % 8;
    const std::uint8_t c = in.Byte();
    std::uint32_t count = c < 250 ? c % 4 : in.U32();
    if (kind == kMetaValueMarkers || kind == kMetaValueCaptureTimecodes) count %= 4;
    const bool null = mode & 4;

    FuzzText text = ReadText(in);
    // Records only for the list kinds, whose counts stay small.
    const std::size_t records = kind == kMetaValueMarkers || kind == kMetaValueCaptureTimecodes ? count : 0;
    std::vector<KMetaMarker> markers(records);
    std::vector<KMetaCaptureTimecode> captures(records);
    for (auto& m : markers) m = {text.get(), nullptr, text.get(), 0, ReadTimecode(in)};
    for (auto& k : captures) k = {0, text.get(), ReadTimecode(in), ReadTimecode(in)};
    const KMetaTimecode timecode = ReadTimecode(in);
    const KMetaDate date{in.U32(), in.U32(), in.U32(), in.U32()};
    const double decimal = in.Double();
    const std::int32_t integers[2] = {in.I32(), in.I32()};
    const std::uint8_t other[32] = {};
    const void* value = kind == kMetaValueText               ? static_cast<const void*>(text.get())
                        : kind == kMetaValueMarkers          ? static_cast<const void*>(markers.data())
                        : kind == kMetaValueCaptureTimecodes ? static_cast<const void*>(captures.data())
                        : kind == kMetaValueTimecode         ? static_cast<const void*>(&timecode)
                        : kind == kMetaValueDate             ? static_cast<const void*>(&date)
                        : kind == kMetaValueDecimal          ? static_cast<const void*>(&decimal)
                        : kind == kMetaValueInteger          ? static_cast<const void*>(integers)
                                                             : static_cast<const void*>(other);
    if (null) value = nullptr;
    const bool writes = Writes(id, kind, value, count);
    const MetaResult result = Set(id, kind, value, count, text.refusable);
    if (!writes) return;
    const PropertyRow& row = *FindRow(id);
    if (row.sort == RowSort::List) {
      lists_[row.kind == kMetaValueMarkers ? 0 : 1].known = false;  // not followed field by field here
    } else if (row.kind == kMetaValueText) {
      RecordText(row, row.secondName != nullptr ? row.secondName : row.name, text, result);
    }
  }

  // A single-value row of another kind than text, with its kind and count.
  void SetValue(Input& in) {
    static const MetadataId ids[] = {
        kMetaIdCreateDate,      kMetaIdModifyDate,      kMetaIdMetadataDate,  kMetaIdDateCreated, kMetaIdDuration,
        kMetaIdReserved,        kMetaIdVideoBitrate,    kMetaIdFrameSize,     kMetaIdFrameRate,   kMetaIdAudioBitrate,
        kMetaIdAudioSampleSize, kMetaIdAudioSampleRate, kMetaIdTimecodeFormat};
    const MetadataId id = ids[in.Byte() % std::size(ids)];
    const PropertyRow& row = *FindRow(id);
    const KMetaTimecode timecode = ReadTimecode(in);
    const KMetaDate date{in.U32(), in.U32(), in.U32(), in.U32()};
    const double decimal = in.Double();
    const std::int32_t integers[2] = {in.I32(), in.I32()};
    const void* value = row.kind == kMetaValueTimecode  ? static_cast<const void*>(&timecode)
                        : row.kind == kMetaValueDate    ? static_cast<const void*>(&date)
                        : row.kind == kMetaValueDecimal ? static_cast<const void*>(&decimal)
                                                        : static_cast<const void*>(integers);
    Set(id, row.kind, value, row.count, false);
  }

  void SetList(Input& in, bool markers) {
    const std::uint32_t count = in.Byte() % 9;
    std::vector<FuzzText> texts;
    texts.reserve(3 * count);
    std::vector<KMetaMarker> marks(count);
    std::vector<KMetaCaptureTimecode> captures(count);
    std::vector<std::map<std::string, std::optional<std::string>>> items(count);
    bool refusable = false;
    const auto text = [&](std::uint8_t flags, int bit, const char* field,
                          std::map<std::string, std::optional<std::string>>& item) -> const char16_t* {
      if (flags & (1 << bit)) {
        item[field] = std::nullopt;
        item[std::string("!") + field];  // must be absent
        return nullptr;
      }
      texts.push_back(ReadText(in));
      refusable |= texts.back().refusable;
      item[field] = texts.back().expected;
      return texts.back().get();
    };
    for (std::uint32_t i = 0; i < count; ++i) {
      const std::uint8_t flags = in.Byte();
      items[i]["index"] = std::to_string(i);
      if (markers) {
        marks[i].chapter = text(flags, 0, "chapter", items[i]);
        marks[i].comment = text(flags, 1, "comment", items[i]);
        marks[i].markerType = text(flags, 2, "markertype", items[i]);
        marks[i].time = ReadTimecode(in);
        items[i]["time"] = TimecodeText(marks[i].time);
      } else {
        captures[i].comment = text(flags, 0, "comment", items[i]);
        captures[i].captureTime = ReadTimecode(in);
        captures[i].time = ReadTimecode(in);
        items[i]["capturetime"] = TimecodeText(captures[i].captureTime);
        items[i]["time"] = TimecodeText(captures[i].time);
      }
    }
    const MetadataId id = markers ? kMetaIdMarkers : kMetaIdCaptureTimecodes;
    const ValueKind kind = markers ? kMetaValueMarkers : kMetaValueCaptureTimecodes;
    const void* value = markers ? static_cast<const void*>(marks.data()) : static_cast<const void*>(captures.data());
    // An empty vector may have no storage; the setter refuses a null value.
    if (value == nullptr) value = &count;
    const MetaResult result = Set(id, kind, value, count, refusable);
    if (!documents_) return;
    ExpectedList& list = lists_[markers ? 0 : 1];
    if (result != kMetaOK) list.known = false;
    for (auto& item : items) list.items.push_back(std::move(item));
  }

  void SetMarkers(Input& in) { SetList(in, true); }
  void SetCaptures(Input& in) { SetList(in, false); }

  void AddPair(Input& in) {
    const std::uint8_t flags = in.Byte();
    FuzzText name = ReadText(in);
    FuzzText value = ReadText(in);
    const char16_t* n = flags & 1 ? nullptr : name.get();
    const char16_t* v = flags & 2 ? nullptr : value.get();
    const MetaResult result = object_->AddCustomMetadata(n, v);
    Require(result == (n && v ? kMetaOK : kMetaErrNullPointer), "AddCustomMetadata's answer");
    if (result == kMetaOK) queue_.push_back({std::move(name), std::move(value)});
  }

  void Commit() {
    ExpectedList& list = lists_[2];
    if (!documents_) {
      Require(object_->CommitCustomMetadata() == kMetaErrWrongState, "a commit without documents");
      return;
    }
    bool refusable = false;
    for (const auto& [name, value] : queue_) refusable |= name.refusable || value.refusable;
    try {
      Require(object_->CommitCustomMetadata() == kMetaOK, "CommitCustomMetadata's answer");
    } catch (const XMP_Error&) {
      // Only a character the toolkit refuses may fail a commit, and the
      // queue is then kept whole for the next one.
      Require(refusable, "a commit failed");
      Require(static_cast<CXMPMetadata*>(object_)->queuedPairs() == queue_.size(), "the queue after a failed commit");
      list.known = false;
      return;
    }
    std::size_t index = 0;
    for (const auto& [name, value] : queue_)
      list.items.push_back({{"index", std::to_string(index++)}, {"name", name.expected}, {"value", value.expected}});
    queue_.clear();
    Require(static_cast<CXMPMetadata*>(object_)->queuedPairs() == 0, "the queue after a commit");
  }

  // Fetches a packet by the two calls and checks it against what was set.
  void Check(Doc doc) {
    using Getter = MetaResult (IKXMPMetadata::*)(char16_t*, std::uint32_t*);
    const Getter getter = doc == Doc::File    ? &IKXMPMetadata::GetFileXMP
                          : doc == Doc::Video ? &IKXMPMetadata::GetVideoXMP
                                              : &IKXMPMetadata::GetAudioXMP;
    std::uint32_t size = 0;
    const MetaResult result = (object_->*getter)(nullptr, &size);
    if (!documents_) {
      Require(result == kMetaErrWrongState && size == 0, "a getter without its document");
      return;
    }
    Require(result == kMetaOK && size > 0, "the size call");
    // Exactly the announced size, so that the sanitizer sees any overrun.
    std::vector<char16_t> buffer(size);
    std::uint32_t again = 0;
    Require((object_->*getter)(buffer.data(), &again) == kMetaOK && again == size, "the copy call");
    std::size_t length = 0;
    while (length < size && buffer[length] != 0) ++length;
    Require(length < size, "the packet's terminator");
    std::string utf8;
    StringUtils::KUTF16ToUTF8(UTF16String(buffer.data(), length), utf8);

    ToolkitHold hold;
    XmpPtr parsed = xmp_new(utf8.data(), utf8.size());
    if (parsed == nullptr) Fail("a packet does not parse:\n" + utf8);
    XmpStringPtr value = xmp_string_new();
    const auto get = [&](const char* ns, const std::string& path) -> std::optional<std::string> {
      std::uint32_t options = 0;
      if (!xmp_get_property(parsed, ns, path.c_str(), value, &options)) return std::nullopt;
      return std::string(xmp_string_cstr(value), xmp_string_len(value));
    };
    Require(get(kVersionNamespace, NamespacePrefix(kVersionNamespace) + ":" + kVersionProperty) ==
                std::string(kVersionValue),
            "the version stamp");
    for (const auto& [key, expected] : texts_) {
      const auto& [which, ns, path] = key;
      if (which != doc || !expected) continue;
      // An empty text read back as an array is an array without items.
      const bool item = path.size() > 3 && path.compare(path.size() - 3, 3, "[1]") == 0;
      if (item && expected->empty()) {
        Require(get(ns.c_str(), path.substr(0, path.size() - 3)) && !get(ns.c_str(), path), path + " is empty");
        continue;
      }
      const auto found = get(ns.c_str(), path);
      if (found != expected) Fail(path + " holds '" + found.value_or("<absent>") + "' instead of '" + *expected + "'");
    }
    for (const ExpectedList& list : lists_) {
      const Doc listDoc = list.ns == Ns::Xtra ? Doc::File : Doc::Video;
      if (listDoc != doc || !list.known) continue;
      const char* ns = NamespaceUri(list.ns);
      const std::string count = Prefixed(list.ns, list.countProperty);
      Require(get(ns, count) == (list.items.empty() ? std::nullopt : std::optional(std::to_string(list.items.size()))),
              count);
      for (std::size_t i = 0; i < list.items.size(); ++i) {
        const std::string item = Prefixed(list.ns, list.array) + "[" + std::to_string(i + 1) + "]/";
        for (const auto& [field, expected] : list.items[i]) {
          if (field[0] == '!') {
            Require(!get(ns, item + Prefixed(list.ns, field.substr(1))), item + field + " is left out");
          } else if (expected) {
            const auto found = get(ns, item + Prefixed(list.ns, field));
            if (found != expected)
              Fail(item + field + " holds '" + found.value_or("<absent>") + "' instead of '" + *expected + "'");
          }
        }
      }
      Require(!get(ns, Prefixed(list.ns, list.array) + "[" + std::to_string(list.items.size() + 1) + "]"),
              std::string(list.array) + " has no further item");
    }
    xmp_string_free(value);
    xmp_free(parsed);
  }

  void CheckAll() {
    Check(Doc::File);
    Check(Doc::Video);
    Check(Doc::Audio);
  }

  IKXMPMetadata* object_ = nullptr;
  bool documents_ = false;
  std::map<Key, std::optional<std::string>> texts_;  // none: the value is not known
  std::vector<ExpectedList> lists_;
  std::vector<std::pair<FuzzText, FuzzText>> queue_;
};

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  // One start held for the whole run spares every input starting the
  // toolkit again; each input still runs its own Initialize and Terminate.
  InitializeToolkit(0, 0);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  Input in(data, size);
  Session session;
  for (int steps = 0; !in.empty() && steps < 64; ++steps) session.Step(in);
  return 0;
}
