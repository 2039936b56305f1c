/*
 * Builds the inputs in two matching forms: UTF-16 records and typed values for calls on the
 * component, and UTF-8 texts for the floor. Both come from the same source values, so the two
 * sides have the same work to do. The component's records hold raw pointers into storage of the
 * same input object, so that storage must be complete before pointers are taken and must stay put
 * afterwards.
 */
#include "bench/inputs.hpp"

#include <cstdio>
#include <stdexcept>

#include "kxmpmeta/host.hpp"
#include "mapping/namespaces.hpp"
#include "mapping/property_table.hpp"

namespace Kelmaran::Bench {

namespace {

// Turns each char into one UTF-16 unit, which is right for ASCII only.
std::u16string Widen(const std::string& ascii) { return std::u16string(ascii.begin(), ascii.end()); }

Doc DocOf(Target target) {
  switch (target) {
    case Target::Video:
      return Doc::Video;
    case Target::Audio:
      return Doc::Audio;
    default:
      return Doc::File;
  }
}

// Numbers are not padded: the duration set below becomes "0:12:3:10".
std::string Timecode(const KMetaTimecode& t) {
  return std::to_string(t.hours) + ":" + std::to_string(t.minutes) + ":" + std::to_string(t.seconds) + ":" +
         std::to_string(t.frames);
}

}  // namespace

// Walks the property table and records, row by row, the component's call and the properties the
// floor must set for it. The calls point at members of `input`, so it must not be copied or moved
// while its calls are in use.
void BuildEncodeInput(EncodeInput& input) {
  input.duration = {kMetaTimecode25, 0, 0, 12, 3, 10};
  input.frameRate = 29.97;
  input.timecodeFormat = kMetaTimecode25;

  const auto rows = PropertyTable();
  // Texts first, so the calls can point into them; each has some letters
  // outside ASCII, as real titles and places do.
  input.texts.clear();
  for (const PropertyRow& row : rows)
    if (row.sort == RowSort::Single && row.kind == kMetaValueText)
      input.texts.push_back(row.id == kMetaIdAudioChannels ? u"L R C LFE Ls Rs"
                                                           : Widen(row.name) + u" \u00e9t\u00e9 \u2014 Krak\u00f3w");

  // `text` counts through the texts in the order they were added above, so both loops must meet
  // the same text rows in the same order.
  std::size_t text = 0;
  std::size_t integer = 0;
  std::size_t date = 0;
  input.calls.clear();
  input.properties.clear();
  for (const PropertyRow& row : rows) {
    // List rows are left out here; markers and custom pairs have builders of their own.
    if (row.sort == RowSort::List) continue;
    if (row.sort == RowSort::Ignored) {
      // The call is made but no property is recorded, so the floor has no counterpart for it. It
      // borrows the first text, so the table needs at least one text row.
      input.calls.push_back({row.id, kMetaValueText, input.texts[0].c_str(), 1});
      continue;
    }
    const Doc doc = DocOf(row.target);
    const char* ns = NamespaceUri(row.ns);
    const auto put = [&](const char* name, std::string value) {
      input.properties.push_back({doc, ns, name, std::move(value), false, {}});
    };
    switch (row.kind) {
      case kMetaValueText: {
        const std::u16string& value = input.texts[text++];
        input.calls.push_back({row.id, row.kind, value.c_str(), 1});
        // One call gives two properties here: the number of channels named in the text, and the
        // text itself.
        if (row.id == kMetaIdAudioChannels) {
          put(row.name, "6");
          put(row.secondName, Kelmaran::Host::ToUTF8(value));
        } else {
          put(row.name, Kelmaran::Host::ToUTF8(value));
        }
        break;
      }
      case kMetaValueDate: {
        // Each date its own, a day apart, with a fraction of the second.
        if (date == std::size(input.dates)) throw std::logic_error("more date rows than storage");
        // The first date is 10 June with a fraction of 2500, recorded for the floor as 2500 *
        // 10000 = 25000000 nanoseconds; the second is 11 June with 5000. June has 30 days, so up
        // to 21 dates stay valid.
        const auto day = static_cast<std::int32_t>(10 + date);
        const auto fraction = static_cast<std::int32_t>(2500 * (date + 1));
        KMetaDate& value = input.dates[date++];
        value = {0, KMetaPackDate(2024, 6, static_cast<std::uint32_t>(day)), KMetaPackTime(19, 45, 7),
                 static_cast<std::uint32_t>(fraction)};
        input.calls.push_back({row.id, row.kind, &value, 1});
        input.properties.push_back({doc, ns, row.name, {}, true, {2024, 6, day, 19, 45, 7, 0, 0, 0, fraction * 10000}});
        break;
      }
      case kMetaValueTimecode:
        input.calls.push_back({row.id, row.kind, &input.duration, 1});
        put(row.name, Timecode(input.duration));
        break;
      case kMetaValueDecimal: {
        input.calls.push_back({row.id, row.kind, &input.frameRate, 1});
        char digits[32];
        // Three decimals: 29.97 becomes "29.970".
        std::snprintf(digits, sizeof digits, "%.3f", input.frameRate);
        put(row.name, digits);
        break;
      }
      case kMetaValueInteger:
        if (integer + row.count > std::size(input.integers)) throw std::logic_error("more integer rows than storage");
        if (row.id == kMetaIdTimecodeFormat) {
          input.calls.push_back({row.id, row.kind, &input.timecodeFormat, 1});
          put(row.name, "25Timecode");
        } else if (row.id == kMetaIdFrameSize) {
          // The component gets width and height as a pair in one call, so they must lie next to
          // each other; the floor sets them as two properties.
          std::int32_t* pair = &input.integers[integer];
          pair[0] = 1920;
          pair[1] = 1080;
          integer += 2;
          input.calls.push_back({row.id, row.kind, pair, 2});
          put(row.name, "1920");
          put(row.secondName, "1080");
        } else {
          std::int32_t& value = input.integers[integer++];
          // Derived from the id so that rows differ: id 12 gives 12007.
          value = row.id * 1000 + 7;
          input.calls.push_back({row.id, row.kind, &value, 1});
          put(row.name, std::to_string(value));
        }
        break;
      default:
        throw std::logic_error("a single-value row of a kind the benchmark does not know");
    }
  }
}

// Fills `storage` completely before the second loop takes pointers into it, since a growing vector
// would move its strings. Marker i owns three strings: chapter at 3 * i, comment at 3 * i + 1 and
// type at 3 * i + 2.
void BuildMarkerInput(MarkerInput& input, std::size_t count) {
  input.storage.clear();
  input.storage.reserve(3 * count);
  input.texts.clear();
  input.texts.reserve(count);
  for (std::size_t i = 0; i < count; ++i) {
    // Ten markers share a chapter: 0 to 9 are in chapter 1, and 10 starts chapter 2.
    input.storage.push_back(u"Chapter " + Widen(std::to_string(i / 10 + 1)));
    input.storage.push_back(u"Shot " + Widen(std::to_string(i)) + u": pan across the \u00fcber-wide square");
    input.storage.push_back(u"Chapter");
  }
  input.records.clear();
  input.records.reserve(count);
  for (std::size_t i = 0; i < count; ++i) {
    // Markers lie 37 frames apart at 25 frames a second. Marker 100 is at frame 3700, which splits
    // into 0 hours, 2 minutes, 28 seconds and 0 frames.
    const auto frame = static_cast<std::int32_t>(i * 37);
    KMetaMarker marker{};
    marker.chapter = input.storage[3 * i].c_str();
    marker.comment = input.storage[3 * i + 1].c_str();
    marker.markerType = input.storage[3 * i + 2].c_str();
    marker.time = {kMetaTimecode25, 0, frame / 90000, frame / 1500 % 60, frame / 25 % 60, frame % 25};
    input.records.push_back(marker);
    input.texts.push_back({Timecode(marker.time), Kelmaran::Host::ToUTF8(input.storage[3 * i + 1]),
                           Kelmaran::Host::ToUTF8(input.storage[3 * i]),
                           Kelmaran::Host::ToUTF8(input.storage[3 * i + 2])});
  }
}

// The UTF-8 lists are converted from the strings just added, which keeps all four lists equally
// long and in the same order.
void BuildCustomInput(CustomInput& input, std::size_t count) {
  input.names.clear();
  input.values.clear();
  input.names8.clear();
  input.values8.clear();
  for (std::size_t i = 0; i < count; ++i) {
    input.names.push_back(u"pipeline.stage" + Widen(std::to_string(i)));
    input.values.push_back(u"colour grade pass " + Widen(std::to_string(i)) + u" \u2014 r\u00e9sum\u00e9");
    input.names8.push_back(Kelmaran::Host::ToUTF8(input.names.back()));
    input.values8.push_back(Kelmaran::Host::ToUTF8(input.values.back()));
  }
}

}  // namespace Kelmaran::Bench
