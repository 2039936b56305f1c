/*
 * Turns a parsed JSON job into typed items of a Job and reports what does not fit. A caller hands
 * Reader each element of a member's array through Element, then the member itself through Member,
 * and at last the root through End; ReadValues does this for a whole tree. The readers of single
 * values return an empty optional once they have reported a problem, and the item is then left
 * out. Lists collect their entries during Element and are handed over in Member. Places are
 * chained on the stack and become text only for a report.
 */
#include "job/values.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "job/keys.hpp"
#include "job/scan.hpp"
#include "job/suggest.hpp"
#include "job/timecodes.hpp"
#include "kxmpmeta/host.hpp"

namespace kxmpmeta::cli::job {

namespace {

using namespace Kelmaran;

constexpr auto kInt32Max = std::numeric_limits<std::int32_t>::max();

// How a value was written, for "expected …, got …".
std::string Describe(const Json& v) {
  if (v.is_string()) return "the string " + Excerpt(v.get_ref<const std::string&>());
  if (v.is_number() || v.is_boolean()) return v.dump();
  if (v.is_null()) return "null";
  if (v.is_array()) return "an array";
  return "an object";
}

// What to write instead of a date as other programs write it (ffprobe's creation_time
// "2024-06-21T19:45:07.000000Z"): the same date in a job's form, its fraction kept where the date record
// holds it. For a zone, the time in UTC, which the probe gives a file's creation time in, and the time as
// written; nothing converts a job's date.
std::string DateAdvice(std::string_view text) {
  const std::optional<WrittenDate> written = ScanWrittenDate(text);
  if (!written) return "";
  std::string_view fraction = written->fraction;
  while (!fraction.empty() && fraction.back() == '0') fraction.remove_suffix(1);
  // Cut or padded to exactly five digits, the steps are always a number up to 99999, so Number
  // below has a result.
  std::string steps(fraction.substr(0, 6));
  steps.resize(5, '0');
  // A fraction the record cannot hold is left out of the advice: "123456" has six digits, and "7"
  // means 70000 steps, above 65535. "12" is 12000 steps and stays.
  if (fraction.size() > 5 || *Number(steps, 99999) > 0xFFFF) fraction = {};
  const std::string asWritten = Quoted(JobDateText(*written, fraction));
  if (!written->zone) return "; write " + asWritten;
  constexpr const char* kNotConverted = " (a job's date is taken as written, never converted)";
  const std::optional<WrittenDate> utc = InUtc(*written);
  if (*written->zone == 0)
    return "; write " + asWritten + " for UTC, as the probe gives a file's creation time" + kNotConverted;
  // InUtc gave nothing because the move left the years 0000 to 9999, so only the written time can
  // be offered.
  if (!utc) return "; write " + asWritten + " for the time as written" + kNotConverted;
  return "; write " + Quoted(JobDateText(*utc, fraction)) + " for UTC, as the probe gives a file's creation time, or " +
         asWritten + " for the time as written there" + kNotConverted;
}

// Characters XML cannot carry at all; the toolkit refuses a text holding one.
constexpr std::pair<std::string_view, const char*> kRefusedCharacters[] = {
    {"\xEF\xBF\xBE", "U+FFFE"},
    {"\xEF\xBF\xBF", "U+FFFF"},
};

// A place in the job, composed into text only when a problem is reported
// there; each place lives on the stack of the reader that visits it.
class Place {
 public:
  // A default Place is the job itself: it has no parent, and Text ends its recursion there.
  Place() = default;
  // A Place keeps a pointer to its parent and a view of its key, so both must outlive it; a
  // temporary serves only within the call it is passed to.
  Place(const Place& parent, std::string_view key) : parent_(&parent), key_(key) {}
  Place(const Place& parent, std::size_t index) : parent_(&parent), index_(index) {}

  std::string Text() const {
    if (parent_ == nullptr) return "";
    // A non-null data pointer marks a key, so even an empty key "" read from a std::string counts
    // as one; an element is told apart by its default view.
    return key_.data() != nullptr ? Field(parent_->Text(), key_) : Index(parent_->Text(), index_);
  }

