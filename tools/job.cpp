#include "job.hpp"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <limits>
#include <nlohmann/json.hpp>
#include <regex>
#include <set>
#include <utility>

#include "kxmpmeta/host.hpp"

namespace kxmpmeta::cli {

namespace {

using Json = nlohmann::ordered_json;
using namespace Kelmaran;

enum class Form { Text, Date, Timecode, Markers, CaptureTimecodes, Integer, FrameSize, Decimal, FormatCode, Custom };

struct KeyRow {
  const char* name;
  MetadataId id;
  Form form;
};

// Every job key; the identifier order is the order of the SetMetadata calls.
constexpr KeyRow kKeyRows[] = {
    {"title", kMetaIdTitle, Form::Text},
    {"creator", kMetaIdCreator, Form::Text},
    {"description", kMetaIdDescription, Form::Text},
    {"captionWriter", kMetaIdCaptionWriter, Form::Text},
    {"subject", kMetaIdSubject, Form::Text},
    {"marked", kMetaIdRightsMarked, Form::Text},
    {"rights", kMetaIdRights, Form::Text},
    {"webStatement", kMetaIdRightsWebStatement, Form::Text},
    {"createDate", kMetaIdCreateDate, Form::Date},
    {"modifyDate", kMetaIdModifyDate, Form::Date},
    {"creatorTool", kMetaIdCreatorTool, Form::Text},
    {"format", kMetaIdFormat, Form::Text},
    {"metadataDate", kMetaIdMetadataDate, Form::Date},
    {"documentID", kMetaIdDocumentID, Form::Text},
    {"versionID", kMetaIdVersionID, Form::Text},
    {"renditionClass", kMetaIdRenditionClass, Form::Text},
    {"lastURL", kMetaIdLastURL, Form::Text},
    {"derivedFrom", kMetaIdDerivedFrom, Form::Text},
    {"saveID", kMetaIdSaveID, Form::Text},
    {"manageTo", kMetaIdManageTo, Form::Text},
    {"manager", kMetaIdManager, Form::Text},
    {"managedFrom", kMetaIdManagedFrom, Form::Text},
    {"manifest", kMetaIdManifest, Form::Text},
    {"packetOffset", kMetaIdPacketOffset, Form::Text},
    {"dateCreated", kMetaIdDateCreated, Form::Date},
    {"city", kMetaIdCity, Form::Text},
    {"state", kMetaIdState, Form::Text},
    {"country", kMetaIdCountry, Form::Text},
    {"credit", kMetaIdCredit, Form::Text},
    {"source", kMetaIdSource, Form::Text},
    {"headline", kMetaIdHeadline, Form::Text},
    {"instructions", kMetaIdInstructions, Form::Text},
    {"transmissionReference", kMetaIdTransmissionReference, Form::Text},
    {"urgency", kMetaIdUrgency, Form::Text},
    {"category", kMetaIdCategory, Form::Text},
    {"supplementalCategories", kMetaIdSupplementalCategories, Form::Text},
    {"duration", kMetaIdDuration, Form::Timecode},
    {"markers", kMetaIdMarkers, Form::Markers},
    {"captureTimecodes", kMetaIdCaptureTimecodes, Form::CaptureTimecodes},
    {"sourceProjectPath", kMetaIdSourceProjectPath, Form::Text},
    {"videoBitrate", kMetaIdVideoBitrate, Form::Integer},
    {"frameSize", kMetaIdFrameSize, Form::FrameSize},
    {"videoType", kMetaIdVideoType, Form::Text},
    {"frameRate", kMetaIdFrameRate, Form::Decimal},
    {"videoCompression", kMetaIdVideoCompression, Form::Text},
    {"videoStandard", kMetaIdVideoStandard, Form::Text},
    {"videoFormat", kMetaIdVideoFormat, Form::Text},
    {"audioChannels", kMetaIdAudioChannels, Form::Text},
    {"audioCompression", kMetaIdAudioCompression, Form::Text},
    {"audioSampleSize", kMetaIdAudioSampleSize, Form::Integer},
    {"audioFormat", kMetaIdAudioFormat, Form::Text},
    {"summary", kMetaIdSummary, Form::Text},
    {"audioBitrate", kMetaIdAudioBitrate, Form::Integer},
    {"audioSampleRate", kMetaIdAudioSampleRate, Form::Integer},
    {"timecodeFormat", kMetaIdTimecodeFormat, Form::FormatCode},
    {"custom", 0, Form::Custom},
};

const char* FormText(Form form, std::string_view key) {
  switch (form) {
    case Form::Text:
      return key == "audioChannels" ? R"(string: "mono", "stereo" or channel names, e.g. "L R C LFE Ls Rs")" : "string";
    case Form::Date:
      return R"(date "YYYY-MM-DD", "YYYY-MM-DDThh:mm", "…:ss" or "…:ss.fffff")";
    case Form::Timecode:
      return R"(timecode {"format": name or code, "time": "h:m:s:f"})";
    case Form::Markers:
      return R"([{"time": timecode, "comment", "chapter", "type": optional strings}])";
    case Form::CaptureTimecodes:
      return R"([{"captureTime": timecode, "time": timecode, "comment": optional string}])";
    case Form::Integer:
      return "integer (32-bit signed)";
    case Form::FrameSize:
      return R"({"width": integer, "height": integer})";
    case Form::Decimal:
      return "number";
    case Form::FormatCode:
      return "timecode format name or code 0 to 15";
    case Form::Custom:
      return R"([{"name": string, "value": string}], added in order and committed once)";
  }
  return "";
}

struct FormatRow {
  std::int32_t code;
  const char* name;
  std::int32_t framesPerSecond;  // nominal frame count of one second
  std::int32_t droppedFrames;    // frames skipped at minutes not divisible by ten
};

constexpr FormatRow kFormats[] = {
    {kMetaTimecodeUnknown, "Unknown", 0, 0},
    {kMetaTimecode24, "24Timecode", 24, 0},
    {kMetaTimecode25, "25Timecode", 25, 0},
    {kMetaTimecode2997Drop, "2997DropTimecode", 30, 2},
    {kMetaTimecode2997NonDrop, "2997NonDropTimecode", 30, 0},
    {kMetaTimecode30, "30Timecode", 30, 0},
    {kMetaTimecode50, "50Timecode", 50, 0},
    {kMetaTimecode5994Drop, "5994DropTimecode", 60, 4},
    {kMetaTimecode5994NonDrop, "5994NonDropTimecode", 60, 0},
    {kMetaTimecode60, "60Timecode", 60, 0},
    {kMetaTimecode23976, "23976Timecode", 24, 0},
};

const FormatRow* FindFormat(std::int32_t code) {
  for (const auto& row : kFormats)
    if (row.code == code) return &row;
  return nullptr;
}

// Codes for which the component writes the four numbers of a timecode.
bool HasTimecodeText(std::int32_t code) { return code >= 4 && code <= 14; }

std::string Lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

// Edit distance, blind to letter case, so "Title" and "titel" both find "title".
std::size_t Distance(std::string_view a, std::string_view b) {
  const std::string x = Lower(a), y = Lower(b);
  std::vector<std::size_t> row(y.size() + 1);
  for (std::size_t j = 0; j <= y.size(); ++j) row[j] = j;
  for (std::size_t i = 1; i <= x.size(); ++i) {
    std::size_t diagonal = row[0];
    row[0] = i;
    for (std::size_t j = 1; j <= y.size(); ++j) {
      const std::size_t above = row[j];
      row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + (x[i - 1] == y[j - 1] ? 0 : 1)});
      diagonal = above;
    }
  }
  return row[y.size()];
}

