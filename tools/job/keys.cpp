// The key table: one row per metadata item, read from the public row file,
// with the few keys whose job form differs from the interface's value kind.
#include "job/keys.hpp"

#include <algorithm>
#include <array>
#include <ostream>
#include <vector>

#include "job/job.hpp"
#include "job/standard.hpp"
#include "job/timecodes.hpp"

namespace kxmpmeta::cli {

namespace job {
namespace {

using namespace Kelmaran;

// Runs at compile time while kKeyRows is built. Kinds with a case of their own ignore `count`;
// every other kind lands in the default, where the count decides.
constexpr Form FormOf(ValueKind kind, int count) {
  switch (kind) {
    case kMetaValueText:
      return Form::Text;
    case kMetaValueMarkers:
      return Form::Markers;
    case kMetaValueCaptureTimecodes:
      return Form::CaptureTimecodes;
    case kMetaValueTimecode:
      return Form::Timecode;
    case kMetaValueDate:
      return Form::Date;
    case kMetaValueDecimal:
      return Form::Decimal;
    default:
      // Two values make a width and height pair, so count 2 gives FrameSize; any other count, such
      // as 1, gives Integer.
      return count == 2 ? Form::FrameSize : Form::Integer;
  }
}

// Keys read otherwise than their value kind says, each with its reason.
struct OddKey {
  const char* name;
  Form form;
  // Limits a number to values above zero; FormText words the key's help by it.
  bool positive;
};
// A match replaces both `form` and `positive`, so a row has to repeat the form even when only the
// sign rule differs from what FormOf chose.
constexpr OddKey kOddKeys[] = {
    // An XMP Boolean: readers take only the texts "True" and "False".
    {key::kRightsMarked, Form::Boolean, false},
    // A format code, which jobs may also give by its name.
    {key::kTimecodeFormat, Form::FormatCode, false},
    // Rates and sizes: zero or less describes no stream.
    {key::kVideoBitrate, Form::Integer, true},
    {key::kFrameSize, Form::FrameSize, true},
    {key::kFrameRate, Form::Decimal, true},
    {key::kAudioBitrate, Form::Integer, true},
    {key::kAudioSampleRate, Form::Integer, true},
};

// The facts of the streams: the container's formats, the timeline, the codecs and the streams' measures.
constexpr const char* kStreamFacts[] = {
    key::kFormat,          key::kDuration,         key::kCaptureTimecodes, key::kVideoBitrate,  key::kFrameSize,
    key::kVideoType,       key::kFrameRate,        key::kVideoCompression, key::kVideoStandard, key::kVideoFormat,
    key::kAudioChannels,   key::kAudioCompression, key::kAudioSampleSize,  key::kAudioFormat,   key::kAudioBitrate,
    key::kAudioSampleRate, key::kTimecodeFormat,
};

// Works on its own copy of the row, which arrives with `positive` and `streamFact` false. The
// names are compared through string_view because == on two `const char*` would compare addresses,
// not characters.
constexpr KeyRow Adjusted(KeyRow row) {
  for (const auto& odd : kOddKeys)
    if (std::string_view(odd.name) == row.name) row.form = odd.form, row.positive = odd.positive;
  // The two lists are independent: the frame rate key is in both, so it ends up as a Decimal that
  // must be positive and as a stream fact.
  for (const char* fact : kStreamFacts)
    if (std::string_view(fact) == row.name) row.streamFact = true;
  return row;
}

// Each KXMPMETA_ITEM entry of the included file expands to one adjusted row, and to_array takes
// the length from the result. Rows keep the order of that file, with the custom row last, and
// FindKey, the help and the Markdown table all follow this order.
constexpr auto kKeyRows = std::to_array<KeyRow>({
#define KXMPMETA_ITEM(Name, Id, Kind, Count, Key, Sidecar, Property, Meaning, Unit) \
  Adjusted({Key, Id, FormOf(kMetaValue##Kind, Count), false, #Sidecar, Property, Meaning, Unit, false}),
#include "kxmpmeta/metadata_items.def"
    // The pairs are no item: they go through AddCustomMetadata and one commit.
    {key::kCustom, 0, Form::Custom, false, "file", "stXtr:Xtras, stXtr:NXtras", "free-form name and value pairs", "",
     false},
});

// The order of the rows is the order in which FieldList prints the fields.
constexpr FieldRow kTimecodeFields[] = {{field::kFormat, true, "name or code", nullptr, false},
                                        {field::kTime, true, R"("h:m:s:f")", nullptr, false}};
constexpr FieldRow kFrameSizeFields[] = {{field::kWidth, true, "integer", nullptr, false},
                                         {field::kHeight, true, "integer", nullptr, false}};
// The list entries' fields, with the fields of their items in the packet.
constexpr FieldRow kMarkerFields[] = {{field::kTime, true, "timecode", "time", true},
                                      {field::kComment, false, "", "comment", false},
                                      {field::kChapter, false, "", "chapter", false},
                                      {field::kType, false, "optional strings", "markertype", false}};
// An empty help text prints the name alone, so in kMarkerFields the help on the last field speaks
// for the optional names before it.
constexpr FieldRow kCaptureFields[] = {{field::kCaptureTime, true, "timecode", "capturetime", true},
                                       {field::kTime, true, "timecode", "time", true},
                                       {field::kComment, false, "optional string", "comment", false}};
constexpr FieldRow kPairFields[] = {{field::kName, true, "string", "name", false},
                                    {field::kValue, true, "string", "value", false}};

// {"width", "height"}; with the help, {"time": timecode, "comment", "chapter", "type": optional strings}.
std::string FieldList(Form form, bool withHelp) {
  std::string text;
  for (const auto& field : FieldsOf(form)) {
    // The first field brings the opening brace and later ones a comma, so this is meant for forms
    // that have fields: with none, the result would be a lone "}".
    text += (text.empty() ? "{\"" : ", \"") + std::string(field.name) + '"';
    // The first character is read without a null check, so a row without help needs "" and not
    // nullptr.
    if (withHelp && *field.help != '\0') text += std::string(": ") + field.help;
  }
  return text + "}";
}

std::string FieldHelp(Form form) { return FieldList(form, true); }

}  // namespace

std::span<const KeyRow> KeyRows() { return kKeyRows; }

// Exact, case-sensitive search from the first row on. The pointer leads into the static table, so
// it stays valid and must not be freed; null means the name is no job key.
const KeyRow* FindKey(std::string_view name) {
  for (const auto& row : kKeyRows)
    if (name == row.name) return &row;
  return nullptr;
}

// The component's own properties come first, then the one from the standard table if the key has a
// row there.
std::vector<std::string> KeyProperties(const KeyRow& row) {
  std::vector<std::string> names = ComponentProperties(row);
  if (const StandardRow* standard = FindStandard(row.name)) names.emplace_back(standard->property);
  return names;
}

std::vector<std::string> ComponentProperties(const KeyRow& row) {
  std::vector<std::string> names;
  // For "stXtr:Xtras, stXtr:NXtras" the comma is at 11: the first 11 characters are added and 13
  // removed, then the remaining 12 are added whole because substr accepts npos as a length. An
  // empty property gives an empty list.
  for (std::string_view rest = row.property; !rest.empty();) {
    const std::size_t comma = rest.find(", ");
    names.emplace_back(rest.substr(0, comma));
    // The last name needs the separate case, since npos + 2 wraps round to 1 and would cut off
    // just one character.
    rest.remove_prefix(comma == std::string_view::npos ? rest.size() : comma + 2);
  }
  return names;
}

std::string FormText(const KeyRow& row) {
  switch (row.form) {
    case Form::Text:
      // Channels are plain text by form, but their help spells out the accepted notation.
      return std::string_view(row.name) == key::kAudioChannels
                 ? R"(string: "mono", "stereo" or channel names, e.g. "L R C LFE Ls Rs")"
                 : "string";
    case Form::Boolean:
      return R"(true or false (or the strings "True" and "False"))";
    case Form::Date:
      return R"(date "YYYY-MM-DD", "YYYY-MM-DDThh:mm", "…:ss" or "…:ss.fffff")";
    case Form::Timecode:
      return "timecode " + FieldHelp(row.form);
    case Form::Markers:
    case Form::CaptureTimecodes:
      return "[" + FieldHelp(row.form) + "]";
    case Form::Integer:
      return row.positive ? "integer from 1 to 2147483647" : "integer (32-bit signed)";
    case Form::FrameSize:
      return FieldHelp(row.form) + ", each from 1 to 2147483647";
    case Form::Decimal:
      return row.positive ? "number above 0" : "number";
    case Form::FormatCode:
      return "timecode format name or code " + kFormatCodes.Text();
    case Form::Custom:
      return "[" + FieldHelp(row.form) + "], added in order and committed once";
  }
  // Every case returns, so this is reached only by a value without a case. Leaving out a default
  // lets a compiler warn when a new Form is not handled here.
  return "";
}

// The spans point into the static tables and outlive any caller; forms without named fields give
// an empty span.
std::span<const FieldRow> FieldsOf(Form form) {
  switch (form) {
    case Form::Timecode:
      return kTimecodeFields;
    case Form::FrameSize:
      return kFrameSizeFields;
    case Form::Markers:
      return kMarkerFields;
    case Form::CaptureTimecodes:
      return kCaptureFields;
    case Form::Custom:
      return kPairFields;
    default:
      return {};
  }
}

std::string FieldNames(Form form) { return FieldList(form, false); }

}  // namespace job

const std::vector<JobKey>& JobKeys() {
  // Built once on the first call, which C++ guarantees even with several threads, and the returned
  // reference stays valid afterwards.
  static const std::vector<JobKey> keys = [] {
    std::vector<JobKey> out;
    for (const auto& row : job::KeyRows()) {
      const job::StandardRow* standard = job::FindStandard(row.name);
      // The values are matched to JobKey's members by position, so a change to that struct's order
      // must be repeated here.
      out.push_back({row.name, row.id, job::FormText(row), row.meaning, row.unit, row.sidecar, row.property,
                     standard != nullptr ? standard->property : "",
                     row.streamFact ? "probe, then packet" : "packet, then probe"});
    }
    return out;
  }();
  return keys;
}

void WriteJobKeyHelp(std::ostream& out) {
  for (const auto& key : JobKeys()) {
    std::string line = "  " + key.name;
    // Pads to column 26, where the continuation line also starts. A key of 8 characters makes a
    // line of 10 and gets 16 spaces; one of 30 still gets a single space.
    line.resize(std::max<std::size_t>(line.size() + 1, 26), ' ');
    out << line << key.form << '\n'
        << std::string(26, ' ') << key.meaning << (key.unit.empty() ? "" : ", in " + key.unit) << "; " << key.sidecar
        << ".xmp " << key.property << '\n';
  }
}

std::string JobKeyTableMarkdown() {
  std::string table =
      "| key | value | meaning | unit | sidecar | XMP property | when the job leaves it out |\n"
      "|---|---|---|---|---|---|---|\n";
  // A bare "|" would end the table cell early, so it is written as "\|".
  auto cell = [](const std::string& text) {
    std::string out;
    for (char c : text) out += c == '|' ? std::string("\\|") : std::string(1, c);
    return out;
  };
  // Each row must give the seven cells of the header, in the same order.
  for (const auto& key : JobKeys())
    table += "| `" + key.name + "` | " + cell(key.form) + " | " + cell(key.meaning) + " | " + cell(key.unit) + " | " +
             key.sidecar + ".xmp | " + cell(key.property) + " | " + key.order + " |\n";
  return table;
}

}  // namespace kxmpmeta::cli
