// The job's forms of what libavformat reports about a media file: timecode
// formats and texts from frame rates and counts, channel descriptions,
// codec names and container names. No file is read here.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

extern "C" {
#include <libavcodec/codec_id.h>
#include <libavutil/channel_layout.h>
}

namespace kxmpmeta::cli::probe {

/// The timecode format code of a frame rate (23.976, 24, 25, 29.97, 30, 50, 59.94, 60), or none.
/// 29.97 and 59.94 take their drop-frame code when `dropFrame` is set.
std::optional<std::int32_t> TimecodeFormatForRate(double framesPerSecond, bool dropFrame);

/// "h:m:s:f" of the frame `frames` counted in timecode format `code` from 0:0:0:0, drop-frame
/// numbering for the drop-frame codes; none for a negative count, a code without a frame rate or
/// more hours than a timecode holds.
std::optional<std::string> FramesToTimecode(std::int64_t frames, std::int32_t code);

/// A start timecode as files carry it ("01:00:00:00", "10:00:00;00").
struct StartTimecode {
  std::int32_t hours, minutes, seconds, frames;
  bool dropFrame;  ///< the frames were separated by ';'
};

/// Reads a start timecode tag; none when it is not "h:m:s:f" or "h:m:s;f".
std::optional<StartTimecode> ParseStartTimecode(std::string_view text);

/// "h:m:s:f" of a start timecode if it exists in format `code` (frames within the second, no
/// dropped frame number), else none.
std::optional<std::string> StartTimecodeText(const StartTimecode& tc, std::int32_t code);

/// The job's channel description: "mono", "stereo", else one short name per channel
/// ("L R C LFE Ls Rs"); a layout without positions gives "Ch1 … ChN". Empty for no channels.
std::string ChannelDescription(const AVChannelLayout& layout);

/// "H.264 High", "AAC LC", "PCM signed 24-bit little-endian": the codec's name and its profile's.
std::string CompressionName(AVCodecID codec, int profile);

/// The sample size in bits of an uncompressed or lossless codec, or none for a lossy one.
std::optional<int> SampleSize(AVCodecID codec, int bitsPerRawSample);

/// A container's name for the job and its MIME types.
struct Container {
  std::string name;       ///< "MPEG-4", "QuickTime", "Matroska", …
  std::string videoMime;  ///< the file's type when it has video; empty when not known
  std::string audioMime;  ///< the file's type when it has audio only
};

/// The kind of container of a demuxer (`formatName` as libavformat names it): its first name, told apart by
/// the major brand in the MP4 family ("mp4", "mov", "3gp", "3g2") and by the document type in Matroska
/// ("matroska", "webm"); the kinds of base/containers.def.
std::string_view ContainerKind(std::string_view formatName, std::string_view majorBrand, std::string_view docType);

/// The container of a demuxer (`formatName` as libavformat names it, e.g. "mov,mp4,m4a,3gp,3g2,mj2"),
/// told apart by the file's major brand (MP4 family) or its document type (Matroska).
Container ContainerFor(std::string_view formatName, std::string_view longName, std::string_view majorBrand,
                       std::string_view docType);

/// "YYYY-MM-DDThh:mm:ss" in UTC of an ISO 8601 creation time ("2024-05-01T10:20:30.000000Z",
/// "2024-05-01T12:20:30+02:00"), cut to the second; one without a zone as it stands. None for other texts.
std::optional<std::string> CreationDate(std::string_view text);

}  // namespace kxmpmeta::cli::probe