// The known name nearest to `word`: fewest edits, less the length of a shared
// beginning, so "25fps" finds "25Timecode" rather than the equally distant "Unknown".
template <class Names>
std::string Closest(std::string_view word, const Names& names) {
  std::string best;
  long bestScore = std::numeric_limits<long>::max();
  const std::string lowerWord = Lower(word);
  for (std::string_view name : names) {
    const std::string lowerName = Lower(name);
    std::size_t shared = 0;
    while (shared < lowerWord.size() && shared < lowerName.size() && lowerWord[shared] == lowerName[shared]) ++shared;
    const long score = static_cast<long>(Distance(word, name)) - static_cast<long>(shared);
    if (score < bestScore) bestScore = score, best = name;
  }
  return best;
}

std::string Quoted(std::string_view s) { return Json(std::string(s)).dump(); }

// How a value was written, for "expected …, got …".
std::string Describe(const Json& v) {
  if (v.is_string()) {
    const auto& s = v.get_ref<const std::string&>();
    return s.size() <= 40 ? "the string " + Quoted(s) : "a string";
  }
  if (v.is_number() || v.is_boolean()) return v.dump();
  if (v.is_null()) return "null";
  if (v.is_array()) return "an array";
  return "an object";
}

std::string Field(const std::string& place, std::string_view name) { return place + "." + std::string(name); }
std::string Index(const std::string& place, std::size_t i) { return place + "[" + std::to_string(i) + "]"; }

