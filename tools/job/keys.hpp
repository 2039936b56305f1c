// The vocabulary of a job: its keys with the form of each value, expanded
// from the public row file of the metadata items.
#pragma once

#include <cstdint>
#include <iosfwd>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "kxmpmeta/kxmpmeta.h"

namespace kxmpmeta::cli {

/// One job key: its identifier (0 for "custom"), how its value is written, and what it becomes.
struct JobKey {
  std::string name;
  Kelmaran::MetadataId id;
  std::string form;      ///< how the value is written in a job
  std::string meaning;   ///< what it is, in a few words
  std::string unit;      ///< the unit of a number, empty when it has none
  std::string sidecar;   ///< the packet it goes to: "file", "video" or "audio"
  std::string property;  ///< the XMP property (or properties) it becomes
  std::string standard;  ///< the standard dynamic-media property `tag` writes beside it, or empty (job/standard.hpp)
  std::string order;     ///< where its value comes from when the job leaves it out, as the README says it
};

/// Every top-level key of a job, in identifier order.
const std::vector<JobKey>& JobKeys();

/// Writes one entry per job key for the command's help: form, meaning, unit, sidecar and property.
void WriteJobKeyHelp(std::ostream& out);

/// The job keys as a Markdown table, as the README carries it.
std::string JobKeyTableMarkdown();

}  // namespace kxmpmeta::cli

namespace kxmpmeta::cli::job {

// The job's keys by the names of their items (key::kFrameSize is "frameSize"),
// for code that writes or picks out a key: a misspelt one does not build.
namespace key {
#define KXMPMETA_ITEM(Name, Id, Kind, Count, Key, Sidecar, Property, Meaning, Unit) \
  inline constexpr const char* k##Name = Key;
#include "kxmpmeta/metadata_items.def"
/// The free-form name and value pairs, which are no item.
inline constexpr const char* kCustom = "custom";
}  // namespace key

// The fields of the values made of parts: timecodes, frame sizes and the
// entries of the lists, for code that writes or picks out a field.
namespace field {
inline constexpr const char* kFormat = "format";            ///< a timecode's format
inline constexpr const char* kTime = "time";                ///< a timecode's time; a marker's or capture's timecode
inline constexpr const char* kComment = "comment";          ///< of a marker or a capture timecode
inline constexpr const char* kChapter = "chapter";          ///< of a marker
inline constexpr const char* kType = "type";                ///< of a marker
inline constexpr const char* kCaptureTime = "captureTime";  ///< of a capture timecode
inline constexpr const char* kWidth = "width";              ///< of a frame size
inline constexpr const char* kHeight = "height";            ///< of a frame size
inline constexpr const char* kName = "name";                ///< of a custom pair
inline constexpr const char* kValue = "value";              ///< of a custom pair
}  // namespace field

/// How a key's value is written in a job and read into the interface's value.
enum class Form {
  Text,
  Boolean,
  Date,
  Timecode,
  Markers,
  CaptureTimecodes,
  Integer,
  FrameSize,
  Decimal,
  FormatCode,
  Custom
};

/// One top-level key of a job.
struct KeyRow {
  const char* name;
  Kelmaran::MetadataId id;  ///< 0 for "custom"
  Form form;
  bool positive;  ///< a number (or both numbers of a frame size) must be above zero
  const char* sidecar;
  const char* property;
  const char* meaning;
  const char* unit;
  /// A fact of the streams, which the probe measures: what it finds now wins over what a file's packet said
  /// (a re-encoded file's packet is stale). For every other key the packet, which the user last wrote, wins
  /// over the probe's container tags, often a muxer's defaults.
  bool streamFact;
};

/// Every key, in identifier order ("custom" last).
std::span<const KeyRow> KeyRows();

/// The row of `name`, or null.
const KeyRow* FindKey(std::string_view name);

/// The component's XMP properties of a key's value, as the packets name them, in the order of its row: a list's
/// array, then its count ("stMkr:MarkerInfo", "stMkr:NMarkers"); the width, then the height; the channel
/// count, then the description. A packet is read back as a job from these.
std::vector<std::string> ComponentProperties(const KeyRow& row);

/// Every XMP property tag writes of a key's value: the component's, then the standard dynamic-media property
/// beside them, if the key has one (job/standard.hpp). Merging, removing and holding a key take them from here.
std::vector<std::string> KeyProperties(const KeyRow& row);

/// How a key's value is written, for the help and the README.
std::string FormText(const KeyRow& row);

/// One field of a value made of parts.
struct FieldRow {
  const char* name;
  bool required;
  const char* help;      ///< how its value is written, for the help; empty when it is written as the next field's
  const char* property;  ///< of a list's entry, the field of its item in the packet ("markertype"); else null
  bool timecode;         ///< of a list's entry, a timecode rather than a text
};

/// The field of each list item in the packet that numbers the items from 0, beside the fields of FieldsOf.
inline constexpr const char* kIndexProperty = "index";

/// The fields of a form's value (of each entry, for a list form), in the order the help names them; none for
/// a form of one value.
std::span<const FieldRow> FieldsOf(Form form);

/// The names of a form's fields as messages give them: {"width", "height"}.
std::string FieldNames(Form form);

}  // namespace kxmpmeta::cli::job
