// Reading a job's JSON: the document with each key once, or the one problem
// that makes it no JSON, at its line and column.
#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <string_view>

#include "job/report.hpp"

namespace kxmpmeta::cli::job {

/// A job's document; objects keep their keys in file order.
using Json = nlohmann::ordered_json;

/// Takes a job's values as the text is read, so the document never holds a
/// whole list: each element of an array under a top-level key, then each
/// top-level member, is handed over once complete and freed afterwards.
class JsonSink {
 public:
  virtual ~JsonSink() = default;
  /// Element `index` of the array under top-level key `key`.
  virtual void Element(const std::string& key, std::size_t index, Json& element) = 0;
  /// Top-level member `key`; an array's elements have already been handed over (and are null).
  virtual void Member(const std::string& key, Json& value) = 0;
};

/// Reads `text`, handing what it reads to `sink`, and returns the document
/// (the root with what the sink was given freed) when it is JSON. A key
/// repeated in one object is reported (and its later values left out).
/// Invalid JSON, nesting deeper than kMaxJobDepth and numbers too large for a
/// double clear the report and leave one problem alone. Time and memory grow
/// linearly with the text.
std::optional<Json> ReadJson(std::string_view text, Report& report, JsonSink& sink);

/// Reads `text` into a whole document, handing nothing over.
std::optional<Json> ReadJson(std::string_view text, Report& report);

/// `json` as text, indented by `indent` (-1: on one line); texts that are no UTF-8 (from a file or the
/// command line) are written with U+FFFD in their place.
std::string JsonText(const Json& json, int indent = -1);

}  // namespace kxmpmeta::cli::job
