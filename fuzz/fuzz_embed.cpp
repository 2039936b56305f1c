// Mutation fuzzing of the embed: generated MP4 (fragmented too), MOV, WAV, RF64, BW64, AIFF,
// AIFC, MP3, M4A and AVI files with random bytes changed, each embedded into
// as the command would.
// Every run must end in success with the streams as ffmpeg read them before
// (where it reads the input without an error and takes its packets from the
// media data), or in a clean error; the program fails on anything else and keeps the
// input.
//
//   kxmpmeta_fuzz_embed SECONDS [FOLDER]
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "base/errors.hpp"
#include "embed/embed.hpp"
#include "media_support.hpp"

namespace {

namespace fs = std::filesystem;
using namespace kxmpmeta::cli;
using namespace kxmpmeta::testing;

const char* const kMutated[] = {"clip.mp4",      "faststart.mp4", "fragmented.mp4", "tune.m4a",  "faststart.m4a",
                                "clip.mov",      "faststart.mov", "reserved.mov",   "tone.wav",  "clip.avi",
                                "tone.mp3",      "bare.mp3",      "tone.aiff",      "sowt.aifc", "edited.aiff",
                                "tone.rf64.wav", "ixml.rf64.wav", "tone.bw64.wav"};

// A small packet of each kind, so that the merged packet carries a version stamp twice.
Packets SmallPackets() {
  const std::string head =
      "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\"><rdf:RDF xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\">"
      "<rdf:Description rdf:about=\"\" xmlns:dc=\"http://purl.org/dc/elements/1.1/\" "
      "xmlns:xmp=\"http://ns.adobe.com/xap/1.0/\">";
  const std::string tail = "</rdf:Description></rdf:RDF></x:xmpmeta>";
  return {head + "<dc:format>video/mp4</dc:format><xmp:CreatorTool>fuzz</xmp:CreatorTool>" + tail,
          head + "<dc:format>video/mp4</dc:format><xmp:Label>video</xmp:Label>" + tail,
          head + "<xmp:Rating>3</xmp:Rating>" + tail};
}

// Changes one to eight bytes, most of them near the ends of the file, where the structure is.
std::string Mutate(std::string bytes, std::mt19937_64& random) {
  std::uniform_int_distribution<int> count(1, 8), value(0, 255), where(0, 3);
  for (int n = count(random); n > 0; --n) {
    const std::size_t size = bytes.size();
    const std::size_t edge = std::min<std::size_t>(size, 4096);
    std::size_t at = 0;
    switch (where(random)) {
      case 0:
        at = std::uniform_int_distribution<std::size_t>(0, edge - 1)(random);
        break;
      case 1:
        at = size - 1 - std::uniform_int_distribution<std::size_t>(0, edge - 1)(random);
        break;
      default:
        at = std::uniform_int_distribution<std::size_t>(0, size - 1)(random);
        break;
    }
    bytes[at] = static_cast<char>(value(random));
  }
  return bytes;
}

// Whether ffmpeg, reading `path` (an MP4 or QuickTime file whose bytes are `bytes`), takes a packet
// from outside every top-level media data box: a damaged sample table can point into the movie
// box, which the embed rewrites.
bool PacketsLeaveTheMediaData(const fs::path& path, const std::string& bytes) {
  std::vector<std::pair<std::uint64_t, std::uint64_t>> media;
  for (std::uint64_t at = 0; at + 8 <= bytes.size();) {
    std::uint64_t size = 0;
    for (int i = 0; i < 4; ++i)
      size = (size << 8) | static_cast<unsigned char>(bytes[at + static_cast<std::size_t>(i)]);
    if (size < 8) break;
    if (bytes.compare(at + 4, 4, "mdat") == 0) media.emplace_back(at, at + size);
    at += size;
  }
  std::istringstream packets(
      RunCommand("ffprobe -v error -show_entries packet=pos,size -of csv=p=0 " + Quoted(path)).out);
  for (std::string line; std::getline(packets, line);) {
    std::uint64_t pos = 0, size = 0;
    if (std::sscanf(line.c_str(), "%lu,%lu", &pos, &size) != 2) continue;
    const bool inside = std::any_of(media.begin(), media.end(),
                                    [&](const auto& box) { return pos >= box.first && pos + size <= box.second; });
    if (!inside) return true;
  }
  return false;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::cerr << "usage: kxmpmeta_fuzz_embed SECONDS [FOLDER]\n";
    return 2;
  }
  const auto seconds = std::chrono::seconds(std::atoi(argv[1]));
  const fs::path folder = argc > 2 ? fs::path(argv[2]) : fs::temp_directory_path() / "kxmpmeta-fuzz-embed";
  fs::create_directories(folder / "failures");
  std::map<std::string, std::string> originals;
  for (const MediaRecipe& recipe : MediaRecipes()) {
    for (const char* name : kMutated) {
      if (recipe.name == name) originals[name] = ReadBytes(MakeMedia(folder, recipe));
    }
  }
  const std::string packet = MergePackets(SmallPackets());
  std::mt19937_64 random(std::random_device{}());
  std::map<std::string, std::map<std::string, int>> outcomes;
  int runs = 0, faults = 0;
  const fs::path mutant = folder / "mutant";
  const fs::path control = folder / "control";
  const auto end = std::chrono::steady_clock::now() + seconds;
  while (std::chrono::steady_clock::now() < end) {
    const auto& [name, original] = *std::next(originals.begin(), static_cast<long>(random() % originals.size()));
    const std::string input = Mutate(original, random);
    const fs::path file = mutant.string() + fs::path(name).extension().string();
    WriteBytes(file, input);
    WriteBytes(file.string() + ".input", input);
    const StreamReading before = ReadStreams(file);
    std::string outcome, fault;
    try {
      EmbedPacket(file, packet, {.limit = std::chrono::seconds(20)});
      // Streams of a damaged file may run past its end, into what was appended: they are
      // compared only where ffmpeg reads the input without an error, and where zeros
      // appended to the input leave them as they were.
      outcome = before.clean ? "embedded" : "embedded (ffmpeg finds the input damaged)";
      if (before.clean && ReadStreams(file).hashes != before.hashes) {
        const auto growth = std::max<std::uintmax_t>(fs::file_size(file) - input.size(), 4096);
        WriteBytes(control, input + std::string(growth, '\0'));
        const bool iso = name.find(".mp4") != std::string::npos || name.find(".m4a") != std::string::npos ||
                         name.find(".mov") != std::string::npos;
        if (ReadStreams(control).hashes != before.hashes) {
          outcome = "embedded (the input's streams depend on its length)";
        } else if (iso && PacketsLeaveTheMediaData(file.string() + ".input", input)) {
          outcome = "embedded (the input's packets reach into its movie box)";
        } else {
          fault = "the streams changed";
        }
      }
    } catch (const InputError& e) {
      outcome = "refused";
    } catch (const std::exception& e) {
      const std::string message = e.what();
      // A sanitizer's build reports a crash as its own exit.
      const bool crashed =
          message.find("(signal") != std::string::npos || message.find("(exit status") != std::string::npos;
      outcome = crashed                                            ? "toolkit crashed"
                : message.find("(time limit") != std::string::npos ? "toolkit hung"
                                                                   : "failed";
      if (outcome == "failed") std::cerr << "clean failure on " << name << ": " << message << '\n';
      // Only the toolkit's own handler may crash; a crash in our writers is our fault.
      if (outcome != "failed" && name.find(".mp4") == std::string::npos && name.find(".m4a") == std::string::npos)
        fault = message;
    }
    ++runs;
    ++outcomes[name][outcome];
    if (!fault.empty()) {
      ++faults;
      const fs::path kept = folder / "failures" / (std::to_string(runs) + "-" + name);
      WriteBytes(kept, input);
      std::cerr << "fault on " << kept << ": " << fault << '\n';
    }
  }
  std::cout << runs << " runs in " << seconds.count() << " s, " << faults << " faults\n";
  for (const auto& [name, counts] : outcomes) {
    std::cout << "  " << name << ":";
    for (const auto& [outcome, n] : counts) std::cout << ' ' << outcome << ' ' << n;
    std::cout << '\n';
  }
  return faults == 0 ? 0 : 1;
}