 private:
  const Place* parent_ = nullptr;
  std::string_view key_;
  std::size_t index_ = 0;
};

// Holds the state of one job's reading: the three pending lists, filled by Element and emptied by
// Member, and the references to the job and the report, which must outlive it. Element must come
// before Member for the same key, or List would hand over a list without entries.
class Reader final : public ValueReader {
 public:
  Reader(Job& job, Report& report) : job_(job), report_(report) {
    for (const auto& row : KeyRows()) names_.push_back(row.name);
  }

  void Element(const std::string& key, std::size_t index, Json& element) override {
    const KeyRow* row = FindKey(key);
    // An unknown key is left to Member, which reports it once rather than for each element.
    if (row == nullptr) return;
    // `at` points to `list`, so `list` must be declared first and both must live until the entry
    // is read.
    const Place list(whole_, row->name), at(list, index);
    switch (row->form) {
      case Form::Markers:
        return ReadEntry(markers_, element, at);
      case Form::CaptureTimecodes:
        return ReadEntry(captures_, element, at);
      case Form::Custom:
        return ReadEntry(pairs_, element, at);
      // An array given to another form is also left to Member, whose reader for that form reports
      // the wrong type.
      default:
        return;
    }
  }

  void Member(const std::string& key, Json& value) override {
    if (const KeyRow* row = FindKey(key))
      Item(*row, value);
    else
      Unknown(whole_, key, names_);
  }

  void End(const Json& root) override {
    if (!root.is_object()) Fail(whole_, "expected a JSON object holding the job's keys, got " + Describe(root));
    // Members arrive in the order they are read; the sort puts the items in the order of the key
    // ids, with equal ids left as they came.
    std::stable_sort(job_.items.begin(), job_.items.end(),
                     [](const JobItem& a, const JobItem& b) { return a.id < b.id; });
  }

 private:
  void Fail(const Place& place, std::string message) { report_.Fail(place.Text(), std::move(message)); }
  void Warn(const Place& place, std::string message) { report_.Warn(place.Text(), std::move(message)); }

  void Unknown(const Place& place, const std::string& key, std::span<const std::string_view> names) {
    // The test comes first because Closest measures the key against every name, work that is
    // wasted when the problem is only counted.
    if (report_.Full()) return report_.Skip();
    const std::string closest = Closest(key, names);
    Fail(Place(place, key),
         "unknown key " + Excerpt(key) + (closest.empty() ? "" : "; did you mean " + Quoted(closest) + "?"));
  }

  void Item(const KeyRow& row, Json& v) {
    const Place place(whole_, row.name);
    // An empty optional means the reader has already reported the problem, so nothing is added and
    // nothing more is said.
    auto add = [&](auto&& value) {
      if (value) job_.items.push_back({row.name, row.id, JobValue(std::move(*value))});
    };
    switch (row.form) {
      case Form::Text:
        return add(Text(v, place));
      case Form::Boolean:
        return add(Boolean(v, place));
      case Form::Date:
        return add(Date(v, place));
      case Form::Timecode:
        return add(Timecode(v, place));
      case Form::Integer:
        return add(Integer(v, place, row.positive));
      case Form::FrameSize:
        return add(FrameSize(v, place, row.positive));
      case Form::Decimal:
        return add(Decimal(v, place, row.positive));
      case Form::FormatCode:
        return add(FormatCode(v, place, /*forTimecode=*/false));
      case Form::Markers:
        return add(List(markers_, v, place));
      case Form::CaptureTimecodes:
        return add(List(captures_, v, place));
      case Form::Custom:
        // Custom pairs go to a field of their own, not among the items, which stays untouched if
        // the list was wrong.
        if (auto pairs = List(pairs_, v, place)) job_.custom = std::move(*pairs);
        return;
    }
  }

