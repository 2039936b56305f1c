// What the benchmark cases feed in, built once before anything is timed: each
// value both in the form the component takes (UTF-16 texts, records) and in
// the form the toolkit takes (UTF-8 texts, the toolkit's date record), so the
// floor does none of the component's conversions.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "kxmpmeta/kxmpmeta.h"

namespace Kelmaran::Bench {

/// Which of the three documents.
enum class Doc : std::uint8_t { File, Video, Audio };

/// The toolkit's date record, field for field as exempi declares it.
struct ToolkitDate {
  std::int32_t year, month, day, hour, minute, second, tzSign, tzHour, tzMinute, nanoSecond;
};

/// One SetMetadata call as the host makes it.
struct ItemCall {
  MetadataId id;
  ValueKind kind;
  const void* value;
  std::uint32_t count;
};

/// One property as the floor writes it: a text, or a date the toolkit turns into text.
struct FloorProperty {
  Doc doc;
  const char* ns;
  const char* name;
  std::string text;
  bool isDate;
  ToolkitDate date;
};

/// Every single-value identifier once: the host's calls and the properties they give.
struct EncodeInput {
  std::vector<ItemCall> calls;
  std::vector<FloorProperty> properties;
  // Storage the calls point into.
  std::vector<std::u16string> texts;
  KMetaDate dates[4];
  KMetaTimecode duration;
  std::int32_t integers[8];
  double frameRate;
  std::uint32_t timecodeFormat;
};

/// Builds the full-encode input from the component's property table.
void BuildEncodeInput(EncodeInput& input);

/// One marker's texts as the floor writes them.
struct FloorMarker {
  std::string time, comment, chapter, type;
};

/// `count` markers with every text set, in both forms.
struct MarkerInput {
  std::vector<KMetaMarker> records;
  std::vector<FloorMarker> texts;
  std::vector<std::u16string> storage;
};

void BuildMarkerInput(MarkerInput& input, std::size_t count);

/// `count` custom name/value pairs in both forms.
struct CustomInput {
  std::vector<std::u16string> names, values;
  std::vector<std::string> names8, values8;
};

void BuildCustomInput(CustomInput& input, std::size_t count);

/// The three packets a run ends with, as UTF-8, for checking that both sides made the same documents.
struct Packets {
  std::string file, video, audio;
};

}  // namespace Kelmaran::Bench
