#include "embed/formats/iso_native.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/errors.hpp"
#include "embed/formats/iso_boxes.hpp"
#include "embed/formats/media_file.hpp"

namespace kxmpmeta::cli {

namespace {

// How a place holds its text.
enum class Form {
  kItem,   // an item list entry: a data box of type 1 (UTF-8) and locale 0
  kText,   // a QuickTime text item: the text's size and language, then the text, UTF-8 for a packed language
  kAsset,  // a 3GPP asset: version and flags, a packed language, the text and a terminating zero
};

// The four items, and their names in messages.
struct Item {
  NativeItem member;
  const char* name;
};
constexpr Item kItems[] = {{&NativeTags::title, "title"},
                           {&NativeTags::artist, "artist"},
                           {&NativeTags::comment, "comment"},
                           {&NativeTags::copyright, "copyright"}};

struct Place {
  const char* type;
  std::size_t item;  // in kItems
  Form form;
  bool addable;  // an item kept nowhere goes here (at its home); otherwise only kept up where it is
};

// The places of the user data itself, and those of the item list, one row each.
const Place kUserDataPlaces[] = {
    {"\xA9nam", 0, Form::kText, true},
    {"\xA9"
     "ART",
     1, Form::kText, true},
    {"\xA9"
     "cmt",
     2, Form::kText, true},
    {"\xA9"
     "des",
     2, Form::kText, false},
    {"\xA9"
     "cpy",
     3, Form::kText, true},
    {"titl", 0, Form::kAsset, false},
    {"perf", 1, Form::kAsset, false},
    {"dscp", 2, Form::kAsset, false},
    {"cprt", 3, Form::kAsset, false},
};
const Place kItemListPlaces[] = {
    {"\xA9nam", 0, Form::kItem, true},
    {"\xA9"
     "ART",
     1, Form::kItem, true},
    {"\xA9"
     "cmt",
     2, Form::kItem, true},
    {"desc", 2, Form::kItem, false},
    {"cprt", 3, Form::kItem, true},
};

// A QuickTime text item gives its text's size in 16 bits.
constexpr std::size_t kLongestText = 0xFFFF;
// The packed ISO 639-2 code of "und", for a text of no stated language.
constexpr std::uint16_t kUndetermined = 0x55C4;
// The packed ISO 639-2 code of "eng", which 3GPP assets are given as players write them.
constexpr std::uint16_t kEnglish = 0x15C7;
// QuickTime language codes below this are Macintosh languages, whose texts are not UTF-8.
constexpr std::uint16_t kFirstPackedLanguage = 0x400;

const Place* PlaceOf(const std::string& type, const auto& places) {
  for (const Place& place : places)
    if (type == place.type) return &place;
  return nullptr;
}

std::string Content(const std::string& bytes, const IsoBox& box) {
  return bytes.substr(box.start + box.header, box.size - box.header);
}

// The text a place holds as the form says it, where it is UTF-8 and whole; nothing otherwise.
std::optional<std::string> TextIn(const std::string& content, Form form) {
  switch (form) {
    case Form::kItem:
      for (const IsoBox& data : ChildBoxes(content, 0, content.size(), nullptr))
        if (data.type == "data" && data.size >= 16 && BigEndian32(content, data.start + 8) == 1)
          return content.substr(data.start + 16, data.size - 16);
      return std::nullopt;
    case Form::kText: {
      if (content.size() < 4 || BigEndian16(content, 2) < kFirstPackedLanguage) return std::nullopt;
      const std::size_t size = BigEndian16(content, 0);
      if (4 + size > content.size()) return std::nullopt;
      return content.substr(4, size);
    }
    case Form::kAsset:
      // A text in UTF-16 starts with its byte order mark.
      if (content.size() < 7 || content.back() != '\0' || content.compare(6, 2, "\xFE\xFF") == 0) return std::nullopt;
      return content.substr(6, content.size() - 7);
  }
  return std::nullopt;
}

// A new box of the place's form holding `text`, in the language of `old` (the content it replaces) where it has
// one that UTF-8 may stand in.
std::string BoxOf(const Place& place, const std::string& text, const std::string& old) {
  switch (place.form) {
    case Form::kItem:
      return BoxBytes(place.type, BoxBytes("data", BigEndianBytes(1) + BigEndianBytes(0) + text));
    case Form::kText: {
      // A longer text would be read cut at the size's 16 bits, its rest read as items of other languages.
      if (text.size() > kLongestText)
        throw Declined("the " + std::string(kItems[place.item].name) + " (" + std::to_string(text.size()) +
                       " bytes) is longer than the " + std::to_string(kLongestText) +
                       " bytes a QuickTime text item holds: tag the file without --native");
      const std::uint16_t language =
          old.size() >= 4 && BigEndian16(old, 2) >= kFirstPackedLanguage ? BigEndian16(old, 2) : kUndetermined;
      return BoxBytes(place.type,
                      BigEndianBytes16(static_cast<std::uint16_t>(text.size())) + BigEndianBytes16(language) + text);
    }
    case Form::kAsset:
      return BoxBytes(place.type, std::string(4, '\0') +
                                      (old.size() >= 6 ? old.substr(4, 2) : BigEndianBytes16(kEnglish)) + text + '\0');
  }
  return {};
}

class NativeEdit {
 public:
  NativeEdit(const std::string& items, const NativeTags& tags, IsoTagHome home)
      : items_(items), tags_(tags), home_(home), boxes_(ChildBoxes(items, 0, items.size(), nullptr)) {
    for (const IsoBox& box : boxes_) {
      if (const Place* place = PlaceOf(box.type, kUserDataPlaces)) kept_[place->item] = true;
      if (const std::optional<std::string> list = ItemListOf(box))
        for (const IsoBox& entry : ChildBoxes(*list, 0, list->size(), nullptr))
          if (const Place* place = PlaceOf(entry.type, kItemListPlaces)) kept_[place->item] = true;
    }
  }

