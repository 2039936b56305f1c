// Generated media and what ffmpeg, ffprobe and exiftool say about it, for the
// tests of embedding: media is made at test time, never committed.
#pragma once

#include <filesystem>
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
};

/// The files the embedding tests use, one per container, each with legacy metadata of its kind.
const std::vector<MediaRecipe>& MediaRecipes();

/// Makes `recipe`'s file in `folder` and returns its path; throws std::runtime_error if ffmpeg fails.
std::filesystem::path MakeMedia(const std::filesystem::path& folder, const MediaRecipe& recipe);

/// How ffmpeg reads a file's streams: a hash of each stream's packets, and whether it read them
/// without an error (a damaged file may have packets that run past its end).
struct StreamReading {
  std::string hashes;
  bool clean = false;
};
StreamReading ReadStreams(const std::filesystem::path& path);

/// ffprobe's format and streams, less what only the file's size and its packet make differ.
std::string ProbeSummary(const std::filesystem::path& path);

/// exiftool's reading of every metadata group but XMP and the file system's.
std::string LegacyMetadata(const std::filesystem::path& path);

/// The bytes of `flac` behind the ID3v2 tag that `mp3` begins with, as taggers that write ID3 into
/// any file leave a FLAC file.
std::string FlacBehindId3(const std::filesystem::path& mp3, const std::filesystem::path& flac);

std::string ReadBytes(const std::filesystem::path& path);
void WriteBytes(const std::filesystem::path& path, const std::string& bytes);

}  // namespace kxmpmeta::testing
