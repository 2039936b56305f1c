#include "job/timecodes.hpp"

#include <array>

namespace kxmpmeta::cli {

namespace job {
namespace {

constexpr auto kFormatRows = std::to_array<FormatRow>({
#define KXMPMETA_TIMECODE_FORMAT(Name, Code, Text, FramesPerSecond, DroppedFrames) \
  {Code, Text, FramesPerSecond, DroppedFrames},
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
