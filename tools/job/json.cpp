#include "job/json.hpp"

#include <algorithm>
#include <cctype>
#include <memory>
#include <unordered_set>
#include <utility>
#include <vector>

namespace kxmpmeta::cli::job {

namespace {

// Objects with more keys than this find their repeated keys through a set;
// smaller ones look at their own keys.
constexpr std::size_t kKeysScanned = 16;

// Builds the document from the parser's events, as nlohmann's own builder
// does, hands each completed top-level member and element of one to the
// sink, and finds repeated keys with one key set per open object.
class Builder {
 public:
  Builder(Report& report, JsonSink* sink) : report_(report), sink_(sink) {}

  bool null() { return Scalar(nullptr); }
  bool boolean(bool value) { return Scalar(value); }
  bool number_integer(Json::number_integer_t value) { return Scalar(value); }
  bool number_unsigned(Json::number_unsigned_t value) { return Scalar(value); }
  bool number_float(Json::number_float_t value, const Json::string_t&) { return Scalar(value); }
  bool string(Json::string_t& value) { return Scalar(std::move(value)); }
  bool binary(Json::binary_t& value) { return Scalar(Json::binary(std::move(value))); }
  bool start_object(std::size_t) { return Open(Json::object()); }
  bool start_array(std::size_t) { return Open(Json::array()); }
  bool end_object() { return Close(); }
  bool end_array() { return Close(); }

  bool key(Json::string_t& name) {
    if (skipped_ > 0) return true;
    Frame& frame = frames_.back();
    auto& object = frame.container->get_ref<Json::object_t&>();
    bool repeated;
    if (frame.keys) {
      repeated = !frame.keys->insert(name).second;
    } else {
      repeated = std::any_of(object.begin(), object.end(), [&](const auto& member) { return member.first == name; });
      if (!repeated && object.size() + 1 > kKeysScanned) {
        frame.keys = std::make_unique<std::unordered_set<std::string>>();
        for (const auto& member : object) frame.keys->insert(member.first);
        frame.keys->insert(name);
      }
    }
    if (repeated) {
      Repeated(name);
      skipNext_ = true;
    } else {
      key_ = std::move(name);
    }
    return true;
  }

  bool parse_error(std::size_t position, const std::string&, const nlohmann::detail::exception& error) {
    const auto* parse = dynamic_cast<const nlohmann::detail::parse_error*>(&error);
    error_ = Error{position, error.what(), parse != nullptr, parse != nullptr ? parse->byte : 0};
    return false;
  }

  struct Error {
    std::size_t position;  // characters read when the parser stopped
    std::string what;
    bool parse;        // false for a number out of range
    std::size_t byte;  // parse_error::byte
  };

  Json root;
  std::optional<Error> error_;
  bool tooDeep = false;

 private:
  struct Frame {
    Json* container;
    std::unique_ptr<std::unordered_set<std::string>> keys;
  };

  // Where `value` goes: the root, the end of the open array, or the open object under the latest key.
  Json* Insert(Json&& value) {
    if (frames_.empty()) {
      root = std::move(value);
      return &root;
    }
    Json& open = *frames_.back().container;
    if (open.is_array()) {
      auto& array = open.get_ref<Json::array_t&>();
      array.push_back(std::move(value));
      return &array.back();
    }
    auto& object = open.get_ref<Json::object_t&>();
    object.emplace_back(std::move(key_), std::move(value));
    return &object.back().second;
  }

  // A value under a repeated key, and everything inside it, is left out.
  bool Skipping() {
    if (skipped_ > 0) return true;
    if (!skipNext_) return false;
    skipNext_ = false;
    return true;
  }

  bool Scalar(Json&& value) {
    if (!Skipping()) Completed(*Insert(std::move(value)));
    return true;
  }

  // Hands `value`, just completed, to the sink if it is a top-level member or
  // an element of one, and frees it.
  void Completed(Json& value) {
    if (sink_ == nullptr || frames_.empty() || !root.is_object()) return;
    const std::string& key = root.get_ref<Json::object_t&>().back().first;
    if (frames_.size() == 1) {
      sink_->Member(key, value);
    } else if (frames_.size() == 2 && frames_[1].container->is_array()) {
      sink_->Element(key, frames_[1].container->size() - 1, value);
    } else {
      return;
    }
    value = nullptr;
  }

  bool Open(Json&& container) {
    if (++depth_ > kMaxJobDepth) {
      tooDeep = true;
      return false;
    }
    if (Skipping()) {
      ++skipped_;
      return true;
    }
    frames_.push_back({Insert(std::move(container)), nullptr});
    return true;
  }

  bool Close() {
    --depth_;
    if (skipped_ > 0) {
      --skipped_;
    } else {
      Json& closed = *frames_.back().container;
      frames_.pop_back();
      Completed(closed);
    }
    return true;
  }