  // Checks that `v` is an object of the fields of `form` ("a frame size"), with the required ones among them.
  bool CheckFields(const Json& v, const Place& place, Form form, const char* what) {
    const std::span<const FieldRow> fields = FieldsOf(form);
    // A lambda, so the text is built only for a problem. The inner parentheses make a std::string
    // first, since two C strings cannot be added.
    auto described = [&] { return what + (" " + FieldNames(form)); };
    auto isField = [&](std::string_view key) {
      return std::any_of(fields.begin(), fields.end(), [key](const FieldRow& field) { return key == field.name; });
    };
    if (!v.is_object()) {
      Fail(place, "expected " + described() + ", got " + Describe(v));
      return false;
    }
    // From here on checking continues past a problem, so one run reports every unknown and every
    // missing field of the object.
    bool ok = true;
    for (const auto& [key, value] : v.items()) {
      if (!isField(key)) {
        std::vector<std::string_view> names;
        for (const auto& field : fields) names.push_back(field.name);
        Unknown(place, key, names);
        ok = false;
      }
    }
    for (const auto& field : fields) {
      if (field.required && !v.contains(field.name)) {
        Fail(Place(place, field.name), "missing; " + described() + " needs it");
        ok = false;
      }
    }
    return ok;
  }

  std::optional<std::u16string> Text(const Json& v, const Place& place) {
    if (!v.is_string()) {
      Fail(place, "expected a string, got " + Describe(v));
      return std::nullopt;
    }
    const auto& s = v.get_ref<const std::string&>();
    if (s.find('\0') != std::string::npos) {
      Fail(place, "a text cannot hold the character U+0000: texts end at the first zero");
      return std::nullopt;
    }
    for (const auto& [bytes, name] : kRefusedCharacters) {
      if (s.find(bytes) != std::string::npos) {
        Fail(place, std::string(name) + " is not allowed in XMP text");
        return std::nullopt;
      }
    }
    return Host::ToUTF16(s);
  }

  // An XMP Boolean, written as the texts "True" and "False".
  std::optional<std::u16string> Boolean(const Json& v, const Place& place) {
    if (v.is_boolean()) return v.get<bool>() ? u"True" : u"False";
    if (v.is_string() && (v == "True" || v == "False")) return Host::ToUTF16(v.get_ref<const std::string&>());
    Fail(place, R"(expected true, false, "True" or "False", got )" + Describe(v));
    return std::nullopt;
  }

  std::optional<std::int32_t> Integer(const Json& v, const Place& place, bool positive) {
    const std::int64_t lowest = positive ? 1 : std::numeric_limits<std::int32_t>::min();
    // Unsigned comes first because is_number_integer is also true for unsigned values, and one
    // above the int64 range would change its value in get<std::int64_t>(). For the same reason the
    // upper bound is tested before the cast.
    if (v.is_number_unsigned()) {
      if (v.get<std::uint64_t>() <= static_cast<std::uint64_t>(kInt32Max) &&
          static_cast<std::int64_t>(v.get<std::uint64_t>()) >= lowest)
        return static_cast<std::int32_t>(v.get<std::uint64_t>());
    } else if (v.is_number_integer()) {
      const auto n = v.get<std::int64_t>();
      if (n >= lowest && n <= kInt32Max) return static_cast<std::int32_t>(n);
    } else if (v.is_number_float()) {
      const double d = v.get<double>();
      // A whole number written as a float is taken: 25.0 gives 25 and 25.5 is refused. The range
      // is tested before the cast, which is undefined for a double outside 32 bits.
      if (d == std::floor(d) && d >= static_cast<double>(lowest) && d <= kInt32Max) return static_cast<std::int32_t>(d);
    }
    Fail(place, "expected an integer from " + std::to_string(lowest) + " to 2147483647, got " + Describe(v));
    return std::nullopt;
  }

  std::optional<double> Decimal(const Json& v, const Place& place, bool positive) {
    if (!v.is_number() || (positive && !(v.get<double>() > 0))) {
      Fail(place, std::string(positive ? "expected a positive number" : "expected a number") + ", got " + Describe(v));
      return std::nullopt;
    }
    return v.get<double>();
  }

