// Generated media and what ffmpeg, ffprobe and exiftool say about it, for the
// tests of embedding: media is made at test time, never committed.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

namespace kxmpmeta::testing {

/// What a command printed to standard output, and its exit status.
struct CommandResult {
  int status = -1;
  std::string out;
};

/// Runs `command` through the shell, standard error discarded or read with standard output.
CommandResult RunCommand(const std::string& command, bool withErrors = false);

/// `path` quoted for the shell.
std::string Quoted(const std::filesystem::path& path);

/// A generated media file: its name in the media folder and how ffmpeg makes it.
struct MediaRecipe {
  std::string name;
  std::string ffmpegArguments;  ///< everything between "ffmpeg -y" and the output path
  /// What is then done to ffmpeg's bytes, for what ffmpeg does not write (chunks, a form's id); may be null.
  std::string (*rewrite)(const std::string& bytes) = nullptr;
};

/// The files the embedding tests use, one per container, each with legacy metadata of its kind.
const std::vector<MediaRecipe>& MediaRecipes();

/// Makes `recipe`'s file in `folder` and returns its path; throws std::runtime_error if ffmpeg fails.
std::filesystem::path MakeMedia(const std::filesystem::path& folder, const MediaRecipe& recipe);

/// Makes the file of the recipe named `name` in `folder` and returns its path; throws std::logic_error when no
/// recipe has that name, as MakeMedia throws when ffmpeg fails.
std::filesystem::path MakeNamedMedia(const std::filesystem::path& folder, const std::string& name);

/// How ffmpeg reads a file's streams: a hash of each stream's packets, and whether it read them
/// without an error (a damaged file may have packets that run past its end).
struct StreamReading {
  std::string hashes;
  bool clean = false;
};
StreamReading ReadStreams(const std::filesystem::path& path);

/// ffprobe's format and streams, less what only the file's size makes differ and less the tag ffprobe shows
/// an MP3 file's packet as ("id3v2_priv.XMP"), whose value, unescaped, goes to `packet` when given (empty
/// when there is none).
std::string ProbeSummary(const std::filesystem::path& path, std::string* packet = nullptr);

/// exiftool's reading of every metadata group but XMP and the file system's, less the form size of RF64 and
/// an AIFF packet chunk, which the packet makes differ.
std::string LegacyMetadata(const std::filesystem::path& path);

/// A chunk of a RIFF (little-endian sizes) or IFF (big-endian) form: id, size, content and the pad byte.
std::string ChunkBytes(const std::string& id, const std::string& content, bool bigEndian);

/// The chunk form `bytes` (RIFF, RF64, BW64 or AIFF's FORM) with `chunks` put before its first top-level
/// chunk `before` (at the end of the form for ""), and the form's size (in RF64 and BW64, the one in ds64)
/// grown by them.
std::string WithChunksBefore(const std::string& bytes, const std::string& before, const std::string& chunks);

/// The top-level chunks of the chunk form `bytes` (ids, sizes and a hash of the contents, the form's own size
/// in ds64 left out), in order, as one text; a chunk whose id and content start with one of `leftOut` is left
/// out. An independent reading, to compare a form before and after a write.
std::string ChunkList(const std::string& bytes, const std::vector<std::string>& leftOut);

/// The form's size an RF64 or BW64 file gives in its ds64 chunk.
std::uint64_t Ds64FormSize(const std::string& bytes);

/// Every leaf of `packet` as the XMP toolkit parses it, "namespace path" to its value (none for a packet
/// the toolkit cannot parse).
std::map<std::string, std::string> XmpLeaves(const std::string& packet);

/// The XMP exiftool reads from `path` (`-j -G1 -n -struct`): tags by group and name ("XMP-dc:Title"),
/// structures whole, numbers as numbers; with `printed`, the values as exiftool prints them (without -n). An
/// empty object when it reads none.
nlohmann::json ReadXmp(const std::filesystem::path& path, bool printed = false);

/// The bytes of `flac` behind the ID3v2 tag that `mp3` begins with, as taggers that write ID3 into
/// any file leave a FLAC file.
std::string FlacBehindId3(const std::filesystem::path& mp3, const std::filesystem::path& flac);

/// What an MP4, QuickTime or chunk-form file's `bytes` hold outside their free space, as one text: each top-level
/// box or chunk but free and skip boxes and filler chunks, in order, with a hash of its bytes (of a chunk form's,
/// as ChunkList gives them). Two files that differ only in their free space, where it stands and what it holds,
/// give the same text.
std::string ContentOutsideFreeSpace(const std::string& bytes);

/// The types of the top-level boxes of an MP4 or QuickTime file's `bytes`, in order.
std::vector<std::string> TopLevelBoxTypes(const std::string& bytes);

std::string ReadBytes(const std::filesystem::path& path);
void WriteBytes(const std::filesystem::path& path, const std::string& bytes);

}  // namespace kxmpmeta::testing