bool ParseNumber(const std::string& digits, std::int64_t limit, std::int32_t& out) {
  if (digits.empty() || digits.size() > 10) return false;
  std::int64_t value = 0;
  for (char c : digits) {
    if (c < '0' || c > '9') return false;
    value = value * 10 + (c - '0');
  }
  if (value > limit) return false;
  out = static_cast<std::int32_t>(value);
  return true;
}

bool IsLeapYear(int y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

int DaysInMonth(int y, int m) {
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return m == 2 && IsLeapYear(y) ? 29 : kDays[m - 1];
}

class Parser {
 public:
  explicit Parser(JobParse& result) : result_(result) {}

  void Top(const Json& root) {
    if (!root.is_object()) {
      Fail("", "expected a JSON object holding the job's keys, got " + Describe(root));
      return;
    }
    for (const auto& [key, value] : root.items()) {
      const KeyRow* row = nullptr;
      for (const auto& r : kKeyRows)
        if (key == r.name) row = &r;
      if (row == nullptr) {
        std::vector<std::string_view> names;
        for (const auto& r : kKeyRows) names.push_back(r.name);
        Unknown(key, key, names);
        continue;
      }
      Item(*row, value);
    }
    std::stable_sort(result_.job.items.begin(), result_.job.items.end(),
                     [](const JobItem& a, const JobItem& b) { return a.id < b.id; });
  }

 private:
  void Fail(std::string place, std::string message) {
    result_.problems.push_back({std::move(place), std::move(message)});
  }
  void Warn(std::string place, std::string message) {
    result_.warnings.push_back({std::move(place), std::move(message)});
  }

  template <class Names>
  void Unknown(const std::string& place, const std::string& key, const Names& names) {
    Fail(place, "unknown key " + Quoted(key) + "; did you mean " + Quoted(Closest(key, names)) + "?");
  }

  void Item(const KeyRow& row, const Json& v) {
    const std::string place = row.name;
    auto add = [&](auto&& value) {
      if (value) result_.job.items.push_back({row.name, row.id, JobValue(std::move(*value))});
    };
    switch (row.form) {
      case Form::Text:
        add(Text(v, place));
        break;
      case Form::Date:
        add(Date(v, place));
        break;
      case Form::Timecode:
        add(Timecode(v, place));
        break;
      case Form::Integer:
        add(Integer(v, place));
        break;
      case Form::FrameSize:
        add(FrameSize(v, place));
        break;
      case Form::Decimal:
        add(Decimal(v, place));
        break;
      case Form::FormatCode:
        add(FormatCode(v, place, /*forTimecode=*/false));
        break;
      case Form::Markers:
        add(Markers(v, place));
        break;
      case Form::CaptureTimecodes:
        add(CaptureTimecodes(v, place));
        break;
      case Form::Custom:
        Custom(v, place);
        break;
    }
  }

  // Checks that `v` is an object with only the `known` keys and the `required` ones among them.
  bool Object(const Json& v, const std::string& place, std::initializer_list<std::string_view> known,
              std::initializer_list<std::string_view> required, const char* what) {
    if (!v.is_object()) {
      Fail(place, std::string("expected ") + what + ", got " + Describe(v));
      return false;
    }
    bool ok = true;
    for (const auto& [key, value] : v.items()) {
      if (std::find(known.begin(), known.end(), key) == known.end()) {
        Unknown(Field(place, key), key, known);
        ok = false;
      }
    }
    for (std::string_view key : required) {
      if (!v.contains(key)) {
        Fail(Field(place, key), "missing; " + std::string(what) + " needs it");
        ok = false;
      }
    }
    return ok;
  }

  std::optional<std::u16string> Text(const Json& v, const std::string& place) {
    if (!v.is_string()) {
      Fail(place, "expected a string, got " + Describe(v));
      return std::nullopt;
    }
    const auto& s = v.get_ref<const std::string&>();
    if (s.find('\0') != std::string::npos) {
      Fail(place, "a text cannot hold the character U+0000: texts end at the first zero");
      return std::nullopt;
    }
    return Host::ToUTF16(s);
  }

  std::optional<std::int32_t> Integer(const Json& v, const std::string& place) {
    constexpr auto kMin = std::numeric_limits<std::int32_t>::min();
    constexpr auto kMax = std::numeric_limits<std::int32_t>::max();
    if (v.is_number_unsigned()) {
      if (v.get<std::uint64_t>() <= static_cast<std::uint64_t>(kMax))
        return static_cast<std::int32_t>(v.get<std::uint64_t>());
    } else if (v.is_number_integer()) {
      const auto n = v.get<std::int64_t>();
      if (n >= kMin && n <= kMax) return static_cast<std::int32_t>(n);
    } else if (v.is_number_float()) {
      const double d = v.get<double>();
      if (d == std::floor(d) && d >= kMin && d <= kMax) return static_cast<std::int32_t>(d);
    }
    Fail(place, "expected an integer from -2147483648 to 2147483647, got " + Describe(v));
    return std::nullopt;
  }

  std::optional<double> Decimal(const Json& v, const std::string& place) {
    if (!v.is_number()) {
      Fail(place, "expected a number, got " + Describe(v));
      return std::nullopt;
    }
    return v.get<double>();
  }

  std::optional<std::array<std::int32_t, 2>> FrameSize(const Json& v, const std::string& place) {
    if (!Object(v, place, {"width", "height"}, {"width", "height"}, R"(a frame size {"width", "height"})"))
      return std::nullopt;
    const auto width = Integer(v["width"], Field(place, "width"));
    const auto height = Integer(v["height"], Field(place, "height"));
    if (!width || !height) return std::nullopt;
    return std::array<std::int32_t, 2>{*width, *height};
  }

  std::optional<KMetaDate> Date(const Json& v, const std::string& place) {
    static const std::regex kDate(R"((\d{4})-(\d{2})-(\d{2})(?:T(\d{2}):(\d{2})(?::(\d{2})(?:\.(\d{1,5}))?)?)?)");
    const std::string expected =
        R"(expected a date "YYYY-MM-DD", "YYYY-MM-DDThh:mm", "YYYY-MM-DDThh:mm:ss" or "YYYY-MM-DDThh:mm:ss.fffff")";
    std::smatch m;
    if (!v.is_string() || !std::regex_match(v.get_ref<const std::string&>(), m, kDate)) {
      std::string message = expected + " (local time, no zone), got " + Describe(v);
      Fail(place, message);
      return std::nullopt;
    }
    auto number = [&m](int i) { return m[i].matched ? std::stoi(m[i].str()) : 0; };
    const int year = number(1), month = number(2), day = number(3);
    const int hour = number(4), minute = number(5), second = number(6);
    if (month < 1 || month > 12 || day < 1 || day > DaysInMonth(year, month)) {
      Fail(place, "not a calendar date: " + Quoted(m.str()) + " (month 1 to 12, day within the month)");
      return std::nullopt;
    }
    if (hour > 23 || minute > 59 || second > 59) {
      Fail(place, "not a time of day: " + Quoted(m.str()) + " (hours 0 to 23, minutes and seconds 0 to 59)");
      return std::nullopt;
    }
    // The fraction counts steps of 10 µs: five digits, so ".5" is 50000 steps.
    // The record keeps 16 bits of it, so .65535 s is the largest it can carry.
    std::string fraction = m[7].str();
    fraction.resize(5, '0');
    if (std::stoul(fraction) > 0xFFFF) {
      Fail(place, "the fraction of " + Quoted(m.str()) +
                      " does not fit the date record, which carries at most .65535 s (in steps of 10 µs)");
      return std::nullopt;
    }
    KMetaDate date{};
    date.date = KMetaPackDate(static_cast<std::uint32_t>(year), static_cast<std::uint32_t>(month),
                              static_cast<std::uint32_t>(day));
    date.time = KMetaPackTime(static_cast<std::uint32_t>(hour), static_cast<std::uint32_t>(minute),
                              static_cast<std::uint32_t>(second));
    date.fraction = static_cast<std::uint32_t>(std::stoul(fraction));
    return date;
  }

  std::optional<std::int32_t> FormatCode(const Json& v, const std::string& place, bool forTimecode) {
    std::int32_t code = -1;
    if (v.is_string()) {
      const auto& name = v.get_ref<const std::string&>();
      for (const auto& row : kFormats)
        if (name == row.name) code = row.code;
      if (code < 0) {
        std::vector<std::string_view> names;
        for (const auto& row : kFormats) names.push_back(row.name);
        Fail(place, "unknown timecode format " + Quoted(name) + "; did you mean " + Quoted(Closest(name, names)) +
                        "? (or give a code from 0 to 15)");
        return std::nullopt;
      }
    } else if (v.is_number_integer() && v.get<std::int64_t>() >= 0 && v.get<std::int64_t>() <= 15) {
      code = v.get<std::int32_t>();
    } else {
      Fail(place,
           "expected a timecode format: a name such as \"25Timecode\" or a code from 0 to 15, got " + Describe(v));
      return std::nullopt;
    }
    if (forTimecode && !HasTimecodeText(code))
      Warn(place, "format code " + std::to_string(code) + " is written as an empty timecode (codes 4 to 14 give one)");
    if (!forTimecode && FindFormat(code) == nullptr)
      Warn(place, "format code " + std::to_string(code) + " has no name and is written as an empty text");
    return code;
  }

  std::optional<KMetaTimecode> Timecode(const Json& v, const std::string& place) {
    if (!Object(v, place, {"format", "time"}, {"format", "time"}, R"(a timecode {"format", "time"})"))
      return std::nullopt;
    const auto code = FormatCode(v["format"], Field(place, "format"), /*forTimecode=*/true);
    const std::string timePlace = Field(place, "time");
    const Json& time = v["time"];
    static const std::regex kTime(R"((\d+):(\d+):(\d+)[:;](\d+))");
    std::smatch m;
    if (!time.is_string() || !std::regex_match(time.get_ref<const std::string&>(), m, kTime)) {
      Fail(timePlace, "expected a time \"h:m:s:f\" (hours, minutes, seconds, frames), got " + Describe(time));
      return std::nullopt;
    }
    KMetaTimecode tc{};
    if (!ParseNumber(m[1], std::numeric_limits<std::int32_t>::max(), tc.hours) || !ParseNumber(m[2], 59, tc.minutes) ||
        !ParseNumber(m[3], 59, tc.seconds) || !ParseNumber(m[4], std::numeric_limits<std::int32_t>::max(), tc.frames)) {
      Fail(timePlace, "not a time: " + Quoted(m.str()) + " (minutes and seconds 0 to 59, hours and frames 32-bit)");
      return std::nullopt;
    }
    if (!code) return std::nullopt;
    tc.format = *code;
    if (const FormatRow* row = FindFormat(*code); row != nullptr && row->framesPerSecond > 0) {
      if (tc.frames >= row->framesPerSecond) {
        Fail(timePlace, "frame " + std::to_string(tc.frames) + " does not exist in " + row->name + " (frames 0 to " +
                            std::to_string(row->framesPerSecond - 1) + ")");
        return std::nullopt;
      }
      if (tc.seconds == 0 && tc.minutes % 10 != 0 && tc.frames < row->droppedFrames) {
        Fail(timePlace, Quoted(m.str()) + " does not exist in " + row->name + ": frames 0 to " +
                            std::to_string(row->droppedFrames - 1) +
                            " are dropped at the start of every minute not divisible by ten");
        return std::nullopt;
      }
    }
    return tc;
  }

  // Reads member `key` of `object` with `read`: nothing if it is absent, and `ok` cleared if it is wrong.
  template <class T>
  std::optional<T> Member(const Json& object, std::string_view key, const std::string& place, bool& ok,
                          std::optional<T> (Parser::*read)(const Json&, const std::string&)) {
    if (!object.contains(key)) return std::nullopt;
    auto value = (this->*read)(object[std::string(key)], Field(place, key));
    if (!value) ok = false;
    return value;
  }

  // An array of objects, each with only the `known` keys and all the `required` ones, each read by `entry`;
  // nothing unless every element is right.
  template <class Entry, class ReadEntry>
  std::optional<std::vector<Entry>> List(const Json& v, const std::string& place, const char* plural,
                                         const char* element, std::initializer_list<std::string_view> known,
                                         std::initializer_list<std::string_view> required, ReadEntry entry) {
    if (!v.is_array()) {
      Fail(place, std::string("expected an array of ") + plural + ", got " + Describe(v));
      return std::nullopt;
    }
    std::vector<Entry> entries;
    bool ok = true;
    for (std::size_t i = 0; i < v.size(); ++i) {
      const std::string at = Index(place, i);
      if (!Object(v[i], at, known, required, element)) {
        ok = false;
        if (!v[i].is_object()) continue;
      }
      bool entryOk = true;
      std::optional<Entry> read = entry(v[i], at, entryOk);
      if (read && entryOk)
        entries.push_back(std::move(*read));
      else
        ok = false;
    }
    if (!ok) return std::nullopt;
    return entries;
  }

  std::optional<std::vector<JobMarker>> Markers(const Json& v, const std::string& place) {
    return List<JobMarker>(v, place, "markers", R"(a marker {"time", "comment", "chapter", "type"})",
                           {"time", "comment", "chapter", "type"}, {"time"},
                           [&](const Json& e, const std::string& at, bool& ok) -> std::optional<JobMarker> {
                             JobMarker marker;
                             const auto time = Member(e, "time", at, ok, &Parser::Timecode);
                             marker.comment = Member(e, "comment", at, ok, &Parser::Text);
                             marker.chapter = Member(e, "chapter", at, ok, &Parser::Text);
                             marker.type = Member(e, "type", at, ok, &Parser::Text);
                             if (!time) return std::nullopt;
                             marker.time = *time;
                             return marker;
                           });
  }

  std::optional<std::vector<JobCaptureTimecode>> CaptureTimecodes(const Json& v, const std::string& place) {
    return List<JobCaptureTimecode>(
        v, place, "capture timecodes", R"(a capture timecode {"captureTime", "time", "comment"})",
        {"captureTime", "time", "comment"}, {"captureTime", "time"},
        [&](const Json& e, const std::string& at, bool& ok) -> std::optional<JobCaptureTimecode> {
          JobCaptureTimecode entry;
          const auto captureTime = Member(e, "captureTime", at, ok, &Parser::Timecode);
          const auto time = Member(e, "time", at, ok, &Parser::Timecode);
          entry.comment = Member(e, "comment", at, ok, &Parser::Text);
          if (!captureTime || !time) return std::nullopt;
          entry.captureTime = *captureTime;
          entry.time = *time;
          return entry;
        });
  }

  void Custom(const Json& v, const std::string& place) {
    auto pairs = List<JobCustomPair>(
        v, place, R"({"name", "value"} pairs)", R"(a custom pair {"name", "value"})", {"name", "value"},
        {"name", "value"}, [&](const Json& e, const std::string& at, bool& ok) -> std::optional<JobCustomPair> {
          auto name = Member(e, "name", at, ok, &Parser::Text);
          auto value = Member(e, "value", at, ok, &Parser::Text);
          if (!name || !value) return std::nullopt;
          return JobCustomPair{std::move(*name), std::move(*value)};
        });
    if (pairs) result_.job.custom = std::move(*pairs);
  }

  JobParse& result_;
};

// Finds keys that appear twice in one object, which the JSON parser would
// silently resolve to the last one, and names their place in the job.
class DuplicateKeys {
 public:
  explicit DuplicateKeys(std::vector<JobProblem>& problems) : problems_(problems) {}

  bool operator()(int, Json::parse_event_t event, Json& parsed) {
    switch (event) {
      case Json::parse_event_t::object_start:
      case Json::parse_event_t::array_start:
        frames_.push_back({event == Json::parse_event_t::array_start, 0, ElementPlace(), {}, {}});
        break;
      case Json::parse_event_t::object_end:
      case Json::parse_event_t::array_end:
        frames_.pop_back();
        break;
      case Json::parse_event_t::key: {
        Frame& object = frames_.back();
        object.key = parsed.get<std::string>();
        if (!object.keys.insert(object.key).second)
          problems_.push_back({Join(object.place, object.key),
                               "duplicate key " + Quoted(object.key) + "; each key may appear once in an object"});
        break;
      }
      case Json::parse_event_t::value:
        if (!frames_.empty() && frames_.back().array) ++frames_.back().next;
        break;
    }
    return true;
  }

 private:
  struct Frame {
    bool array;
    std::size_t next;  // index of an array's next element
    std::string place;
    std::set<std::string> keys;
    std::string key;  // an object's latest key
  };

  static std::string Join(const std::string& place, const std::string& key) {
    return place.empty() ? key : Field(place, key);
  }

  // The place of the element that starts now, in the innermost container.
  std::string ElementPlace() {
    if (frames_.empty()) return "";
    Frame& parent = frames_.back();
    return parent.array ? Index(parent.place, parent.next++) : Join(parent.place, parent.key);
  }

  std::vector<JobProblem>& problems_;
  std::vector<Frame> frames_;
};

// The parser stops on the last character of an unexpected token; a reader
// looks for its first. `last` is the offset of the last character read.
std::size_t TokenStart(std::string_view text, std::size_t last, const std::string& message) {
  if (last >= text.size()) return last;
  if (message.find("unexpected string literal") != std::string::npos && text[last] == '"') {
    for (std::size_t i = last; i-- > 0;) {
      std::size_t backslashes = 0;
      while (backslashes < i && text[i - 1 - backslashes] == '\\') ++backslashes;
      if (text[i] == '"' && backslashes % 2 == 0) return i;
    }
  } else if (message.find("unexpected number literal") != std::string::npos ||
             message.find("unexpected true literal") != std::string::npos ||
             message.find("unexpected false literal") != std::string::npos ||
             message.find("unexpected null literal") != std::string::npos) {
    auto part = [](char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '+' || c == '-' || c == '.'; };
    while (last > 0 && part(text[last - 1])) --last;
  }
  return last;
}

// Line and column (both from 1) of byte `offset` of `text`; the column counts characters.
std::pair<std::size_t, std::size_t> LineColumn(std::string_view text, std::size_t offset) {
  offset = std::min(offset, text.size());
  std::size_t line = 1, column = 1;
  for (std::size_t i = 0; i < offset; ++i) {
    if (text[i] == '\n') {
      ++line, column = 1;
    } else if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80) {
      ++column;
    }
  }
  return {line, column};
}

}  // namespace

