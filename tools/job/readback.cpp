// The reverse of each text form the component writes, beside the job
// reader's forms: a key reads back only when the packet holds every property
// the key writes, each exactly as an encode of the value read would write it,
// so that tagging with what is read back changes nothing. Anything else is
// left to the packet, and the merge keeps it.
#include "job/readback.hpp"

#include <charconv>
#include <cstdio>
#include <optional>
#include <set>
#include <string_view>

#include "job/parse.hpp"
#include "job/scan.hpp"
#include "job/timecodes.hpp"

namespace kxmpmeta::cli::job {

namespace {

using Text = std::optional<std::string>;

// The format code jobs give for a timecode whose format the packet does not name: it has a time and no name.
constexpr std::int32_t kUnnamedCode = 4;
// The format of a timecode written as an empty text: codes without a time give one, and this one has a name.
constexpr std::int32_t kNoTimeCode = 2;

bool Plain(const XmpNode& node) { return node.shape == XmpShape::kSimple && !node.uri && node.qualifiers.empty(); }

// A simple value without qualifiers.
Text Simple(const XmpNode* node) { return node != nullptr && Plain(*node) ? Text(node->value) : std::nullopt; }

// A text as the component writes it, simple, or as the toolkit makes it of a Dublin Core text: the one item of
// an array, of the language "x-default" in a list of languages, or for the empty text an array of none.
Text OneText(const XmpNode& node) {
  if (node.shape == XmpShape::kSimple) return Simple(&node);
  if (!node.IsArray() || !node.qualifiers.empty() || node.uri || node.children.size() > 1) return std::nullopt;
  if (node.children.empty()) return "";
  const XmpNode& item = node.children.front();
  if (item.shape != XmpShape::kSimple || item.uri) return std::nullopt;
  const XmpNode* lang = item.Qualifier("xml:lang");
  const bool languages = node.shape == XmpShape::kAlt || node.shape == XmpShape::kAltText;
  if (languages ? item.qualifiers.size() != 1 || lang == nullptr || lang->value != "x-default"
                : !item.qualifiers.empty())
    return std::nullopt;
  return item.value;
}

// A 32-bit integer in the decimal form the component writes: no sign but "-", no leading zeros.
std::optional<std::int32_t> Integer(const Text& text) {
  std::int32_t n = 0;
  if (!text || text->empty()) return std::nullopt;
  const char* end = text->data() + text->size();
  const auto [at, error] = std::from_chars(text->data(), end, n);
  if (error != std::errc() || at != end || std::to_string(n) != *text) return std::nullopt;
  return n;
}

// A number written with three decimals, as the component writes a frame rate.
std::optional<double> Decimal(const Text& text) {
  double d = 0;
  if (!text || text->empty()) return std::nullopt;
  const char* end = text->data() + text->size();
  const auto [at, error] = std::from_chars(text->data(), end, d);
  char written[512];
  if (error != std::errc() || at != end ||
      std::snprintf(written, sizeof written, "%.3f", d) >= static_cast<int>(sizeof written) || *text != written)
    return std::nullopt;
  return d;
}

// The format a packet's timecodes are counted in: its timecode format, when that names a counted one.
const FormatRow* CountedFormatOf(const XmpTree& packet) {
  const KeyRow* row = FindKey(key::kTimecodeFormat);
  const Text name = Simple(packet.Find(ComponentProperties(*row).front()));
  for (const FormatRow& format : FormatRows())
    if (name && *name == format.name) return FindCountedFormat(format.code);
  return nullptr;
}

Json FormatValue(std::int32_t code) {
  const FormatRow* row = FindFormat(code);
  return row != nullptr ? Json(row->name) : Json(code);
}

// A timecode from the text "h:m:s:f" the component writes: in the packet's format when the time exists in it,
// else in the unnamed format. An empty text is what a format without a time writes.
std::optional<Json> Timecode(const Text& text, const FormatRow* format) {
  if (!text) return std::nullopt;
  if (text->empty()) return Json{{field::kFormat, FormatValue(kNoTimeCode)}, {field::kTime, "0:0:0:0"}};
  const auto parts = ScanTime(*text);
  if (!parts || parts->dropFrame) return std::nullopt;
  const auto h = Number(parts->hours, INT32_MAX), m = Number(parts->minutes, 59), s = Number(parts->seconds, 59),
             f = Number(parts->frames, INT32_MAX);
  if (!h || !m || !s || !f) return std::nullopt;
  if (std::to_string(*h) + ':' + std::to_string(*m) + ':' + std::to_string(*s) + ':' + std::to_string(*f) != *text)
    return std::nullopt;
  const bool counted = format != nullptr && CheckFrame(*format, *m, *s, *f) == FrameCheck::Exists;
  return Json{{field::kFormat, FormatValue(counted ? format->code : kUnnamedCode)}, {field::kTime, *text}};
}

// One list entry from its item: the index field, then the entry's fields under the names the packet gives them.
std::optional<Json> Entry(const XmpNode& item, std::size_t index, std::string_view prefix, Form form,
                          const FormatRow* format) {
  if (item.shape != XmpShape::kStruct || !item.qualifiers.empty()) return std::nullopt;
  auto named = [&](const char* property) { return std::string(prefix) + ':' + property; };
  if (Integer(Simple(item.Field(named(kIndexProperty)))) != static_cast<std::int32_t>(index)) return std::nullopt;
  std::size_t fields = 1;
  Json entry = Json::object();
  for (const FieldRow& field : FieldsOf(form)) {
    const XmpNode* node = item.Field(named(field.property));
    if (node == nullptr) {
      if (field.required) return std::nullopt;
      continue;
    }
    ++fields;
    const Text text = Simple(node);
    std::optional<Json> value = field.timecode ? Timecode(text, format)
                                : text         ? std::optional<Json>(*text)
                                               : std::nullopt;
    if (!value) return std::nullopt;
    entry[field.name] = std::move(*value);
  }
  return fields == item.children.size() ? std::optional<Json>(std::move(entry)) : std::nullopt;
}

// A list from its ordered array of items and the count beside it.
std::optional<Json> List(const XmpNode& array, const XmpNode& count, Form form, const FormatRow* format) {
  if (array.shape != XmpShape::kSeq || !array.qualifiers.empty() || array.children.empty() ||
      Integer(Simple(&count)) != static_cast<std::int32_t>(array.children.size()))
    return std::nullopt;
  const std::string_view prefix = std::string_view(array.name).substr(0, array.name.find(':'));
  Json entries = Json::array();
  for (std::size_t i = 0; i < array.children.size(); ++i) {
    std::optional<Json> entry = Entry(array.children[i], i, prefix, form, format);
    if (!entry) return std::nullopt;
    entries.push_back(std::move(*entry));
  }
  return entries;
}

// The value of key `row` from its properties, all of which the packet holds; none when one is not in the form
// the key writes.
std::optional<Json> Value(const KeyRow& row, const std::vector<const XmpNode*>& nodes, const FormatRow* format) {
  const XmpNode& first = *nodes.front();
  switch (row.form) {
    case Form::Text: {
      // The channels: the count is made from the description that follows it.
      const Text text = OneText(*nodes.back());
      if (nodes.size() > 1 && !Integer(Simple(&first))) return std::nullopt;
      return text ? std::optional<Json>(*text) : std::nullopt;
    }
    case Form::Boolean: {
      const Text text = Simple(&first);
      if (text == "True" || text == "False") return Json(*text == "True");
      return std::nullopt;
    }
    case Form::Date: {
      const Text text = Simple(&first);
      return text && ScanDate(*text) ? std::optional<Json>(*text) : std::nullopt;
    }
    case Form::Timecode:
      return Timecode(Simple(&first), format);
    case Form::Integer: {
      const auto n = Integer(Simple(&first));
      return n ? std::optional<Json>(*n) : std::nullopt;
    }
    case Form::FrameSize: {
      const auto width = Integer(Simple(&first)), height = Integer(Simple(nodes[1]));
      if (!width || !height) return std::nullopt;
      return Json{{field::kWidth, *width}, {field::kHeight, *height}};
    }
    case Form::Decimal: {
      const auto d = Decimal(Simple(&first));
      return d ? std::optional<Json>(*d) : std::nullopt;
    }
    case Form::FormatCode: {
      const Text name = Simple(&first);
      if (name && name->empty()) return Json(kUnnamedCode);
      for (const FormatRow& known : FormatRows())
        if (name && *name == known.name) return Json(known.name);
      return std::nullopt;
    }
    case Form::Markers:
    case Form::CaptureTimecodes:
    case Form::Custom:
      return List(first, *nodes[1], row.form, format);
  }
  return std::nullopt;
}

bool IsVersionStamp(const XmpNode& property) {
#define KXMPMETA_VERSION_STAMP(Uri, Property, Value)                                       \
  return property.ns == Uri && property.name.size() > std::string_view(Property).size() && \
         property.name.ends_with(std::string(":") + Property);
#include "kxmpmeta/namespaces.def"
}

}  // namespace

PacketJob ReadPacketJob(const XmpTree& packet) {
  PacketJob result;
  const FormatRow* format = CountedFormatOf(packet);
  std::set<std::string> held;
  for (const KeyRow& row : KeyRows()) {
    const std::vector<std::string> own = ComponentProperties(row);
    std::vector<const XmpNode*> nodes;
    for (const std::string& name : own)
      if (const XmpNode* node = packet.Find(name)) nodes.push_back(node);
    if (nodes.size() != own.size()) continue;
    if (std::optional<Json> value = Value(row, nodes, format)) {
      result.job[row.name] = std::move(*value);
      // The standard schema's restatement beside them is written again from the key's value.
      for (const std::string& name : KeyProperties(row)) held.insert(name);
    }
  }
  // What the job reader would refuse is left to the packet, as the probe leaves out what it finds unfit.
  for (const JobProblem& problem : ParseJob(JsonText(result.job)).problems) {
    const std::string key = problem.place.substr(0, problem.place.find_first_of(".["));
    if (const KeyRow* row = FindKey(key); row != nullptr && result.job.erase(key) > 0)
      for (const std::string& name : KeyProperties(*row)) held.erase(name);
  }
  for (const XmpNode& property : packet.properties)
    if (!held.contains(property.name) && !IsVersionStamp(property)) result.unheld.push_back(property.name);
  return result;
}

bool HoldsKey(const XmpTree& packet, const KeyRow& row) {
  for (const std::string& name : KeyProperties(row))
    if (packet.Find(name) != nullptr) return true;
  return false;
}

std::string UnheldNote(const std::vector<std::string>& unheld) {
  constexpr std::size_t kNamed = 5;
  if (unheld.empty()) return "";
  std::string note =
      std::to_string(unheld.size()) + (unheld.size() == 1 ? " property" : " properties") + " no job key holds: ";
  for (std::size_t i = 0; i < unheld.size() && i < kNamed; ++i) note += (i == 0 ? "" : ", ") + unheld[i];
  return note + (unheld.size() > kNamed ? ", …" : "");
}

}  // namespace kxmpmeta::cli::job
