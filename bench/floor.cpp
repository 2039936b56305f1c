/*
 * Does the component's document work with direct exempi calls, as the reference the component is
 * measured against. A Toolkit object keeps exempi started and holds the prefixes it answered with;
 * WriteMarkers and WriteCustomPairs build their item paths from these, and Serialize turns a
 * document into text. Encode needs no Toolkit object: it starts exempi, registers the namespaces,
 * hands over to EncodeDocuments and stops exempi again. The other functions rely on a toolkit that
 * is already started and has the namespaces registered.
 */
#include "bench/floor.hpp"

#include <exempi/xmpconsts.h>

#include <cstdint>
#include <stdexcept>

namespace Kelmaran::Bench::Floor {

namespace {

// The option values the component passes (ordered array, structure item,
// no packet wrapper).
constexpr std::uint32_t kOrderedArray = 0x400;
constexpr std::uint32_t kStructItem = 0x100;
constexpr std::uint32_t kOmitWrapper = 0x10;

// Turns a false result into an exception, so a failed call cannot pass as a quick run; `what`
// names the step.
void Require(bool ok, const char* what) {
  if (!ok) throw std::runtime_error(std::string("toolkit call failed in the floor: ") + what);
}

/// Registers every namespace in table order, keeping the prefixes the toolkit answers with.
void RegisterAll(std::array<std::string, kNamespaces.size()>* prefixes) {
  XmpStringPtr prefix = xmp_string_new();
  for (const NamespaceEntry& entry : kNamespaces) {
    // exempi answers false when the URI already had another prefix; the
    // prefix it uses is in the string either way.
    xmp_register_namespace(entry.uri, entry.prefix, prefix);
    if (prefixes != nullptr) {
      // Stored by the entry's id and not by its place in the table, because Toolkit::Prefix looks
      // it up by id.
      std::string& out = (*prefixes)[static_cast<std::size_t>(entry.id)];
      out = xmp_string_cstr(prefix);
      // The paths add their own colon, so an answer of "abc:" is kept as "abc".
      if (!out.empty() && out.back() == ':') out.pop_back();
    }
  }
  xmp_string_free(prefix);
}

/// The item count, found as the component finds it: galloping up over item existence, then halving.
std::int32_t CountItems(XmpPtr document, const char* ns, const std::string& array) {
  // One string is rewritten for each probe, giving array[1], array[2] and so on; XMP numbers items
  // from 1.
  std::string path;
  const auto has = [&](std::int32_t k) {
    path.assign(array).append(1, '[').append(std::to_string(k)).append(1, ']');
    return xmp_has_property(document, ns, path.c_str());
  };
  // `present` is 0 or an item known to exist. With 5 items, the probes find 1 and 3 but not 7,
  // then halving finds 5 but not 6, so the result is 5. With no items, the single probe of item 1
  // fails and the result is 0. This needs items numbered without gaps.
  std::int32_t present = 0;
  std::int32_t step = 1;
  while (has(present + step)) {
    present += step;
    step *= 2;
  }
  std::int32_t absent = present + step;
  while (absent - present > 1) {
    const std::int32_t mid = present + (absent - present) / 2;
    (has(mid) ? present : absent) = mid;
  }
  return present;
}

/// The paths of one list, composed once.
struct ListPaths {
  std::string array;  // prefix:array
  std::string item;   // prefix:array[last()]
  std::string Field(const std::string& prefix, const char* name) const { return item + "/" + prefix + ":" + name; }
};

// Prefix "p" and array "MarkerInfo" give the item path "p:MarkerInfo[last()]", and Field(prefix,
// "time") then gives "p:MarkerInfo[last()]/p:time".
ListPaths PathsOf(const std::string& prefix, const char* array) {
  ListPaths paths{prefix + ":" + array, {}};
  paths.item = paths.array + "[last()]";
  return paths;
}

}  // namespace

Toolkit::Toolkit() {
  Require(xmp_init(), "xmp_init");
  RegisterAll(&prefixes_);
}

// Documents should be freed before this runs, as the sides in cases.cpp do in their destructors.
Toolkit::~Toolkit() { xmp_terminate(); }

// The caller owns the document and must release it with xmp_free.
XmpPtr NewDocument() {
  XmpPtr document = xmp_new_empty();
  Require(document != nullptr, "xmp_new_empty");
  Require(xmp_set_property(document, kVersionNamespace, kVersionProperty, kVersionValue, 0), "version");
  return document;
}

// `count` must not exceed input.texts.size(). A count of zero writes neither the array nor
// NMarkers.
void WriteMarkers(XmpPtr document, const Toolkit& toolkit, const MarkerInput& input, std::size_t count) {
  if (count == 0) return;
  const char* ns = NamespaceUri(Ns::Marker);
  const std::string& prefix = toolkit.Prefix(Ns::Marker);
  const ListPaths paths = PathsOf(prefix, "MarkerInfo");
  const std::string index = paths.Field(prefix, "index");
  const std::string time = paths.Field(prefix, "time");
  const std::string comment = paths.Field(prefix, "comment");
  const std::string chapter = paths.Field(prefix, "chapter");
  const std::string type = paths.Field(prefix, "markertype");
  for (std::size_t i = 0; i < count; ++i) {
    const FloorMarker& marker = input.texts[i];
    // A null value with the structure option appends an empty structure. It is now the last item,
    // so the last() paths composed above reach it and need no rebuilding for each marker.
    Require(xmp_append_array_item(document, ns, "MarkerInfo", kOrderedArray, nullptr, kStructItem), "append");
    Require(xmp_set_property_int32(document, ns, index.c_str(), static_cast<std::int32_t>(i), 0), "index");
    Require(xmp_set_property(document, ns, time.c_str(), marker.time.c_str(), 0), "time");
    Require(xmp_set_property(document, ns, comment.c_str(), marker.comment.c_str(), 0), "comment");
    Require(xmp_set_property(document, ns, chapter.c_str(), marker.chapter.c_str(), 0), "chapter");
    Require(xmp_set_property(document, ns, type.c_str(), marker.type.c_str(), 0), "markertype");
  }
  // Counted from the document and not taken from `count`, so the probing is part of the floor's
  // work and items already in the array are included.
  Require(xmp_set_property_int32(document, ns, "NMarkers", CountItems(document, ns, paths.array), 0), "NMarkers");
}

// Uses the same scheme as WriteMarkers. names8 and values8 are read in parallel and must be
// equally long; empty input writes neither the array nor NXtras.
void WriteCustomPairs(XmpPtr document, const Toolkit& toolkit, const CustomInput& input) {
  if (input.names8.empty()) return;
  const char* ns = NamespaceUri(Ns::Xtra);
  const std::string& prefix = toolkit.Prefix(Ns::Xtra);
  const ListPaths paths = PathsOf(prefix, "Xtras");
  const std::string index = paths.Field(prefix, "index");
  const std::string name = paths.Field(prefix, "name");
  const std::string value = paths.Field(prefix, "value");
  for (std::size_t i = 0; i < input.names8.size(); ++i) {
    Require(xmp_append_array_item(document, ns, "Xtras", kOrderedArray, nullptr, kStructItem), "append");
    Require(xmp_set_property_int32(document, ns, index.c_str(), static_cast<std::int32_t>(i), 0), "index");
    Require(xmp_set_property(document, ns, name.c_str(), input.names8[i].c_str(), 0), "name");
    Require(xmp_set_property(document, ns, value.c_str(), input.values8[i].c_str(), 0), "value");
  }
  Require(xmp_set_property_int32(document, ns, "NXtras", CountItems(document, ns, paths.array), 0), "NXtras");
}

std::size_t Serialize(XmpPtr document, std::string* text) {
  XmpStringPtr buffer = xmp_string_new();
  const bool ok = xmp_serialize_and_format(document, buffer, kOmitWrapper, 0, "", "", 0);
  const std::size_t length = xmp_string_len(buffer);
  // Copied before the exempi string that owns the characters is freed.
  if (ok && text != nullptr) text->assign(xmp_string_cstr(buffer), length);
  // Freed ahead of the check, so a failed serialisation does not leak the string.
  xmp_string_free(buffer);
  Require(ok, "serialize");
  return length;
}

// The prefixes are not kept, because EncodeDocuments addresses its properties by namespace URI and
// plain name, without paths.
void Encode(const EncodeInput& input, Dates dates, Packets* packets) {
  Require(xmp_init(), "xmp_init");
  // One result string per registration, as the component has.
  for (const NamespaceEntry& entry : kNamespaces) {
    XmpStringPtr prefix = xmp_string_new();
    xmp_register_namespace(entry.uri, entry.prefix, prefix);
    xmp_string_free(prefix);
  }
  // No date document is passed, so every document is made and freed inside this call, before the
  // toolkit ends.
  EncodeDocuments(input, dates, packets);
  xmp_terminate();
}

void EncodeDocuments(const EncodeInput& input, Dates dates, Packets* packets, XmpPtr keptDateDocument) {
  // Indexed by the property's Doc value, which must number file, video and audio as 0, 1 and 2 to
  // agree with `texts` below.
  XmpPtr documents[] = {NewDocument(), NewDocument(), NewDocument()};
  XmpPtr dateDocument = keptDateDocument;
  for (const FloorProperty& p : input.properties) {
    XmpPtr document = documents[static_cast<std::size_t>(p.doc)];
    if (!p.isDate) {
      Require(xmp_set_property(document, p.ns, p.name, p.text.c_str(), 0), p.name);
      continue;
    }
    const XmpDateTime date{p.date.year,   p.date.month,  p.date.day,    p.date.hour,     p.date.minute,
                           p.date.second, p.date.tzSign, p.date.tzHour, p.date.tzMinute, p.date.nanoSecond};
    if (dates == Dates::Direct) {
      Require(xmp_set_property_date(document, p.ns, p.name, &date, 0), p.name);
      continue;
    }
    // The C interface has no date-to-text conversion: the date is set on a
    // document kept for the purpose, read back as text and that text set.
    if (dateDocument == nullptr) dateDocument = xmp_new_empty();
    Require(dateDocument != nullptr, "xmp_new_empty");
    // The same property is overwritten for each date, so the helper document never holds more than
    // one.
    Require(xmp_set_property_date(dateDocument, NS_XAP, "CreateDate", &date, 0), "date");
    XmpStringPtr text = xmp_string_new();
    std::uint32_t options = 0;
    const bool ok = xmp_get_property(dateDocument, NS_XAP, "CreateDate", text, &options) &&
                    xmp_set_property(document, p.ns, p.name, xmp_string_cstr(text), 0);
    // Released before the check, so that neither a failed read nor a failed write leaks it.
    xmp_string_free(text);
    Require(ok, p.name);
  }
  // Without `packets` these stay null, and the second serialisation below does its work but copies
  // no text out.
  std::string* texts[] = {nullptr, nullptr, nullptr};
  if (packets != nullptr) texts[0] = &packets->file, texts[1] = &packets->video, texts[2] = &packets->audio;
  for (std::size_t d = 0; d < 3; ++d) {
    Serialize(documents[d]);
    Serialize(documents[d], texts[d]);
  }
  for (XmpPtr document : documents) xmp_free(document);
  // Only a document made here is freed; one passed in still belongs to the caller.
  if (dateDocument != nullptr && dateDocument != keptDateDocument) xmp_free(dateDocument);
}

}  // namespace Kelmaran::Bench::Floor
