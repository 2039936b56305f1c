// The standard dynamic-media schema (xmpDM) beside the component's own
// properties: for each job key that has a counterpart there, the property
// that says the same, and the schema's words for the values jobs write.
#pragma once

#include <span>
#include <string>
#include <string_view>

namespace kxmpmeta::cli::job {

/// The namespace of the standard dynamic-media schema, and the prefix its properties are named with.
inline constexpr const char* kDynamicMediaNamespace = "http://ns.adobe.com/xmp/1.0/DynamicMedia/";
inline constexpr const char* kDynamicMediaPrefix = "xmpDM";

/// How a key's value is said by its standard property.
enum class StandardForm {
  Time,           ///< a Time: the frames of a timecode and the length of one frame
  Tracks,         ///< the markers, as one track of markers
  StartTimecode,  ///< the capture timecode of the first frame, as a Timecode
  FrameSize,      ///< a Dimensions in pixels
  FieldOrder,     ///< the schema's word for the scan type
  FrameRate,      ///< the rate as a number
  Text,           ///< the text itself
  ChannelType,    ///< the schema's word for the channel layout
  SampleType,     ///< the schema's word for the sample size
  Integer         ///< the number itself
};

/// One job key with a standard counterpart.
struct StandardRow {
  const char* key;
  const char* property;  ///< the top-level property, "xmpDM:duration"
  StandardForm form;
  const char* how;  ///< how the value is written there, for the README
};

/// Every key with a standard counterpart, in the job's key order.
std::span<const StandardRow> StandardRows();

/// The row of job key `key`, or null when the standard schema has nothing that says what it says.
const StandardRow* FindStandard(std::string_view key);

/// One scan type a job writes in videoType, and the standard field order that names it.
struct ScanTypeRow {
  const char* videoType;   ///< as the probe writes it: "interlaced, upper field first"
  const char* fieldOrder;  ///< xmpDM:videoFieldOrder: "Upper"
};

/// The scan types, progressive first, then upper and lower field first.
std::span<const ScanTypeRow> ScanTypes();

/// The standard field order of a videoType text: a scan type's own text, or the field order's word, in any
/// letter case; empty for any other text.
std::string_view FieldOrderOf(std::string_view videoType);

/// The standard channel type of an audioChannels text, counted as the component counts it; empty for
/// "unknown" and for a text without channels.
std::string_view ChannelTypeOf(std::string_view audioChannels);

/// The standard sample type of a sample size in bits; `floating` when the compression says the samples are
/// floating point.
std::string_view SampleTypeOf(int bits, bool floating);

/// The correspondence as a Markdown table, as the README carries it.
std::string StandardTableMarkdown();

}  // namespace kxmpmeta::cli::job
