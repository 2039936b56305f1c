// The timecode formats as jobs name and count them, expanded from the public
// row file: each code with a name, its frame rate and its dropped frames.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "kxmpmeta/kxmpmeta.h"

namespace kxmpmeta::cli {

/// Name of a timecode format code as jobs write it ("25Timecode"), or empty if the code has none.
std::string_view TimecodeFormatName(std::int32_t code);

}  // namespace kxmpmeta::cli

namespace kxmpmeta::cli::job {

/// A range of format codes, both ends included.
struct CodeRange {
  std::int32_t first, last;

  constexpr bool Holds(std::int64_t code) const { return code >= first && code <= last; }
  /// "0 to 15", as the messages and the help write it.
  std::string Text() const { return std::to_string(first) + " to " + std::to_string(last); }
};

/// Every code a format word holds, and so every code a job may give.
inline constexpr CodeRange kFormatCodes = [] {
#define KXMPMETA_TIMECODE_CODES(First, Last, FirstWithTime, LastWithTime) return CodeRange{First, Last};
#include "kxmpmeta/timecode_formats.def"
}();

/// The codes whose timecodes the component writes as "h:m:s:f"; it writes the others as an empty text.
inline constexpr CodeRange kCodesWithTime = [] {
#define KXMPMETA_TIMECODE_CODES(First, Last, FirstWithTime, LastWithTime) return CodeRange{FirstWithTime, LastWithTime};
#include "kxmpmeta/timecode_formats.def"
}();

/// One named timecode format.
struct FormatRow {
  std::int32_t code;
  const char* name;
  std::int32_t framesPerSecond;  ///< nominal frame count of one second, 0 when unknown
  std::int32_t droppedFrames;    ///< frames skipped at minutes not divisible by ten
  std::int32_t rate;             ///< the frames shown in `rateBase` seconds: 30000 for 29.97, 25 for 25; 0 when unknown
  std::int32_t rateBase;         ///< 1001 for the NTSC rates, else 1
};

/// Every named timecode format, in code order.
std::span<const FormatRow> FormatRows();

/// The row of format `code`, or null when the code has no name.
const FormatRow* FindFormat(std::int32_t code);

/// The row of format `code` if its frames can be counted (it has a frame rate), else null.
const FormatRow* FindCountedFormat(std::int32_t code);

/// The frames from 0:0:0:0 to `tc` in `format`, drop-frame numbering for the drop-frame formats.
std::int64_t FrameCount(const FormatRow& format, const Kelmaran::KMetaTimecode& tc);

/// Whether a frame number exists in the second a time names.
enum class FrameCheck {
  Exists,
  PastTheSecond,  ///< the number is the frame rate or more
  Dropped         ///< drop-frame numbering skips it at this minute
};

/// Checks frame `frames` of second `seconds` of minute `minutes`, counted in `format`.
FrameCheck CheckFrame(const FormatRow& format, std::int32_t minutes, std::int32_t seconds, std::int32_t frames);

}  // namespace kxmpmeta::cli::job