  std::optional<std::array<std::int32_t, 2>> FrameSize(const Json& v, const Place& place, bool positive) {
    // The fields must be checked first: `[]` on a const Json requires the key to exist.
    if (!CheckFields(v, place, Form::FrameSize, "a frame size")) return std::nullopt;
    const auto width = Integer(v[field::kWidth], Place(place, field::kWidth), positive);
    const auto height = Integer(v[field::kHeight], Place(place, field::kHeight), positive);
    // Tested only after both are read, so a wrong width does not hide a wrong height.
    if (!width || !height) return std::nullopt;
    return std::array<std::int32_t, 2>{*width, *height};
  }

  std::optional<KMetaDate> Date(const Json& v, const Place& place) {
    // ScanDate judges the form alone; "2024-13-01" passes it and is refused by the calendar check
    // below, with a message of its own.
    const auto d = v.is_string() ? ScanDate(v.get_ref<const std::string&>()) : std::nullopt;
    if (!d) {
      Fail(place,
           R"(expected a date "YYYY-MM-DD", "YYYY-MM-DDThh:mm", "YYYY-MM-DDThh:mm:ss" or "YYYY-MM-DDThh:mm:ss.fffff")"
           " (local time, no zone), got " +
               Describe(v) + (v.is_string() ? DateAdvice(v.get_ref<const std::string&>()) : ""));
      return std::nullopt;
    }
    const std::string& text = v.get_ref<const std::string&>();
    if (!IsCalendarDate(d->year, d->month, d->day)) {
      Fail(place, "not a calendar date: " + Quoted(text) + " (month 1 to 12, day within the month)");
      return std::nullopt;
    }
    if (d->hour > 23 || d->minute > 59 || d->second > 59) {
      Fail(place, "not a time of day: " + Quoted(text) + " (hours 0 to 23, minutes and seconds 0 to 59)");
      return std::nullopt;
    }
    // The record keeps 16 bits of the fraction, so .65535 s is the largest it can carry.
    if (d->fraction > 0xFFFF) {
      Fail(place, "the fraction of " + Quoted(text) +
                      " does not fit the date record, which carries at most .65535 s (in steps of 10 µs)");
      return std::nullopt;
    }
    auto u = [](int n) { return static_cast<std::uint32_t>(n); };
    KMetaDate date{};
    date.date = KMetaPackDate(u(d->year), u(d->month), u(d->day));
    date.time = KMetaPackTime(u(d->hour), u(d->minute), u(d->second));
    date.fraction = u(d->fraction);
    return date;
  }

  std::optional<std::int32_t> FormatCode(const Json& v, const Place& place, bool forTimecode) {
    std::int32_t code = -1;
    if (v.is_string()) {
      const auto& name = v.get_ref<const std::string&>();
      std::vector<std::string_view> names;
      for (const auto& row : FormatRows()) {
        if (name == row.name) code = row.code;
        names.push_back(row.name);
      }
      if (code < 0) {
        const std::string closest = Closest(name, names);
        Fail(place, "unknown timecode format " + Excerpt(name) +
                        (closest.empty() ? "" : "; did you mean " + Quoted(closest) + "?") + " (or give a code from " +
                        kFormatCodes.Text() + ")");
        return std::nullopt;
      }
    } else if (v.is_number_integer() && kFormatCodes.Holds(v.get<std::int64_t>())) {
      code = v.get<std::int32_t>();
    } else {
      Fail(place, "expected a timecode format: a name such as \"25Timecode\" or a code from " + kFormatCodes.Text() +
                      ", got " + Describe(v));
      return std::nullopt;
    }
    // Codes for which the component writes the four numbers of a timecode.
    if (forTimecode && !kCodesWithTime.Holds(code))
      Warn(place, "format code " + std::to_string(code) + " is written as an empty timecode (codes " +
                      kCodesWithTime.Text() + " give one)");
    // Like the one above, this is a warning, and the code is still returned. A format given by
    // name cannot cause it, since its code has a row.
    if (!forTimecode && FindFormat(code) == nullptr)
      Warn(place, "format code " + std::to_string(code) + " has no name and is written as an empty text");
    return code;
  }

