/*
 * Converts what FFmpeg tells about a media file into the wording a job uses: timecodes, channel
 * descriptions, compression names, sample sizes, containers and dates. The functions keep no state
 * and do not depend on each other's order. Timecode rules and date scanning come from the job
 * code, so probed values follow the same tables as written ones. A value that cannot be expressed
 * comes back as nullopt or, for text, as an empty string.
 */
#include "probe/module/forms.hpp"

#include <cmath>
#include <limits>
#include <vector>

#include "base/containers.hpp"
#include "job/scan.hpp"
#include "job/timecodes.hpp"
#include "kxmpmeta/kxmpmeta.h"

extern "C" {
#include <libavcodec/avcodec.h>
}

namespace kxmpmeta::cli::probe {

namespace {

using namespace Kelmaran;

// "h:m:s:f", the form a job writes a timecode's time in.
std::string TimeText(std::int64_t h, std::int64_t m, std::int64_t s, std::int64_t f) {
  return std::to_string(h) + ":" + std::to_string(m) + ":" + std::to_string(s) + ":" + std::to_string(f);
}

// Short names of the positions a job's channel description uses; every other
// position keeps libavutil's name ("TFL", "WL", …).
struct ChannelRow {
  AVChannel channel;
  const char* name;
};

// ChannelDescription looks here last, after it has dealt with unknown channels and with a back
// pair that stands beside a side pair.
constexpr ChannelRow kChannels[] = {
    {AV_CHAN_FRONT_LEFT, "L"},
    {AV_CHAN_FRONT_RIGHT, "R"},
    {AV_CHAN_FRONT_CENTER, "C"},
    {AV_CHAN_LOW_FREQUENCY, "LFE"},
    {AV_CHAN_SIDE_LEFT, "Ls"},
    {AV_CHAN_SIDE_RIGHT, "Rs"},
    // The back pair is the surround pair of 5.1; beside a side pair (7.1) it is the rear one.
    {AV_CHAN_BACK_LEFT, "Ls"},
    {AV_CHAN_BACK_RIGHT, "Rs"},
    {AV_CHAN_BACK_CENTER, "Cs"},
    {AV_CHAN_FRONT_LEFT_OF_CENTER, "Lc"},
    {AV_CHAN_FRONT_RIGHT_OF_CENTER, "Rc"},
    {AV_CHAN_LOW_FREQUENCY_2, "LFE2"},
};

// Without a comma, find gives npos and substr returns the whole list.
std::string_view FirstName(std::string_view list) { return list.substr(0, list.find(',')); }

}  // namespace

std::optional<std::int32_t> TimecodeFormatForRate(double framesPerSecond, bool dropFrame) {
  // The NTSC rates have a drop-frame format beside their non-drop one; the others have one format.
  std::optional<std::int32_t> found;
  for (const auto& row : job::FormatRows()) {
    // Rows without a rate would otherwise match against zero.
    if (row.rate == 0) continue;
    const double rate = static_cast<double>(row.rate) / row.rateBase;
    // The tolerance is one part in ten thousand. A file's 29.97 matches 30000/1001 (about
    // 29.97003), while 30 is a thousandth away and stays a separate rate.
    if (std::fabs(framesPerSecond - rate) >= rate * 1e-4) continue;
    if ((row.droppedFrames > 0) == dropFrame) return row.code;
    // Remembered in case no row has the wanted drop-frame setting: a rate with a single format
    // returns that one whatever `dropFrame` says.
    found = row.code;
  }
  return found;
}

std::optional<std::string> FramesToTimecode(std::int64_t frames, std::int32_t code) {
  const job::FormatRow* format = job::FindCountedFormat(code);
  if (format == nullptr || frames < 0) return std::nullopt;
  const std::int64_t fps = format->framesPerSecond, dropped = format->droppedFrames;
  if (dropped > 0) {
    // Frame numbers 0 to dropped-1 are skipped at the start of each minute
    // except every tenth: add back the numbers skipped before this frame.
    const std::int64_t perTenMinutes = fps * 600 - 9 * dropped, perMinute = fps * 60 - dropped;
    // With 30 frames per second and 2 dropped, ten minutes hold 17982 frames and a dropping minute
    // 1798. Frame 1799 gets nothing added and reads 0:0:59:29; frame 1800 gets (1800 - 2) / 1798 =
    // 1 skip of 2, becomes 1802 and reads 0:1:0:2. Subtracting `dropped` allows for the first
    // minute of each ten, which is longer because it skips nothing.
    const std::int64_t tens = frames / perTenMinutes, rest = frames % perTenMinutes;
    frames += 9 * dropped * tens + (rest > dropped ? dropped * ((rest - dropped) / perMinute) : 0);
  }
  const std::int64_t hours = frames / (fps * 3600);
  // Hours are not wrapped at 24; only a count beyond 32 bits is refused.
  if (hours > std::numeric_limits<std::int32_t>::max()) return std::nullopt;
  return TimeText(hours, frames / (fps * 60) % 60, frames / fps % 60, frames % fps);
}

std::optional<StartTimecode> ParseStartTimecode(std::string_view text) {
  const auto parts = job::ScanTime(text);
  // Files write two digits for minutes and seconds; more than nine for hours or frames is no timecode.
  if (!parts || parts->hours.size() > 9 || parts->minutes.size() > 2 || parts->seconds.size() > 2 ||
      parts->frames.size() > 9)
    return std::nullopt;
  // The length checks above leave at most nine digits, so no value can exceed this limit.
  auto number = [](std::string_view digits) { return *job::Number(digits, 999'999'999); };
  return StartTimecode{number(parts->hours), number(parts->minutes), number(parts->seconds), number(parts->frames),
                       parts->dropFrame};
}

// The format is chosen by `code` alone; `tc.dropFrame` is not consulted. CheckFrame refuses frame
// numbers the format does not have, such as those a drop-frame format skips.
std::optional<std::string> StartTimecodeText(const StartTimecode& tc, std::int32_t code) {
  const job::FormatRow* format = job::FindCountedFormat(code);
  if (format == nullptr || tc.minutes > 59 || tc.seconds > 59 ||
      job::CheckFrame(*format, tc.minutes, tc.seconds, tc.frames) != job::FrameCheck::Exists)
    return std::nullopt;
  return TimeText(tc.hours, tc.minutes, tc.seconds, tc.frames);
}

std::string ChannelDescription(const AVChannelLayout& layout) {
  const int count = layout.nb_channels;
  if (count <= 0) return "";
  if (layout.order == AV_CHANNEL_ORDER_NATIVE && layout.u.mask == AV_CH_LAYOUT_MONO) return "mono";
  if (layout.order == AV_CHANNEL_ORDER_NATIVE && layout.u.mask == AV_CH_LAYOUT_STEREO) return "stereo";
  // An unspecified order gives only a channel count, so one and two channels are taken as mono and
  // stereo; larger counts go through the loop.
  if (layout.order == AV_CHANNEL_ORDER_UNSPEC) {
    if (count == 1) return "mono";
    if (count == 2) return "stereo";
  }
  // Decides how a back pair is named: alone it is "Ls Rs", beside a side pair "Lrs Rrs", so that
  // no two channels share a name.
  const bool sidePair = av_channel_layout_index_from_channel(&layout, AV_CHAN_SIDE_LEFT) >= 0;
  std::string text;
  for (int i = 0; i < count; ++i) {
    const AVChannel channel = av_channel_layout_channel_from_index(&layout, static_cast<unsigned>(i));
    std::string word;
    if (channel == AV_CHAN_NONE || channel == AV_CHAN_UNKNOWN || channel == AV_CHAN_UNUSED) {
      // Numbered from 1 by position in the stream, so the third channel is "Ch3".
      word = "Ch" + std::to_string(i + 1);
    } else if (sidePair && (channel == AV_CHAN_BACK_LEFT || channel == AV_CHAN_BACK_RIGHT)) {
      word = channel == AV_CHAN_BACK_LEFT ? "Lrs" : "Rrs";
    } else {
      for (const auto& row : kChannels)
        if (row.channel == channel) word = row.name;
      // No row matched, so libavutil's own name is used, or the channel's number if it has none.
      if (word.empty()) {
        char name[32] = {};
        if (av_channel_name(name, sizeof name, channel) < 0 || name[0] == '\0')
          std::snprintf(name, sizeof name, "Ch%d", i + 1);
        word = name;
      }
    }
    text += (text.empty() ? "" : " ") + word;
  }
  return text;
}

std::string CompressionName(AVCodecID codec, int profile) {
  const AVCodecDescriptor* descriptor = avcodec_descriptor_get(codec);
  if (descriptor == nullptr || descriptor->long_name == nullptr) return "";
  // "H.264 / AVC / MPEG-4 AVC / MPEG-4 part 10" and "AAC (Advanced Audio Coding)" go by their first name.
  std::string name = descriptor->long_name;
  // The earlier separator wins. A missing one gives npos, the largest value, so a name with
  // neither is kept whole.
  name = name.substr(0, std::min(name.find(" / "), name.find(" (")));
  if (const char* profileName = avcodec_profile_name(codec, profile); profileName != nullptr)
    name += std::string(" ") + profileName;
  return name;
}

std::optional<int> SampleSize(AVCodecID codec, int bitsPerRawSample) {
  // This range of ids holds the PCM codecs, whose id itself fixes the sample size. ADPCM codecs
  // start at its end: their bits per sample measure the compressed code, not the sound.
  if (codec >= AV_CODEC_ID_FIRST_AUDIO && codec < AV_CODEC_ID_ADPCM_IMA_QT) {
    if (const int bits = av_get_bits_per_sample(codec); bits > 0) return bits;
  }
  const AVCodecDescriptor* descriptor = avcodec_descriptor_get(codec);
  // A codec that can be either lossless or lossy, such as JPEG 2000, does not count, since its id
  // does not tell which was used.
  const bool lossless = descriptor != nullptr && (descriptor->props & AV_CODEC_PROP_LOSSLESS) != 0 &&
                        (descriptor->props & AV_CODEC_PROP_LOSSY) == 0;
  if (lossless && bitsPerRawSample > 0 && bitsPerRawSample <= 64) return bitsPerRawSample;
  return std::nullopt;
}

// FFmpeg names one reader for a whole family, such as "mov,mp4,m4a,…" or "matroska,webm", so the
// first name only picks the family. The major brand or the document type then tells its members
// apart.
std::string_view ContainerKind(std::string_view formatName, std::string_view majorBrand, std::string_view docType) {
  const std::string_view first = FirstName(formatName);
  if (first == "mov") return IsoKind(majorBrand);
  if (first == "matroska") return docType == "webm" ? "webm" : "matroska";
  return first;
}

Container ContainerFor(std::string_view formatName, std::string_view longName, std::string_view majorBrand,
                       std::string_view docType) {
  const std::string_view kind = ContainerKind(formatName, majorBrand, docType);
  // Rows without a job name are passed over; their containers, like unlisted ones, get FFmpeg's
  // description and empty MIME types.
  for (const ContainerRow& row : ContainerRows())
    if (row.jobName != nullptr && kind == row.kind) return {row.jobName, row.videoMime, row.audioMime};
  return {std::string(longName.empty() ? FirstName(formatName) : longName), "", ""};
}

std::optional<std::string> CreationDate(std::string_view text) {
  const auto written = job::ScanWrittenDate(text);
  // A date without seconds is dropped rather than filled up with an invented time.
  if (!written || !written->hasSeconds) return std::nullopt;
  const auto utc = job::InUtc(*written);
  if (!utc) return std::nullopt;
  return job::JobDateText(*utc);
}

}  // namespace kxmpmeta::cli::probe