  std::string Result() {
    std::string out;
    bool listed = false;
    for (const IsoBox& box : boxes_) {
      if (const Place* place = PlaceOf(box.type, kUserDataPlaces)) {
        out += Edited(*place, items_, box);
      } else if (ItemListOf(box)) {
        out += EditedMeta(box);
        listed = true;
      } else {
        out += items_.substr(box.start, box.size);
      }
    }
    if (home_ == IsoTagHome::kUserDataText) return out + Added(kUserDataPlaces);
    const std::string added = Added(kItemListPlaces);
    if (listed || added.empty()) return out;
    return out + BoxBytes("meta", std::string(4, '\0') + Handler() + BoxBytes("ilst", added));
  }

 private:
  // The place's box with the new text, as it was when the text is the same, or nothing when the item goes.
  std::string Edited(const Place& place, const std::string& bytes, const IsoBox& box) const {
    const std::optional<std::string>& text = tags_.*kItems[place.item].member;
    if (!text) return "";
    const std::string content = Content(bytes, box);
    if (TextIn(content, place.form) == text) return bytes.substr(box.start, box.size);
    return BoxOf(place, *text, content);
  }

  // The new boxes, at their home, of the items kept nowhere.
  std::string Added(const auto& places) const {
    std::string out;
    for (const Place& place : places) {
      const std::optional<std::string>& text = tags_.*kItems[place.item].member;
      if (place.addable && !kept_[place.item] && text) out += BoxOf(place, *text, "");
    }
    return out;
  }

  // The item list of an iTunes meta box (its handler "mdir"), or nothing for any other box.
  std::optional<std::string> ItemListOf(const IsoBox& box) const {
    if (box.type != "meta") return std::nullopt;
    const std::string content = Content(items_, box);
    const std::size_t skip = FullBoxSkip(content);
    bool mdir = false;
    std::optional<std::string> list;
    for (const IsoBox& child : ChildBoxes(content, skip, content.size(), nullptr)) {
      if (child.type == "hdlr" && child.size >= 20) mdir = content.compare(child.start + 16, 4, "mdir") == 0;
      if (child.type == "ilst") list = Content(content, child);
    }
    if (!mdir) return std::nullopt;
    return list.value_or("");
  }

  // The meta box with its item list edited, an item list added when it had none and items are to be added.
  std::string EditedMeta(const IsoBox& box) const {
    const std::string content = Content(items_, box);
    const std::size_t skip = FullBoxSkip(content);
    std::string children = content.substr(0, skip);
    bool listed = false;
    for (const IsoBox& child : ChildBoxes(content, skip, content.size(), nullptr)) {
      if (child.type != "ilst") {
        children += content.substr(child.start, child.size);
        continue;
      }
      const std::string list = Content(content, child);
      std::string entries;
      for (const IsoBox& entry : ChildBoxes(list, 0, list.size(), nullptr)) {
        const Place* place = PlaceOf(entry.type, kItemListPlaces);
        entries += place != nullptr ? Edited(*place, list, entry) : list.substr(entry.start, entry.size);
      }
      if (home_ == IsoTagHome::kItemList) entries += Added(kItemListPlaces);
      children += BoxBytes("ilst", entries);
      listed = true;
    }
    const std::string added = home_ == IsoTagHome::kItemList ? Added(kItemListPlaces) : "";
    if (!listed && !added.empty()) children += BoxBytes("ilst", added);
    return BoxBytes("meta", children);
  }

  // ISO's meta box carries a version and flags before its boxes; QuickTime's does not.
  static std::size_t FullBoxSkip(const std::string& content) {
    return content.size() >= 12 && BigEndian32(content, 0) == 0 ? 4 : 0;
  }

  // The handler of an iTunes meta box, as players write it.
  static std::string Handler() {
    return BoxBytes("hdlr", std::string(8, '\0') + "mdir" + "appl" + std::string(8, '\0') + '\0');
  }

  const std::string& items_;
  const NativeTags& tags_;
  const IsoTagHome home_;
  const std::vector<IsoBox> boxes_;
  bool kept_[std::size(kItems)] = {};
};

}  // namespace

std::string WithNativeTags(const std::string& items, const NativeTags& tags, IsoTagHome home) {
  return NativeEdit(items, tags, home).Result();
}

}  // namespace kxmpmeta::cli
