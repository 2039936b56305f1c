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

/// Runs `command` through the shell, standard error discarded.
CommandResult RunCommand(const std::string& command);

/// `path` quoted for the shell.
std::string Quoted(const std::filesystem::path& path);

/// A generated media file: its name in the media folder and how ffmpeg makes it.
struct MediaRecipe {
  std::string name;
  std::string ffmpegArguments;  ///< everything between "ffmpeg -y" and the output path
};

/// The files the embedding tests use, one per container, each with legacy metadata of its kind.
const std::vector<MediaRecipe>& MediaRecipes();

/// Makes `recipe`'s file in `folder` and returns its path; fails the calling test if ffmpeg fails.
std::filesystem::path MakeMedia(const std::filesystem::path& folder, const MediaRecipe& recipe);

/// A hash of every stream's packets, as ffmpeg reads them.
std::string StreamHashes(const std::filesystem::path& path);

/// ffprobe's format and streams, less what only the file's size and its packet make differ.
std::string ProbeSummary(const std::filesystem::path& path);

/// exiftool's reading of every metadata group but XMP and the file system's.
std::string LegacyMetadata(const std::filesystem::path& path);

std::string ReadBytes(const std::filesystem::path& path);
void WriteBytes(const std::filesystem::path& path, const std::string& bytes);

}  // namespace kxmpmeta::testing
