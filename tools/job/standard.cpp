/*
 * Maps a job's keys and values to their xmpDM counterparts through two constant tables.
 * kStandardRows says which property answers a key and in which form; the functions after it choose
 * the schema's word for a scan type, a channel layout or a sample size. An empty view or a null
 * row means that there is no counterpart to write. Views and row pointers returned refer to
 * constants, so they stay valid for the whole run. The README table is built from the same rows,
 * so its text follows them.
 */
#include "job/standard.hpp"

#include <algorithm>
#include <array>
#include <cctype>
#include <vector>

#include "job/keys.hpp"

namespace kxmpmeta::cli::job {

namespace {

// A null fourth column makes StandardTableMarkdown take the text from FieldOrderHow, which reads
// it off kScanTypes.
constexpr StandardRow kStandardRows[] = {
    {key::kDuration, "xmpDM:duration", StandardForm::Time,
     "a Time: `xmpDM:value` the frames of the timecode (drop-frame numbering for the drop-frame formats), "
     "`xmpDM:scale` one frame (`1/25`, `1001/30000`); none for a format without a frame rate"},
    {key::kMarkers, "xmpDM:Tracks", StandardForm::Tracks,
     "one track, `xmpDM:trackName` \"Markers\" and `xmpDM:frameRate` the first marker's format (`f25`, "
     "`f30000s1001`), its `xmpDM:markers` in the job's order: `xmpDM:startTime` the frames of `time` (followed by "
     "its own rate, `90f24`, when its format is not the track's), `xmpDM:name` the `chapter`, `xmpDM:comment` and "
     "`xmpDM:type` as given; a marker whose format has no frame rate is left out"},
    {key::kCaptureTimecodes, "xmpDM:startTimecode", StandardForm::StartTimecode,
     "the entry whose `time` is 0:0:0:0: `xmpDM:timeFormat` the name of its `captureTime`'s format, "
     "`xmpDM:timeValue` `hh:mm:ss:ff` (`hh;mm;ss;ff` for the drop-frame formats); none without such an entry"},
    {key::kFrameSize, "xmpDM:videoFrameSize", StandardForm::FrameSize,
     "`stDim:w` the width, `stDim:h` the height, `stDim:unit` `pixel`"},
    {key::kVideoType, "xmpDM:videoFieldOrder", StandardForm::FieldOrder, nullptr},
    {key::kFrameRate, "xmpDM:videoFrameRate", StandardForm::FrameRate,
     "the rate to three decimals, without trailing zeros: `25`, `29.97`, `23.976`"},
    {key::kVideoCompression, "xmpDM:videoCompressor", StandardForm::Text, "the same text"},
    {key::kAudioChannels, "xmpDM:audioChannelType", StandardForm::ChannelType,
     "by the channels the component counts: `Mono` for one (`mono`), `Stereo` for two (`stereo`), `5.1` for six "
     "and `7.1` for eight of which one is low-frequency (`LFE`; `LFE2` is a second), `16 Channel` for sixteen, "
     "`Other` for any other count; none for `unknown`"},
    {key::kAudioCompression, "xmpDM:audioCompressor", StandardForm::Text, "the same text"},
    {key::kAudioSampleSize, "xmpDM:audioSampleType", StandardForm::SampleType,
     "`8Int`, `16Int`, `24Int` and `32Int` for 8, 16, 24 and 32 bits (`32Float` when `audioCompression` says "
     "\"float\"), `Other` for any other size"},
    {key::kAudioSampleRate, "xmpDM:audioSampleRate", StandardForm::Integer, "the same number"},
};

constexpr ScanTypeRow kScanTypes[] = {
    {"progressive", "Progressive"},
    {"interlaced, upper field first", "Upper"},
    {"interlaced, lower field first", "Lower"},
};

// std::equal over both whole ranges also compares lengths, so a mere prefix does not match. The
// casts are needed because std::tolower is undefined for a negative char other than EOF.
bool SameLetters(std::string_view a, std::string_view b) {
  return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
    return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
  });
}

// What the README says of the field order: the scan types' words, from the one table of them.
std::string FieldOrderHow() {
  std::string how;
  for (const auto& row : kScanTypes)
    how += std::string(how.empty() ? "" : ", ") + "`" + row.videoType + "` → `" + row.fieldOrder + "`";
  return how + ", in any letter case, and the field order's own word as it is; none for any other text (`interlaced`)";
}

}  // namespace

std::span<const StandardRow> StandardRows() { return kStandardRows; }

const StandardRow* FindStandard(std::string_view key) {
  // Comparing with a string_view compares the characters, not the pointers.
  for (const auto& row : kStandardRows)
    if (key == row.key) return &row;
  return nullptr;
}

std::span<const ScanTypeRow> ScanTypes() { return kScanTypes; }

// Both columns are accepted, so "UPPER" gives "Upper", and a value already in the schema's word
// keeps it. Plain "interlaced" equals neither column and gives an empty view.
std::string_view FieldOrderOf(std::string_view videoType) {
  for (const auto& row : kScanTypes)
    if (SameLetters(videoType, row.videoType) || SameLetters(videoType, row.fieldOrder)) return row.fieldOrder;
  return {};
}

std::string_view ChannelTypeOf(std::string_view audioChannels) {
  // These words are settled before the count below, which would take "stereo" or "unknown" for a
  // single channel and answer "Mono".
  if (SameLetters(audioChannels, "mono")) return "Mono";
  if (SameLetters(audioChannels, "stereo")) return "Stereo";
  if (SameLetters(audioChannels, "unknown")) return {};
  std::vector<std::string_view> words;
  for (std::size_t at = 0; at < audioChannels.size();) {
    // At the last word find gives npos, which the minimum turns into the text's end. A repeated
    // space gives end == at and adds no word.
    const std::size_t end = std::min(audioChannels.find(' ', at), audioChannels.size());
    if (end > at) words.push_back(audioChannels.substr(at, end - at));
    at = end + 1;
  }
  // Low-frequency channels: LFE, and LFE2 beside it, which makes a layout no 5.1 or 7.1.
  const auto lfe =
      std::count_if(words.begin(), words.end(), [](std::string_view w) { return SameLetters(w.substr(0, 3), "LFE"); });
  // "L R C LFE Ls Rs" has six words, one of them low-frequency: "5.1". With LFE and LFE2 among six
  // the count is two, and the answer is "Other".
  switch (words.size()) {
    case 0:
      return {};
    case 1:
      return "Mono";
    case 2:
      return "Stereo";
    case 6:
      return lfe == 1 ? "5.1" : "Other";
    case 8:
      return lfe == 1 ? "7.1" : "Other";
    case 16:
      return "16 Channel";
    default:
      return "Other";
  }
}

// `floating` matters only at 32 bits; 16 bits give "16Int" either way.
std::string_view SampleTypeOf(int bits, bool floating) {
  switch (bits) {
    case 8:
      return "8Int";
    case 16:
      return "16Int";
    case 24:
      return "24Int";
    case 32:
      return floating ? "32Float" : "32Int";
    default:
      return "Other";
  }
}

std::string StandardTableMarkdown() {
  std::string table = "| key | standard property | how it is written there |\n|---|---|---|\n";
  for (const auto& row : kStandardRows)
    table += "| `" + std::string(row.key) + "` | " + row.property + " | " +
             (row.how != nullptr ? std::string(row.how) : FieldOrderHow()) + " |\n";
  return table;
}

}  // namespace kxmpmeta::cli::job