JobParse ParseJob(std::string_view text) {
  JobParse result;
  Json root;
  try {
    root = Json::parse(text.begin(), text.end(), DuplicateKeys(result.problems));
  } catch (const Json::parse_error& e) {
    result.problems.clear();
    std::string what = e.what();
    if (const auto colon = what.find(": "); colon != std::string::npos) what.erase(0, colon + 2);
    const auto [line, column] = LineColumn(text, TokenStart(text, e.byte > 0 ? e.byte - 1 : 0, what));
    result.problems.push_back(
        {"line " + std::to_string(line) + ", column " + std::to_string(column), "invalid JSON: " + what});
    return result;
  } catch (const Json::out_of_range& e) {
    // A number too large for a double; the message quotes it, so find it.
    std::string what = e.what();
    if (const auto close = what.find("] "); close != std::string::npos) what.erase(0, close + 2);
    std::string place;
    if (const auto open = what.find('\''); open != std::string::npos) {
      const std::string number = what.substr(open + 1, what.find('\'', open + 1) - open - 1);
      if (const auto at = text.find(number); !number.empty() && at != std::string_view::npos) {
        const auto [line, column] = LineColumn(text, at);
        place = "line " + std::to_string(line) + ", column " + std::to_string(column);
      }
    }
    result.problems.assign(1, {place, "invalid JSON: " + what});
    return result;
  }
  Parser(result).Top(root);
  if (!result.problems.empty()) result.job = Job{};
  return result;
}

const std::vector<JobKey>& JobKeys() {
  static const std::vector<JobKey> keys = [] {
    std::vector<JobKey> out;
    for (const auto& row : kKeyRows) out.push_back({row.name, row.id, FormText(row.form, row.name)});
    return out;
  }();
  return keys;
}

std::string_view TimecodeFormatName(std::int32_t code) {
  const FormatRow* row = FindFormat(code);
  return row != nullptr ? row->name : "";
}

}  // namespace kxmpmeta::cli
