/*
 * Makes sample media with ffmpeg, edits chunk forms in memory, and reduces files to text, JSON or
 * maps that can be compared before and after a write. MakeMedia runs a recipe's command and then
 * its optional rewrite, which builds on ChunkBytes and WithChunksBefore. The readers either run
 * ffmpeg, ffprobe or exiftool through RunCommand, parse a packet with the XMP toolkit, or walk the
 * bytes themselves. Content hashes come from std::hash, so compare those texts within one run of
 * the tests and do not store them.
 */
#include "media_support.hpp"

#include <exempi/xmp.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <functional>
#include <map>
#include <nlohmann/json.hpp>
#include <regex>
#include <sstream>
#include <stdexcept>

namespace kxmpmeta::testing {

namespace fs = std::filesystem;

// The redirection is appended to the command's text, so in a pipeline or list it applies to the
// last command alone. The status stays -1 when the pipe cannot be opened.
CommandResult RunCommand(const std::string& command, bool withErrors) {
  CommandResult result;
  FILE* pipe = ::popen((command + (withErrors ? " 2>&1" : " 2>/dev/null")).c_str(), "r");
  if (pipe == nullptr) return result;
  std::array<char, 65536> buffer{};
  std::size_t n = 0;
  while ((n = std::fread(buffer.data(), 1, buffer.size(), pipe)) > 0) result.out.append(buffer.data(), n);
  // Output has been read to its end by now, so the child cannot be stuck on a full pipe while
  // pclose waits for it. A shell ended by a signal has no exit status and gives -1.
  const int status = ::pclose(pipe);
  result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return result;
}

std::string Quoted(const fs::path& path) {
  std::string quoted = "'";
  // A single quote cannot be escaped inside single quotes, so the string is closed, an escaped
  // quote added and the string reopened: it's becomes 'it'\''s'.
  for (const char c : path.string()) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return quoted + "'";
}

namespace {

bool IsBigEndianForm(const std::string& bytes) { return bytes.compare(0, 4, "FORM") == 0; }
bool IsWideForm(const std::string& bytes) {
  return bytes.compare(0, 4, "RF64") == 0 || bytes.compare(0, 4, "BW64") == 0;
}

// Takes the bytes from most to least significant, whichever end they start from: 00 00 01 02 is
// 258 big-endian and 33619968 little-endian. at() throws std::out_of_range when the field runs
// past the end.
std::uint64_t Number(const std::string& bytes, std::size_t at, int size, bool bigEndian) {
  std::uint64_t value = 0;
  for (int i = 0; i < size; ++i) {
    const std::size_t byte = at + static_cast<std::size_t>(bigEndian ? i : size - 1 - i);
    value = (value << 8) | static_cast<unsigned char>(bytes.at(byte));
  }
  return value;
}

// The inverse of Number. It overwrites bytes that must already exist, and drops the bits of value
// that do not fit in size bytes.
void PutNumber(std::string& bytes, std::size_t at, int size, bool bigEndian, std::uint64_t value) {
  for (int i = 0; i < size; ++i) {
    const std::size_t byte = at + static_cast<std::size_t>(bigEndian ? size - 1 - i : i);
    bytes.at(byte) = static_cast<char>((value >> (8 * i)) & 0xFF);
  }
}

// Each top-level chunk of a form: where it starts and its content's size (the data's from ds64 in RF64).
std::vector<std::pair<std::size_t, std::uint64_t>> Chunks(const std::string& bytes) {
  const bool big = IsBigEndianForm(bytes);
  std::vector<std::pair<std::size_t, std::uint64_t>> chunks;
  // The first chunk follows the form's id, size and type, four bytes each. Only a chunk's header
  // has to fit, so a chunk whose content is cut off is still listed.
  for (std::size_t at = 12; at + 8 <= bytes.size();) {
    std::uint64_t size = Number(bytes, at + 4, 4, big);
    // A wide form marks a data size kept elsewhere with 0xFFFFFFFF. With ds64 as the first chunk,
    // its content starts at 20: the form's size takes 20 to 27 and the data's size 28 to 35.
    if (IsWideForm(bytes) && size == 0xFFFFFFFF && bytes.compare(at, 4, "data") == 0)
      size = Number(bytes, 28, 8, false);
    chunks.emplace_back(at, size);
    // Content of odd length is followed by a pad byte that its size does not count: a size of 5
    // moves on by 8 + 5 + 1 = 14.
    at += 8 + size + size % 2;
  }
  return chunks;
}

// The BW64 file an RF64 file would be: the same but for the form's id.
std::string AsBw64(const std::string& rf64) { return "BW64" + rf64.substr(4); }

// An AIFF file as editors leave it, with chunks ffmpeg does not write: an author, a comment, a marker, an
// instrument, another application's chunk and an old packet, before the sound data.
std::string WithEditorsChunks(const std::string& aiff) {
  const std::string oldPacket =
      "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\"><rdf:RDF xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\">"
      "<rdf:Description rdf:about=\"\" xmlns:xmp=\"http://ns.adobe.com/xap/1.0/\"><xmp:Label>old</xmp:Label>"
      "</rdf:Description></rdf:RDF></x:xmpmeta>";
  // The explicit lengths here and below keep the zero bytes, at which a plain conversion from the
  // literal would stop.
  const std::string comment = std::string("\0\1\0\0\0\0\0\0\0\x0A", 10) + "hand made!";
  const std::string marker = std::string("\0\1\0\1\0\0\0\0\5", 9) + "start";
  const std::string instrument = std::string("\x3C\0\0\x7F\0\x7F\0\0\0\0\0\0\0\0\0\0\0\0\0\0", 20);
  return WithChunksBefore(aiff, "SSND",
                          ChunkBytes("AUTH", "Zo\x91 \x81nstr\x9Am", true) + ChunkBytes("COMT", comment, true) +
                              ChunkBytes("MARK", marker, true) + ChunkBytes("INST", instrument, true) +
                              ChunkBytes("APPL", "pdosother app", true) + ChunkBytes("APPL", "XMP " + oldPacket, true));
}

// An RF64 file with the iXML chunk of a field recorder before its data.
std::string WithIxml(const std::string& rf64) {
  return WithChunksBefore(
      rf64, "data", ChunkBytes("iXML", "<?xml version=\"1.0\"?><BWFXML><PROJECT>fjord</PROJECT></BWFXML>", false));
}

}  // namespace

// The size field holds the content's length without header or pad byte: 5 bytes of content make a
// chunk of 14 bytes whose size says 5. The id must be four characters long, because the size is
// written at offset 4.
std::string ChunkBytes(const std::string& id, const std::string& content, bool bigEndian) {
  std::string chunk = id + std::string(4, '\0') + content;
  PutNumber(chunk, 4, 4, bigEndian, content.size());
  if (content.size() % 2 == 1) chunk += '\0';
  return chunk;
}

std::string WithChunksBefore(const std::string& bytes, const std::string& before, const std::string& chunks) {
  const bool big = IsBigEndianForm(bytes), wide = IsWideForm(bytes);
  std::string out = bytes;
  // Counts what the form's size must grow by, which can be one more than the length of chunks when
  // a pad byte joins the form.
  std::uint64_t grown = chunks.size();
  std::size_t at = 0;
  if (before.empty()) {
    // At the end of the form; after a form of odd length its pad byte joins it.
    at = static_cast<std::size_t>(8 + (wide ? Number(bytes, 20, 8, false) : Number(bytes, 4, 4, big)));
    // With a form size of 101 the form ends at 109, so the chunks go in at 110 and the size grows
    // by one extra. The pad byte is added if the file stops at 109; one already there is stepped
    // over but still counted.
    if (at % 2 == 1) {
      if (out.size() == at) out += '\0';
      ++at;
      ++grown;
    }
  } else {
    // The offsets come from the unchanged input, and hold for out as well because nothing has been
    // inserted yet.
    const auto all = Chunks(bytes);
    const auto it =
        std::find_if(all.begin(), all.end(), [&](const auto& c) { return bytes.compare(c.first, 4, before) == 0; });
    if (it == all.end()) throw std::runtime_error("the form has no " + before + " chunk");
    at = it->first;
  }
  out.insert(at, chunks);
  // The size is updated after the insertion, so in a wide form the new chunks must stand behind
  // ds64 or offset 20 would no longer be its size. The 32-bit field at offset 4 of a wide form is
  // left as it is.
  if (wide)
    PutNumber(out, 20, 8, false, Number(out, 20, 8, false) + grown);
  else
    PutNumber(out, 4, 4, big, Number(out, 4, 4, big) + grown);
  return out;
}

std::string ChunkList(const std::string& bytes, const std::vector<std::string>& leftOut) {
  std::string list;
  for (const auto& [at, size] : Chunks(bytes)) {
    const std::string id = bytes.substr(at, 4), content = bytes.substr(at + 8, static_cast<std::size_t>(size));
    // Each entry is matched as a prefix of id and content together, so "JUNK" leaves out every
    // chunk with that id, while "APPLXMP " would leave out just the APPL chunks whose content
    // starts with "XMP ".
    const bool left = std::any_of(leftOut.begin(), leftOut.end(),
                                  [&](const std::string& start) { return (id + content).rfind(start, 0) == 0; });
    // The ds64 chunk's first number is the form's size, which a packet changes; its other numbers stay.
    const std::string kept = id == "ds64" ? content.substr(8) : content;
    // The size written is the one the chunk declares, while the hash covers the bytes present, so
    // a truncated chunk gives a different line from a whole one.
    if (!left) list += id + " " + std::to_string(size) + " " + std::to_string(std::hash<std::string>{}(kept)) + "\n";
  }
  return list;
}

// Offset 20 is the 12 bytes of form header plus the 8 of the ds64 chunk's own header, so ds64 must
// be the first chunk.
std::uint64_t Ds64FormSize(const std::string& bytes) { return Number(bytes, 20, 8, false); }

const std::vector<MediaRecipe>& MediaRecipes() {
  static const std::string video = "-f lavfi -i testsrc=size=160x120:rate=25:duration=1 ";
  static const std::string audio = "-f lavfi -i sine=frequency=440:duration=1 ";
  static const std::string tags =
      "-metadata title='A title longer than thirty characters, kept whole' -metadata artist='Zoë Ånström' "
      "-metadata comment='hand made' -metadata copyright='(c) 2024 the makers' -metadata date=2024 "
      "-metadata genre=Rock ";
  // ffmpeg applies options to the next file on its command line, so each recipe names its inputs
  // first and its codec, container and tag options after them. Without -f, the extension in the
  // name chooses the container, so renaming a recipe can change its format.
  static const std::vector<MediaRecipe> recipes = {
      {"clip.mp4", video + audio + "-c:v libx264 -c:a aac " + tags + "-metadata creation_time=2024-05-06T07:08:09Z"},
      {"faststart.mp4", video + audio + "-c:v libx264 -c:a aac -movflags +faststart " + tags +
                            "-metadata creation_time=2024-05-06T07:08:09Z"},
      {"fragmented.mp4", video + audio + "-c:v libx264 -c:a aac -movflags frag_keyframe+empty_moov " + tags +
                             "-metadata creation_time=2024-05-06T07:08:09Z"},
      {"tune.m4a", audio + "-c:a aac " + tags},
      {"faststart.m4a", audio + "-c:a aac -movflags +faststart " + tags},
      {"clip.mov", video + audio + "-c:v libx264 -c:a aac -timecode 01:00:00:00 " + tags},
      {"clip.3gp", video + audio + "-c:v libx264 -c:a aac -f 3gp " + tags},
      {"reserved.mov", video + audio + "-c:v libx264 -c:a aac -moov_size 65536 " + tags},
      {"faststart.mov", video + audio + "-c:v libx264 -c:a aac -timecode 01:00:00:00 -movflags +faststart " + tags},
      {"tone.wav", audio + tags},
      {"clip.avi", video + audio + "-c:v mpeg4 -c:a libmp3lame " + tags},
      {"tone.mp3", audio + "-c:a libmp3lame " + tags},
      {"bare.mp3", audio + "-c:a libmp3lame -id3v2_version 0 -map_metadata -1"},
      {"clip.mkv", video + "-c:v libx264 " + tags},
      {"clip.webm", video + "-c:v libvpx -b:v 100k " + tags},
      {"clip.ts", video + "-c:v libx264 -f mpegts"},
      {"tone.aiff", audio + "-write_id3v2 1 " + tags},
      {"sowt.aifc", audio + "-c:a pcm_s16le -f aiff " + tags},
      {"edited.aiff", audio + "-write_id3v2 1 " + tags, WithEditorsChunks},
      {"tone.rf64.wav", audio + "-rf64 always -write_bext 1 -metadata coding_history=A=PCM,F=44100 " + tags},
      {"ixml.rf64.wav", audio + "-rf64 always -write_bext 1 " + tags, WithIxml},
      {"tone.bw64.wav", audio + "-rf64 always -write_bext 1 " + tags, AsBw64},
      {"tone.flac", audio + "-c:a flac " + tags},
      {"tone.ogg", audio + "-c:a libvorbis " + tags},
      {"still.jpg", video + "-frames:v 1"},
      {"still.png", video + "-frames:v 1"},
  };
  return recipes;
}

fs::path MakeMedia(const fs::path& folder, const MediaRecipe& recipe) {
  const fs::path path = folder / recipe.name;
  // The arguments reach the shell unquoted, so that the quotes inside them group the tag values;
  // just the path is quoted here. With -nostdin and /dev/null, ffmpeg cannot wait for input, and
  // -y replaces a file left from before.
  const CommandResult made =
      RunCommand("ffmpeg -v error -nostdin -y " + recipe.ffmpegArguments + " " + Quoted(path) + " </dev/null");
  if (made.status != 0) throw std::runtime_error("ffmpeg could not make " + recipe.name);
  // ReadBytes has the whole file in memory before WriteBytes truncates it, so rewriting in place
  // loses nothing.
  if (recipe.rewrite != nullptr) WriteBytes(path, recipe.rewrite(ReadBytes(path)));
  return path;
}

fs::path MakeNamedMedia(const fs::path& folder, const std::string& name) {
  // Names are compared whole, extension included: "clip.mp4" and "clip.mov" are different recipes.
  for (const MediaRecipe& recipe : MediaRecipes()) {
    if (recipe.name == name) return MakeMedia(folder, recipe);
  }
  throw std::logic_error("no recipe for " + name);
}

StreamReading ReadStreams(const fs::path& path) {
  // Copying the streams hashes their packets as stored, without decoding them. Errors are read
  // together with the hashes, so that a complaint counts even when ffmpeg exits with 0.
  const CommandResult read =
      RunCommand("ffmpeg -v error -nostdin -i " + Quoted(path) + " -map 0 -c copy -f streamhash -", true);
  StreamReading reading;
  reading.clean = read.status == 0;
  std::istringstream lines(read.out);
  for (std::string line; std::getline(lines, line);) {
    // A hash line reads like "0,v,SHA256=...", while ffmpeg's component messages start with a
    // bracket. Any other line, even an empty one, marks the reading as not clean.
    if (line.find(",SHA256=") != std::string::npos && line.rfind('[', 0) != 0) {
      reading.hashes += line + '\n';
    } else {
      reading.clean = false;
    }
  }
  return reading;
}

std::string ProbeSummary(const fs::path& path, std::string* packet) {
  const CommandResult probe = RunCommand("ffprobe -v error -show_format -show_streams -of json " + Quoted(path));
  // Parsing without exceptions turns bad output into a discarded value. The failure text is then
  // returned in place of a summary, and packet is not touched.
  nlohmann::json summary = nlohmann::json::parse(probe.out, nullptr, false);
  if (summary.is_discarded() || !summary.contains("format")) return "ffprobe failed: " + probe.out;
  for (const char* key : {"filename", "size", "bit_rate", "probe_score"}) summary["format"].erase(key);
  // The packet itself shows as a tag of the formats that carry it in a tag frame, its bytes escaped as \xNN.
  if (packet != nullptr) packet->clear();
  // Indexing creates a null entry when the format has no tags; it counts as empty and is erased
  // again below, so a file without tags and one whose sole tag was the packet give the same
  // summary.
  auto& tags = summary["format"]["tags"];
  if (tags.contains("id3v2_priv.XMP")) {
    // A copy, because the tag is erased before its text is unescaped.
    const std::string escaped = tags["id3v2_priv.XMP"].get<std::string>();
    tags.erase("id3v2_priv.XMP");
    for (std::size_t i = 0; packet != nullptr && i < escaped.size(); ++i) {
      // An escape is a backslash, an x and two hex digits, and must fit whole: "a\x0Ab" yields a,
      // a line feed and b. Other characters are copied as they are.
      const bool byte = escaped.compare(i, 2, "\\x") == 0 && i + 4 <= escaped.size();
      *packet += byte ? static_cast<char>(std::stoi(escaped.substr(i + 2, 2), nullptr, 16)) : escaped[i];
      // Together with the loop's own step this passes the four characters of the escape.
      if (byte) i += 3;
    }
  }
  if (tags.empty()) summary["format"].erase("tags");
  // JSON objects keep their keys sorted here, so equal content gives equal text whatever order
  // ffprobe printed it in.
  return summary.dump(1);
}

std::string LegacyMetadata(const fs::path& path) {
  // Composite values are derived from the others, and some from the file's size; where the media data starts
  // is the layout's, which a tag may change as it keeps the movie box in front of it. Group 4 numbers the
  // copies of a tag a file holds more than once (two APPL chunks), which JSON would otherwise give once. RIFF
  // INFO texts are read as UTF-8, as FFmpeg writes and reads them, rather than as Latin-1.
  const CommandResult read = RunCommand(
      "exiftool -j -a -G1:4 -n -charset RIFF=UTF8 --XMP:all --File:all --System:all --Composite:all "
      "--QuickTime:MediaDataOffset " +
      Quoted(path));
  nlohmann::json tags = nlohmann::json::parse(read.out, nullptr, false);
  if (!tags.is_array() || tags.empty()) return "exiftool failed: " + read.out;
  // ExifTool's own group says only its version, or the error of a file it cannot read, which stays.
  tags[0].erase("SourceFile");
  tags[0].erase("ExifTool:ExifToolVersion");
  // The form's size in RF64's ds64 chunk grows with the packet, and an AIFF packet chunk is application data.
  tags[0].erase("RIFF:RIFFSize64");
  // Each tag with its values in order, whatever copy numbers they had.
  static const std::regex kCopy(":Copy[0-9]+");
  // Gathers values under the name without its copy number: "G:Copy1:Name" and "G:Name" both land
  // in "G:Name".
  std::map<std::string, std::vector<nlohmann::json>> values;
  for (const auto& [key, value] : tags[0].items()) {
    const std::string name = std::regex_replace(key, kCopy, "");
    // Application data is dropped just when it starts with "XMP ", so another application's chunk
    // stays in the comparison.
    const bool packet =
        name == "AIFF:ApplicationData" && value.is_string() && value.get<std::string>().rfind("XMP ", 0) == 0;
    if (!packet) values[name].push_back(value);
  }
  nlohmann::json kept = nlohmann::json::object();
  for (auto& [name, list] : values) {
    // Sorting makes the result independent of where a copy stood, since adding a chunk may
    // renumber the others.
    std::sort(list.begin(), list.end());
    // A lone value is stored bare. A file with one foreign APPL chunk therefore reads the same
    // after a packet chunk joins it: two values are found, one is dropped and the other is again
    // alone.
    kept[name] = list.size() == 1 ? list[0] : nlohmann::json(list);
  }
  return kept.dump(1);
}

std::map<std::string, std::string> XmpLeaves(const std::string& packet) {
  std::map<std::string, std::string> leaves;
  xmp_init();
  XmpPtr xmp = xmp_new(packet.data(), packet.size());
  // Nothing but the parsed packet has been requested at this point, so a failed parse has nothing
  // to free.
  if (xmp == nullptr) return leaves;
  XmpIteratorPtr it = xmp_iterator_new(xmp, nullptr, nullptr, XMP_ITER_JUSTLEAFNODES);
  // The iterator refills these three strings at each step, which is why the loop copies their text
  // into the map before moving on.
  XmpStringPtr schema = xmp_string_new(), path = xmp_string_new(), value = xmp_string_new();
  uint32_t options = 0;
  while (xmp_iterator_next(it, schema, path, value, &options))
    leaves[std::string(xmp_string_cstr(schema)) + " " + xmp_string_cstr(path)] = xmp_string_cstr(value);
  for (XmpStringPtr text : {schema, path, value}) xmp_string_free(text);
  // The iterator walks the parsed packet, so it is released before the packet.
  xmp_iterator_free(it);
  xmp_free(xmp);
  return leaves;
}

nlohmann::json ReadXmp(const fs::path& path, bool printed) {
  const CommandResult read =
      RunCommand(std::string("exiftool -j -G1 -struct ") + (printed ? "" : "-n ") + "-XMP:all " + Quoted(path));
  nlohmann::json tags = nlohmann::json::parse(read.out, nullptr, false);
  // Unreadable output and a file without XMP end alike in an empty object; for the latter,
  // SourceFile is the one key to remove.
  if (!tags.is_array() || tags.empty()) return nlohmann::json::object();
  tags[0].erase("SourceFile");
  return tags[0];
}

std::string FlacBehindId3(const fs::path& mp3, const fs::path& flac) {
  const std::string tagged = ReadBytes(mp3);
  if (tagged.compare(0, 3, "ID3") != 0) throw std::runtime_error(mp3.string() + " has no ID3v2 tag");
  std::size_t size = 0;
  // An ID3v2 size has seven bits in each of four bytes: 00 00 02 01 is 2 * 128 + 1 = 257. It does
  // not count the 10-byte header, so 267 bytes are taken from the file.
  for (std::size_t i = 6; i < 10; ++i) size = (size << 7) | (static_cast<unsigned char>(tagged[i]) & 0x7F);
  return tagged.substr(0, 10 + size) + ReadBytes(flac);
}

std::string ContentOutsideFreeSpace(const std::string& bytes) {
  // Chunk forms are told by their first four bytes and handed to ChunkList with the filler ids, in
  // both letter cases where listed, since ids are compared exactly. Anything else is walked as
  // boxes.
  if (IsBigEndianForm(bytes) || bytes.rfind("RIFF", 0) == 0 || IsWideForm(bytes))
    return ChunkList(bytes, {"JUNK", "junk", "FLLR", "PAD ", "pad "});
  std::string content;
  for (std::size_t at = 0; at + 8 <= bytes.size();) {
    // A box's size includes its own header and has no pad byte, unlike a chunk's. A size of 1
    // means that a 64-bit size follows the type, and 0 means that the box runs to the end of the
    // file.
    std::uint64_t size = Number(bytes, at, 4, true);
    if (size == 1 && at + 16 <= bytes.size()) size = Number(bytes, at + 8, 8, true);
    if (size == 0) size = bytes.size() - at;
    // Comparing with the bytes left avoids adding a huge size to at, which could overflow. A size
    // below 8 would not cover the header and could stall the walk.
    if (size < 8 || size > bytes.size() - at) return content + "(damaged)";
    const std::string type = bytes.substr(at + 4, 4);
    // The line holds type and hash but no offset, so a free box that comes, goes or moves leaves
    // the text as it was.
    if (type != "free" && type != "skip")
      content += type + " " + std::to_string(std::hash<std::string>{}(bytes.substr(at, size))) + "\n";
    at += size;
  }
  return content;
}

std::vector<std::string> TopLevelBoxTypes(const std::string& bytes) {
  // Big-endian, with no range check of its own: the loop's condition covers the first 8 bytes of a
  // box, and the test for 16 covers the long size.
  const auto number = [&](std::size_t at, int length) {
    std::uint64_t value = 0;
    for (int i = 0; i < length; ++i)
      value = (value << 8) | static_cast<unsigned char>(bytes[at + static_cast<std::size_t>(i)]);
    return value;
  };
  std::vector<std::string> types;
  for (std::size_t at = 0; at + 8 <= bytes.size();) {
    std::uint64_t size = number(at, 4);
    if (size == 1 && at + 16 <= bytes.size()) size = number(at + 8, 8);
    if (size == 0) size = bytes.size() - at;
    // The type is recorded before the size is checked, so a damaged last box shows as its type
    // followed by "(damaged)". Free boxes are listed too.
    types.push_back(bytes.substr(at + 4, 4));
    if (size < 8 || size > bytes.size() - at) {
      types.push_back("(damaged)");
      break;
    }
    at += size;
  }
  return types;
}

std::string ReadBytes(const fs::path& path) {
  // A file that cannot be opened gives an empty string, the same as an empty file.
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

void WriteBytes(const fs::path& path, const std::string& bytes) {
  // The temporary stream is flushed and closed at the end of the statement, so the bytes can be
  // read back, or opened by another program, once this returns.
  std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

}  // namespace kxmpmeta::testing
