// The lists of languages the toolkit would rewrite. When it parses a packet,
// the XMP toolkit gives the second item of every list of languages that holds
// two, one of them "x-default", the default's text: a title "Old" with a "de"
// item "Alt" becomes "Old" twice. So the packet's own text is read with
// expat, which the toolkit reads it with too, before the toolkit parses it.
#include <expat.h>

#include <algorithm>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "embed/toolkit.hpp"

namespace kxmpmeta::cli {

namespace {

constexpr const char* kRdf = "http://www.w3.org/1999/02/22-rdf-syntax-ns#";
constexpr const char* kXmlLang = "http://www.w3.org/XML/1998/namespace|lang";

struct Item {
  std::string lang;
  std::string text;
  bool simple = true;  // text alone, no element inside
};

// An element open on the way down, with the items of a list of languages.
struct Open {
  std::string name;  // "prefix:local" of a property element, else empty
  bool alt = false;
  bool item = false;
  std::vector<Item> items;
};

struct Reading {
  std::vector<Open> open;
  // The item of the list that the innermost open element is, or null.
  Item* OpenItem() { return open.size() >= 2 && open.back().item ? &open[open.size() - 2].items.back() : nullptr; }
  std::vector<std::string> rewritten;
  std::size_t description = std::string::npos;  // where the rdf:Description the properties are in is open
};

// Whether `name`, "uri|local|prefix" as expat names an element or attribute with its triplet, is `wanted`
// ("uri|local").
bool Is(const char* name, const std::string& wanted) {
  return std::string_view(name).starts_with(wanted) && (name[wanted.size()] == '\0' || name[wanted.size()] == '|');
}
bool IsRdf(const char* name, const char* local) { return Is(name, std::string(kRdf) + "|" + local); }

std::string Prefixed(const char* name) {
  const std::string text = name;
  const std::size_t bar = text.find('|'), second = text.find('|', bar + 1);
  if (bar == std::string::npos) return text;
  const std::string local = text.substr(bar + 1, second == std::string::npos ? std::string::npos : second - bar - 1);
  return second == std::string::npos ? local : text.substr(second + 1) + ":" + local;
}

void XMLCALL Start(void* data, const char* name, const char** attributes) {
  auto& r = *static_cast<Reading*>(data);
  Open element;
  if (Item* item = r.OpenItem()) item->simple = false;
  if (IsRdf(name, "Alt")) element.alt = true;
  if (IsRdf(name, "li") && !r.open.empty() && r.open.back().alt) {
    Item item;
    for (const char** a = attributes; a[0] != nullptr; a += 2)
      if (Is(a[0], kXmlLang)) item.lang = a[1];
    r.open.back().items.push_back(item);
    element.item = true;
  }
  if (IsRdf(name, "Description") && r.description == std::string::npos) r.description = r.open.size();
  if (r.description != std::string::npos && r.open.size() == r.description + 1) element.name = Prefixed(name);
  r.open.push_back(std::move(element));
}

void XMLCALL End(void* data, const char*) {
  auto& r = *static_cast<Reading*>(data);
  const Open element = std::move(r.open.back());
  r.open.pop_back();
  if (r.description == r.open.size()) r.description = std::string::npos;
  if (!element.alt || element.items.size() != 2) return;
  const Item &a = element.items[0], &b = element.items[1];
  const bool languages = !a.lang.empty() && !b.lang.empty() && (a.lang == "x-default" || b.lang == "x-default");
  if (!languages || !a.simple || !b.simple || a.text == b.text) return;
  // Named by the property that holds the list, however deep in it the list is.
  for (const Open& outer : r.open)
    if (!outer.name.empty()) {
      if (r.rewritten.empty() || r.rewritten.back() != outer.name) r.rewritten.push_back(outer.name);
      return;
    }
}

void XMLCALL Text(void* data, const char* text, int length) {
  if (Item* item = static_cast<Reading*>(data)->OpenItem()) item->text.append(text, static_cast<std::size_t>(length));
}

struct ParserDeleter {
  void operator()(XML_Parser parser) const { XML_ParserFree(parser); }
};

}  // namespace

std::vector<std::string> ListsTheToolkitRewrites(const std::string& packet) {
  const std::unique_ptr<XML_ParserStruct, ParserDeleter> parser(XML_ParserCreateNS(nullptr, '|'));
  if (!parser) throw std::bad_alloc();
  Reading reading;
  XML_SetReturnNSTriplet(parser.get(), 1);
  XML_SetUserData(parser.get(), &reading);
  XML_SetElementHandler(parser.get(), Start, End);
  XML_SetCharacterDataHandler(parser.get(), Text);
  // A text expat refuses is one the toolkit refuses too; what was read so far still counts.
  constexpr std::size_t kPiece = std::size_t{1} << 30;
  for (std::size_t at = 0; at == 0 || at < packet.size(); at += kPiece) {
    const std::size_t size = std::min(kPiece, packet.size() - at);
    if (XML_Parse(parser.get(), packet.data() + at, static_cast<int>(size), at + size == packet.size()) !=
        XML_STATUS_OK)
      break;
  }
  return reading.rewritten;
}

}  // namespace kxmpmeta::cli
