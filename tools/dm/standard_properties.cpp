/*
 * Turns the job values that have a standard counterpart into dynamic-media properties of an XMP
 * packet. The constructor copies the matching items out of the job, and AddTo later parses the
 * packet, hands each item to a Writer and serializes the result. The Writer deletes the old
 * property, then picks an overload of Write by the type the item's value holds. Its overloads
 * share the parsed packet and the whole item list, because the sample type depends on another
 * item, the audio compression. A failed write throws, so no half-filled packet is returned.
 */
#include "dm/standard_properties.hpp"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <stdexcept>
#include <string_view>
#include <type_traits>
#include <variant>

#include "embed/toolkit.hpp"
#include "job/keys.hpp"
#include "job/standard.hpp"
#include "job/timecodes.hpp"
#include "kxmpmeta/host.hpp"

namespace kxmpmeta::cli {

namespace {

using namespace Kelmaran;
using job::StandardForm;

// The name of a marker track, which says what its markers are to a reader that lists tracks.
constexpr const char* kMarkerTrackName = "Markers";

// "f25", "f30000s1001": a frame rate as the schema writes it.
std::string FrameRateText(const job::FormatRow& format) {
  return "f" + std::to_string(format.rate) + (format.rateBase != 1 ? "s" + std::to_string(format.rateBase) : "");
}

// "01:00:00:00", or "10;00;00;00" in the drop-frame formats.
std::string TimecodeText(const KMetaTimecode& tc, const job::FormatRow& format) {
  const char separator = format.droppedFrames > 0 ? ';' : ':';
  std::string text;
  // Parts below 10 get a leading zero, larger ones keep all their digits.
  for (const std::int32_t part : {tc.hours, tc.minutes, tc.seconds, tc.frames}) {
    if (!text.empty()) text += separator;
    text += (part < 10 ? "0" : "") + std::to_string(part);
  }
  return text;
}

// A rate to three decimals, as the component writes it, without the zeros that end it: "25", "29.97".
std::string RateText(double rate) {
  // Room for any double: the largest has 309 digits before the point, and a sign, the point and
  // three decimals make 314.
  char text[320];
  const auto result = std::to_chars(text, text + sizeof text, rate, std::chars_format::fixed, 3);
  std::string out(text, result.ec == std::errc() ? result.ptr : text);
  if (out.find('.') != std::string::npos) {
    // "25.000" becomes "25." and then "25"; "29.970" becomes "29.97". The point stops the erasing,
    // so "100.000" keeps the zeros of its 100.
    out.erase(out.find_last_not_of('0') + 1);
    if (out.back() == '.') out.pop_back();
  }
  return out;
}

// Ignores case. The lambda takes an unsigned char because tolower is undefined for negative
// values, which bytes of non-ASCII UTF-8 can be.
bool SaysFloat(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
  return text.find("float") != std::string::npos;
}

// Writes one job's standard properties into a parsed packet.
class Writer {
 public:
  // Owns neither argument: both the packet and the items must outlive the Writer.
  Writer(const Xmp& xmp, const std::vector<JobItem>& items) : xmp_(xmp.get()), items_(items) {}

  void Write(const JobItem& item, const job::StandardRow& row) {
    // Drops the prefix up to the colon; without a colon, npos + 1 wraps to 0 and the whole name
    // stays.
    const std::string name = std::string(row.property).substr(std::string_view(row.property).find(':') + 1);
    // Deleting first keeps old fields and array items from mixing with the new ones, and lets
    // Append count from 1. The old property goes even when the overload then writes nothing.
    xmp_delete_property(xmp_, job::kDynamicMediaNamespace, name.c_str());
    std::visit([&](const auto& value) { Write(name, row.form, value); }, item.value);
  }

 private:
  static std::string Field(const std::string& path, const char* field) {
    return path + "/" + job::kDynamicMediaPrefix + ":" + field;
  }

  void Set(const std::string& path, const std::string& value) {
    if (!xmp_set_property(xmp_, job::kDynamicMediaNamespace, path.c_str(), value.c_str(), 0)) Failed(path);
  }

  // A new struct at the end of the array at `path`, made with `form` when it is missing, which is
  // item `index` (from 1); its path.
  std::string Append(const std::string& path, std::uint32_t form, std::size_t index) {
    if (!xmp_append_array_item(xmp_, job::kDynamicMediaNamespace, path.c_str(), form, nullptr,
                               XMP_PROP_VALUE_IS_STRUCT))
      Failed(path);
    // The append call reports no position, so the caller's count must match the array's real
    // length.
    return path + "[" + std::to_string(index) + "]";
  }

  // Call it right after the failed call, as it reads the toolkit's last error.
  [[noreturn]] static void Failed(const std::string& path) {
    throw std::runtime_error("the XMP toolkit cannot write " + std::string(job::kDynamicMediaPrefix) + ":" + path +
                             " (error " + std::to_string(xmp_get_error()) + ")");
  }

  void Write(const std::string& name, StandardForm form, const std::u16string& text) {
    const std::string utf8 = Host::ToUTF8(text);
    std::string value = utf8;
    if (form == StandardForm::FieldOrder) value = job::FieldOrderOf(utf8);
    if (form == StandardForm::ChannelType) value = job::ChannelTypeOf(utf8);
    // An empty value is written only for plain text; in the other forms it leaves the property
    // out.
    if (!value.empty() || form == StandardForm::Text) Set(name, value);
  }

