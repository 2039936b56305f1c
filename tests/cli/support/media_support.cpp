#include "media_support.hpp"

#include <array>
#include <cstdio>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <stdexcept>

namespace kxmpmeta::testing {

namespace fs = std::filesystem;

CommandResult RunCommand(const std::string& command, bool withErrors) {
  CommandResult result;
  FILE* pipe = ::popen((command + (withErrors ? " 2>&1" : " 2>/dev/null")).c_str(), "r");
  if (pipe == nullptr) return result;
  std::array<char, 65536> buffer{};
  std::size_t n = 0;
  while ((n = std::fread(buffer.data(), 1, buffer.size(), pipe)) > 0) result.out.append(buffer.data(), n);
  const int status = ::pclose(pipe);
  result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return result;
}

std::string Quoted(const fs::path& path) {
  std::string quoted = "'";
  for (const char c : path.string()) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return quoted + "'";
}

const std::vector<MediaRecipe>& MediaRecipes() {
  static const std::string video = "-f lavfi -i testsrc=size=160x120:rate=25:duration=1 ";
  static const std::string audio = "-f lavfi -i sine=frequency=440:duration=1 ";
  static const std::string tags =
      "-metadata title='A title longer than thirty characters, kept whole' -metadata artist='Zoë Ånström' "
      "-metadata comment='hand made' -metadata copyright='(c) 2024 the makers' -metadata date=2024 "
      "-metadata genre=Rock ";
  static const std::vector<MediaRecipe> recipes = {
      {"clip.mp4", video + audio + "-c:v libx264 -c:a aac " + tags + "-metadata creation_time=2024-05-06T07:08:09Z"},
      {"faststart.mp4", video + audio + "-c:v libx264 -c:a aac -movflags +faststart " + tags +
                            "-metadata creation_time=2024-05-06T07:08:09Z"},
      {"tune.m4a", audio + "-c:a aac " + tags},
      {"clip.mov", video + audio + "-c:v libx264 -c:a aac -timecode 01:00:00:00 " + tags},
      {"reserved.mov", video + audio + "-c:v libx264 -c:a aac -moov_size 65536 " + tags},
      {"faststart.mov", video + audio + "-c:v libx264 -c:a aac -timecode 01:00:00:00 -movflags +faststart " + tags},
      {"tone.wav", audio + tags},
      {"clip.avi", video + audio + "-c:v mpeg4 -c:a libmp3lame " + tags},
      {"tone.mp3", audio + "-c:a libmp3lame " + tags},
      {"bare.mp3", audio + "-c:a libmp3lame -write_id3v2 0 -map_metadata -1"},
      {"clip.mkv", video + "-c:v libx264 " + tags},
      {"clip.webm", video + "-c:v libvpx -b:v 100k " + tags},
      {"clip.ts", video + "-c:v libx264 -f mpegts"},
      {"tone.flac", audio + "-c:a flac " + tags},
      {"tone.ogg", audio + "-c:a libvorbis " + tags},
      {"still.jpg", video + "-frames:v 1"},
      {"still.png", video + "-frames:v 1"},
  };
  return recipes;
}

fs::path MakeMedia(const fs::path& folder, const MediaRecipe& recipe) {
  const fs::path path = folder / recipe.name;
  const CommandResult made =
      RunCommand("ffmpeg -v error -nostdin -y " + recipe.ffmpegArguments + " " + Quoted(path) + " </dev/null");
  if (made.status != 0) throw std::runtime_error("ffmpeg could not make " + recipe.name);
  return path;
}

StreamReading ReadStreams(const fs::path& path) {
  const CommandResult read =
      RunCommand("ffmpeg -v error -nostdin -i " + Quoted(path) + " -map 0 -c copy -f streamhash -", true);
  StreamReading reading;
  reading.clean = read.status == 0;
  std::istringstream lines(read.out);
  for (std::string line; std::getline(lines, line);) {
    if (line.find(",SHA256=") != std::string::npos && line.rfind('[', 0) != 0) {
      reading.hashes += line + '\n';
    } else {
      reading.clean = false;
    }
  }
  return reading;
}

std::string ProbeSummary(const fs::path& path) {
  const CommandResult probe = RunCommand("ffprobe -v error -show_format -show_streams -of json " + Quoted(path));
  nlohmann::json summary = nlohmann::json::parse(probe.out, nullptr, false);
  if (summary.is_discarded() || !summary.contains("format")) return "ffprobe failed: " + probe.out;
  for (const char* key : {"filename", "size", "bit_rate", "probe_score"}) summary["format"].erase(key);
  // The packet itself shows as a tag of the formats that carry it in a tag frame.
  if (summary["format"].contains("tags")) summary["format"]["tags"].erase("id3v2_priv.XMP");
  return summary.dump(1);
}

std::string LegacyMetadata(const fs::path& path) {
  // Composite values are derived from the others, and some from the file's size.
  const CommandResult read = RunCommand(
      "exiftool -j -a -G1 -n --XMP:all --File:all --System:all --ExifTool:all --Composite:all " + Quoted(path));
  nlohmann::json tags = nlohmann::json::parse(read.out, nullptr, false);
  if (!tags.is_array() || tags.empty()) return "exiftool failed: " + read.out;
  tags[0].erase("SourceFile");
  return tags[0].dump(1);
}

std::string FlacBehindId3(const fs::path& mp3, const fs::path& flac) {
  const std::string tagged = ReadBytes(mp3);
  if (tagged.compare(0, 3, "ID3") != 0) throw std::runtime_error(mp3.string() + " has no ID3v2 tag");
  std::size_t size = 0;
  for (std::size_t i = 6; i < 10; ++i) size = (size << 7) | (static_cast<unsigned char>(tagged[i]) & 0x7F);
  return tagged.substr(0, 10 + size) + ReadBytes(flac);
}

std::string ReadBytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

void WriteBytes(const fs::path& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

}  // namespace kxmpmeta::testing