  // The place of `name` in the innermost open object, from the open containers' latest members.
  void Repeated(const std::string& name) {
    if (report_.Full()) return report_.Skip();
    std::string place;
    for (std::size_t i = 0; i + 1 < frames_.size(); ++i) {
      const Json& open = *frames_[i].container;
      place = open.is_array() ? Index(place, open.size() - 1)
                              : Field(place, open.get_ref<const Json::object_t&>().back().first);
    }
    report_.Fail(Field(place, name), "duplicate key " + Quoted(name) + "; each key may appear once in an object");
  }

  Report& report_;
  JsonSink* sink_;  // null when the document is kept whole
  std::vector<Frame> frames_;
  std::size_t depth_ = 0;
  std::size_t skipped_ = 0;  // containers open inside a left-out value
  bool skipNext_ = false;    // the next value is under a repeated key
  std::string key_;
};

// Line and column (both from 1) of byte `offset` of `text`; the column counts characters.
std::string LineColumn(std::string_view text, std::size_t offset) {
  offset = std::min(offset, text.size());
  std::size_t line = 1, column = 1;
  for (std::size_t i = 0; i < offset; ++i) {
    if (text[i] == '\n') {
      ++line, column = 1;
    } else if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80) {
      ++column;
    }
  }
  return "line " + std::to_string(line) + ", column " + std::to_string(column);
}

// The start of the string still open at offset `end`, or npos when none is.
std::size_t OpenString(std::string_view text, std::size_t end) {
  std::size_t start = std::string_view::npos;
  for (std::size_t i = 0; i < end; ++i) {
    if (start != std::string_view::npos && text[i] == '\\')
      ++i;
    else if (text[i] == '"')
      start = start == std::string_view::npos ? i : std::string_view::npos;
  }
  return start;
}

// Where the token the parser stopped in begins. `read` counts the characters
// it read; the last of them ends a whole token (a string, a number, a word)
// or is the character it could not take. A string the text ends in is
// pointed at where it opens.
std::size_t TokenStart(std::string_view text, std::size_t read) {
  std::size_t last = read > 0 ? read - 1 : 0;
  if (last >= text.size() || text[last] == '"') {
    last = std::min(last, text.size());
    const std::size_t open = OpenString(text, last);
    return open != std::string_view::npos ? open : last;
  }
  auto literal = [](char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '+' || c == '-' || c == '.'; };
  if (literal(text[last]))
    while (last > 0 && literal(text[last - 1])) --last;
  return last;
}

// Offset of the bracket that opens level kMaxJobDepth + 1.
std::size_t TooDeepAt(std::string_view text) {
  std::size_t depth = 0;
  bool inString = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (inString) {
      if (c == '\\')
        ++i;
      else if (c == '"')
        inString = false;
    } else if (c == '"') {
      inString = true;
    } else if (c == '[' || c == '{') {
      if (++depth > kMaxJobDepth) return i;
    } else if (c == ']' || c == '}') {
      --depth;
    }
  }
  return text.size();
}

// The parser's message without its "[json.exception…] parse error at …: " lead.
std::string Message(const std::string& what) {
  std::string message = what;
  if (const auto close = message.find("] "); close != std::string::npos) message.erase(0, close + 2);
  if (message.rfind("parse error", 0) == 0)
    if (const auto colon = message.find(": "); colon != std::string::npos) message.erase(0, colon + 2);
  return "invalid JSON: " + Printable(message);
}

std::optional<Json> Read(std::string_view text, Report& report, JsonSink* sink) {
  Builder builder(report, sink);
  const bool parsed = Json::sax_parse(text.begin(), text.end(), &builder);
  if (builder.tooDeep || builder.error_ || !parsed) report.Clear();
  if (builder.tooDeep) {
    report.Fail(LineColumn(text, TooDeepAt(text)),
                "invalid JSON: nested deeper than " + std::to_string(kMaxJobDepth) + " levels");
    return std::nullopt;
  }
  if (builder.error_) {
    const auto& e = *builder.error_;
    // A number out of range is reported once it has been read whole, with no byte.
    report.Fail(LineColumn(text, TokenStart(text, e.parse ? e.byte : e.position)), Message(e.what));
    return std::nullopt;
  }
  if (!parsed) {
    report.Fail("", "invalid JSON");
    return std::nullopt;
  }
  return std::move(builder.root);
}

}  // namespace

std::optional<Json> ReadJson(std::string_view text, Report& report, JsonSink& sink) {
  return Read(text, report, &sink);
}

std::optional<Json> ReadJson(std::string_view text, Report& report) { return Read(text, report, nullptr); }

std::string JsonText(const Json& json, int indent) {
  return json.dump(indent, ' ', false, Json::error_handler_t::replace);
}

}  // namespace kxmpmeta::cli::job