  std::optional<KMetaTimecode> Timecode(const Json& v, const Place& place) {
    if (!CheckFields(v, place, Form::Timecode, "a timecode")) return std::nullopt;
    // A wrong format does not return yet, so a wrong time is reported in the same run; `code` is
    // tested after the time has been read.
    const auto code = FormatCode(v[field::kFormat], Place(place, field::kFormat), /*forTimecode=*/true);
    const Place timePlace(place, field::kTime);
    const Json& time = v[field::kTime];
    const auto parts = time.is_string() ? ScanTime(time.get_ref<const std::string&>()) : std::nullopt;
    if (!parts) {
      Fail(timePlace, "expected a time \"h:m:s:f\" (hours, minutes, seconds, frames), got " + Describe(time));
      return std::nullopt;
    }
    const std::string& text = time.get_ref<const std::string&>();
    // Frames are bounded only by 32 bits here, because their true limit depends on the format and
    // is left to CheckFrame.
    const auto hours = Number(parts->hours, kInt32Max), minutes = Number(parts->minutes, 59),
               seconds = Number(parts->seconds, 59), frames = Number(parts->frames, kInt32Max);
    if (!hours || !minutes || !seconds || !frames) {
      Fail(timePlace, "not a time: " + Excerpt(text) + " (minutes and seconds 0 to 59, hours and frames 32-bit)");
      return std::nullopt;
    }
    if (!code) return std::nullopt;
    const KMetaTimecode tc{*code, 0, *hours, *minutes, *seconds, *frames};
    const FormatRow* row = FindCountedFormat(*code);
    // A format without a frame rate has no row to count with, so its frame number is taken as it
    // is. In the two branches below `row` is therefore not null.
    const FrameCheck check = row != nullptr ? CheckFrame(*row, tc.minutes, tc.seconds, tc.frames) : FrameCheck::Exists;
    if (check == FrameCheck::PastTheSecond) {
      Fail(timePlace, "frame " + std::to_string(tc.frames) + " does not exist in " + row->name + " (frames 0 to " +
                          std::to_string(row->framesPerSecond - 1) + ")");
      return std::nullopt;
    }
    // With two frames dropped, 0:1:0:1 is refused, while 0:1:0:2 and 0:10:0:1 exist.
    if (check == FrameCheck::Dropped) {
      Fail(timePlace, Quoted(text) + " does not exist in " + row->name + ": frames 0 to " +
                          std::to_string(row->droppedFrames - 1) +
                          " are dropped at the start of every minute not divisible by ten");
      return std::nullopt;
    }
    return tc;
  }

  // Reads field `key` of `object` with `read`: nothing if it is absent, and `ok` cleared if it is wrong.
  template <class T>
  std::optional<T> ReadField(const Json& object, std::string_view key, const Place& place, bool& ok,
                             std::optional<T> (Reader::*read)(const Json&, const Place&)) {
    const auto found = object.find(key);
    if (found == object.end()) return std::nullopt;
    auto value = (this->*read)(*found, Place(place, key));
    // `ok` is only ever cleared, so one flag gathers the result of several fields. An absent field
    // leaves it alone, which is how a missing comment differs from a wrong one.
    if (!value) ok = false;
    return value;
  }

  // What a list form takes: its form (whose fields its entries have), and how one entry is read.
  template <class T>
  struct ListForm {
    std::string plural;
    const char* entry;  // "a marker"
    Form form;
    std::optional<T> (Reader::*read)(const Json&, const Place&, bool&);
  };
  // A list being read entry by entry; entries are kept only while all are right.
  template <class T>
  struct PendingList {
    const ListForm<T>& form;
    std::vector<T> entries;
    bool ok = true;
  };

  template <class T>
  void ReadEntry(PendingList<T>& list, const Json& e, const Place& at) {
    bool entryOk = CheckFields(e, at, list.form.form, list.form.entry);
    std::optional<T> read;
    // An object is read even when CheckFields found a problem, so that wrong values are reported
    // together with unknown or missing fields.
    if (e.is_object()) read = (this->*list.form.read)(e, at, entryOk);
    if (read && entryOk && list.ok) {
      list.entries.push_back(std::move(*read));
    } else {
      list.ok = false;
      // One wrong entry drops those kept so far, and since `ok` stays false no later one is kept;
      // later entries are still read for their problems.
      list.entries = {};
    }
  }