  void Write(const std::string& name, StandardForm form, std::int32_t number) {
    Set(name,
        form == StandardForm::SampleType ? std::string(job::SampleTypeOf(number, Floating())) : std::to_string(number));
  }

  void Write(const std::string& name, StandardForm, double rate) { Set(name, RateText(rate)); }

  void Write(const std::string& name, StandardForm, const std::array<std::int32_t, 2>& size) {
    Set(name + "/stDim:w", std::to_string(size[0]));
    Set(name + "/stDim:h", std::to_string(size[1]));
    Set(name + "/stDim:unit", "pixel");
  }

  void Write(const std::string& name, StandardForm, const KMetaTimecode& duration) {
    const job::FormatRow* format = job::FindCountedFormat(duration.format);
    // Without a counted format there is no frame rate to reckon with, so no duration is written.
    if (format == nullptr) return;
    Set(Field(name, "value"), std::to_string(job::FrameCount(*format, duration)));
    // The scale is the seconds one frame lasts: at rate 25 and base 1, a value of 250 with scale
    // "1/25" is 10 seconds.
    Set(Field(name, "scale"), std::to_string(format->rateBase) + "/" + std::to_string(format->rate));
  }

  void Write(const std::string& name, StandardForm, const std::vector<JobCaptureTimecode>& entries) {
    for (const auto& entry : entries) {
      const KMetaTimecode& t = entry.time;
      const job::FormatRow* format = job::FindCountedFormat(entry.captureTime.format);
      // Only an entry at time zero gives the start timecode; the first one whose capture time has
      // a counted format is written and ends the search.
      if (t.hours != 0 || t.minutes != 0 || t.seconds != 0 || t.frames != 0 || format == nullptr) continue;
      Set(Field(name, "timeFormat"), format->name);
      Set(Field(name, "timeValue"), TimecodeText(entry.captureTime, *format));
      return;
    }
  }

  void Write(const std::string& name, StandardForm, const std::vector<JobMarker>& markers) {
    const job::FormatRow* trackFormat = nullptr;
    // The first marker with a counted format sets the track's frame rate; when none has one, no
    // track is made.
    for (const auto& marker : markers)
      if ((trackFormat = job::FindCountedFormat(marker.time.format)) != nullptr) break;
    if (trackFormat == nullptr) return;
    const std::string track = Append(name, XMP_PROP_ARRAY_IS_UNORDERED, 1);
    Set(Field(track, "trackName"), kMarkerTrackName);
    Set(Field(track, "frameRate"), FrameRateText(*trackFormat));
    const std::string list = Field(track, "markers");
    // Counts the markers written, not those read: when the second of three is skipped, the third
    // becomes item 2.
    std::size_t written = 0;
    for (const auto& marker : markers) {
      const job::FormatRow* format = job::FindCountedFormat(marker.time.format);
      if (format == nullptr) continue;
      const std::string at = Append(list, XMP_PROP_ARRAY_IS_ORDERED, ++written);
      const std::int64_t frames = job::FrameCount(*format, marker.time);
      const bool ownRate = format->rate != trackFormat->rate || format->rateBase != trackFormat->rateBase;
      // A marker at another rate than the track's carries its own: frame 250 is "250" at the
      // track's rate, but "250f30000s1001" in a 30000/1001 format on an f25 track. Frame 0 is the
      // same moment at any rate and needs no suffix.
      Set(Field(at, "startTime"), std::to_string(frames) + (ownRate && frames != 0 ? FrameRateText(*format) : ""));
      // Pointers, so the texts are not copied. An absent text leaves its field out, while an empty
      // one is still written.
      const std::pair<const char*, const std::optional<std::u16string>*> texts[] = {
          {"name", &marker.chapter}, {"comment", &marker.comment}, {"type", &marker.type}};
      for (const auto& [field, text] : texts)
        if (text->has_value()) Set(Field(at, field), Host::ToUTF8(**text));
    }
  }

  // Values no standard row takes.
  template <typename T>
  void Write(const std::string&, StandardForm, const T&) {}

  // Whether the job's audio compression says its samples are floating point.
  bool Floating() const {
    // The first audio compression item that holds text decides; with none, the samples count as
    // not floating point.
    for (const auto& item : items_)
      if (item.key == job::key::kAudioCompression)
        if (const auto* text = std::get_if<std::u16string>(&item.value)) return SaysFloat(Host::ToUTF8(*text));
    return false;
  }

  XmpPtr xmp_;
  const std::vector<JobItem>& items_;
};

}  // namespace

StandardProperties::StandardProperties(const Job& job) {
  // AddTo dereferences the same lookup without a check, so only items that pass it here may enter
  // items_.
  for (const auto& item : job.items)
    if (job::FindStandard(item.key) != nullptr) items_.push_back(item);
}

std::string StandardProperties::AddTo(const std::string& packetUtf8) const {
  // With nothing to add, the packet is returned unparsed, and the toolkit is not started.
  if (items_.empty()) return packetUtf8;
  StartToolkit();
  Xmp xmp = ParsePacket(packetUtf8, "merged");
  Writer writer(xmp, items_);
  for (const auto& item : items_) writer.Write(item, *job::FindStandard(item.key));
  return SerializePacket(xmp);
}

}  // namespace kxmpmeta::cli
