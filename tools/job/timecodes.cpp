#include "job/timecodes.hpp"

#include <algorithm>
#include <array>
#include <iterator>

namespace kxmpmeta::cli {

namespace job {
namespace {

using namespace Kelmaran;

// The formats of the NTSC family count whole frames a second but show them 1000/1001 as fast.
constexpr std::int32_t kNtscFormats[] = {kMetaTimecode23976, kMetaTimecode2997Drop, kMetaTimecode2997NonDrop,
                                         kMetaTimecode5994Drop, kMetaTimecode5994NonDrop};

constexpr FormatRow WithRate(FormatRow row) {
  const bool ntsc = std::find(std::begin(kNtscFormats), std::end(kNtscFormats), row.code) != std::end(kNtscFormats);
  row.rate = ntsc ? row.framesPerSecond * 1000 : row.framesPerSecond;
  row.rateBase = ntsc ? 1001 : 1;
  return row;
}

constexpr auto kFormatRows = std::to_array<FormatRow>({
#define KXMPMETA_TIMECODE_FORMAT(Name, Code, Text, FramesPerSecond, DroppedFrames) \
  WithRate({Code, Text, FramesPerSecond, DroppedFrames, 0, 1}),
#include "kxmpmeta/timecode_formats.def"
});

}  // namespace

std::span<const FormatRow> FormatRows() { return kFormatRows; }

const FormatRow* FindFormat(std::int32_t code) {
  for (const auto& row : kFormatRows)
    if (row.code == code) return &row;
  return nullptr;
}

const FormatRow* FindCountedFormat(std::int32_t code) {
  const FormatRow* row = FindFormat(code);
  return row != nullptr && row->framesPerSecond > 0 ? row : nullptr;
}

std::int64_t FrameCount(const FormatRow& format, const KMetaTimecode& tc) {
  const std::int64_t minutes = std::int64_t{tc.hours} * 60 + tc.minutes;
  const std::int64_t counted = (minutes * 60 + tc.seconds) * format.framesPerSecond + tc.frames;
  // Drop-frame numbering skips its numbers at every minute but each tenth.
  return counted - format.droppedFrames * (minutes - minutes / 10);
}

FrameCheck CheckFrame(const FormatRow& format, std::int32_t minutes, std::int32_t seconds, std::int32_t frames) {
  if (frames >= format.framesPerSecond) return FrameCheck::PastTheSecond;
  // Numbers 0 to droppedFrames-1 are skipped at the start of each minute but every tenth.
  if (seconds == 0 && minutes % 10 != 0 && frames < format.droppedFrames) return FrameCheck::Dropped;
  return FrameCheck::Exists;
}

}  // namespace job

std::string_view TimecodeFormatName(std::int32_t code) {
  const job::FormatRow* row = job::FindFormat(code);
  return row != nullptr ? row->name : "";
}

}  // namespace kxmpmeta::cli
