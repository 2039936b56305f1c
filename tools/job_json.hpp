// Reading a job's JSON: the document with each key once, or the one problem
// that makes it no JSON, at its line and column.
#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <string_view>

#include "job_report.hpp"

namespace kxmpmeta::cli::job {

/// A job's document; objects keep their keys in file order.
using Json = nlohmann::ordered_json;

/// Reads `text`. A key repeated in one object is reported (and its later
/// values left out); invalid JSON, nesting deeper than kMaxJobDepth and
/// numbers too large for a double give one problem alone and no document.
/// Time and memory grow linearly with the text.
std::optional<Json> ReadJson(std::string_view text, Report& report);

}  // namespace kxmpmeta::cli::job