  // The list's entries, if its value was an array and every entry was right.
  template <class T>
  std::optional<std::vector<T>> List(PendingList<T>& list, const Json& v, const Place& place) {
    // Only the type of `v` is looked at, because the entries were read through Element and may
    // already be null in it.
    if (!v.is_array()) {
      Fail(place, "expected an array of " + list.form.plural + ", got " + Describe(v));
      return std::nullopt;
    }
    if (!list.ok) return std::nullopt;
    // An empty array gives an empty list, not an empty optional. The entries are moved out, so a
    // list can be handed over once.
    return std::move(list.entries);
  }

  std::optional<JobMarker> Marker(const Json& e, const Place& at, bool& ok) {
    JobMarker marker;
    const auto time = ReadField(e, field::kTime, at, ok, &Reader::Timecode);
    marker.comment = ReadField(e, field::kComment, at, ok, &Reader::Text);
    marker.chapter = ReadField(e, field::kChapter, at, ok, &Reader::Text);
    marker.type = ReadField(e, field::kType, at, ok, &Reader::Text);
    // Checked last, so that the texts are read, and their problems reported, even when the time is
    // wrong.
    if (!time) return std::nullopt;
    marker.time = *time;
    return marker;
  }

  std::optional<JobCaptureTimecode> CaptureTimecode(const Json& e, const Place& at, bool& ok) {
    JobCaptureTimecode entry;
    const auto captureTime = ReadField(e, field::kCaptureTime, at, ok, &Reader::Timecode);
    const auto time = ReadField(e, field::kTime, at, ok, &Reader::Timecode);
    entry.comment = ReadField(e, field::kComment, at, ok, &Reader::Text);
    if (!captureTime || !time) return std::nullopt;
    entry.captureTime = *captureTime;
    entry.time = *time;
    return entry;
  }

  std::optional<JobCustomPair> Pair(const Json& e, const Place& at, bool& ok) {
    auto name = ReadField(e, field::kName, at, ok, &Reader::Text);
    auto value = ReadField(e, field::kValue, at, ok, &Reader::Text);
    if (!name || !value) return std::nullopt;
    return JobCustomPair{std::move(*name), std::move(*value)};
  }

  // Each form joins an entry's fields to the method that reads the entry, so ReadEntry and List
  // serve all three kinds of list.
  static inline const ListForm<JobMarker> kMarkers{"markers", "a marker", Form::Markers, &Reader::Marker};
  static inline const ListForm<JobCaptureTimecode> kCaptures{"capture timecodes", "a capture timecode",
                                                             Form::CaptureTimecodes, &Reader::CaptureTimecode};
  static inline const ListForm<JobCustomPair> kPairs{FieldNames(Form::Custom) + " pairs", "a custom pair", Form::Custom,
                                                     &Reader::Pair};

  Job& job_;
  Report& report_;
  const Place whole_;  // the job itself, parent of the top-level keys
  std::vector<std::string_view> names_;
  PendingList<JobMarker> markers_{kMarkers, {}};
  PendingList<JobCaptureTimecode> captures_{kCaptures, {}};
  PendingList<JobCustomPair> pairs_{kPairs, {}};
};

}  // namespace

std::unique_ptr<ValueReader> MakeValueReader(Job& job, Report& report) { return std::make_unique<Reader>(job, report); }

void ReadValues(Json& root, Job& job, Report& report) {
  const auto reader = MakeValueReader(job, report);
  if (root.is_object()) {
    for (auto& [key, value] : root.items()) {
      if (value.is_array())
        for (std::size_t i = 0; i < value.size(); ++i) {
          reader->Element(key, i, value[i]);
          // Each element is replaced by null once read, which frees its memory while the array
          // keeps its size and type for Member.
          value[i] = nullptr;
        }
      reader->Member(key, value);
      value = nullptr;
    }
  }
  // Called for a root of another type too, since End is what reports it.
  reader->End(root);
}

}  // namespace kxmpmeta::cli::job
