// What the embedding tests share: the leaves of a packet as the toolkit reads
// them, and a folder of generated media that each test copies from.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <stdexcept>
#include <string>

#include "embed/toolkit.hpp"
#include "media_support.hpp"

namespace kxmpmeta::cli {

/// Every leaf of a packet, by namespace and path, with its value; empty for what does not parse.
inline std::map<std::string, std::string> Leaves(const std::string& packet) {
  std::map<std::string, std::string> leaves;
  Xmp xmp(xmp_new(packet.data(), packet.size()));
  if (!xmp) return leaves;
  XmpIterator it(xmp_iterator_new(xmp.get(), nullptr, nullptr, XMP_ITER_JUSTLEAFNODES));
  XmpText schema = NewText(), path = NewText(), value = NewText();
  uint32_t options = 0;
  while (xmp_iterator_next(it.get(), schema.get(), path.get(), value.get(), &options))
    leaves[TextOf(schema) + " " + TextOf(path)] = TextOf(value);
  return leaves;
}

/// A test suite over media generated once per test program, each file made when a test first asks for it
/// (ctest runs each test in a process of its own).
class Embedding : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    folder_ = std::filesystem::temp_directory_path() / ("kxmpmeta-embed-" + std::to_string(::getpid()));
    std::filesystem::create_directories(folder_);
  }
  static void TearDownTestSuite() { std::filesystem::remove_all(folder_); }

  // A fresh copy of a generated file, for one test to change.
  std::filesystem::path Copy(const std::string& name, const std::string& as = "") {
    const std::filesystem::path copy = folder_ / ((as.empty() ? "copy-" : as) + std::to_string(++copies_) + "-" + name);
    std::filesystem::copy_file(Original(name), copy);
    return copy;
  }
  // A copy named as the command's working copies are: no extension of the format's.
  std::filesystem::path WorkingCopy(const std::string& name) {
    const std::filesystem::path copy = folder_ / ("." + name + ".w" + std::to_string(++copies_) + "Xq9Z");
    std::filesystem::copy_file(Original(name), copy);
    return copy;
  }
  static std::filesystem::path Original(const std::string& name) {
    const std::filesystem::path path = folder_ / name;
    if (std::filesystem::exists(path)) return path;
    for (const testing::MediaRecipe& recipe : testing::MediaRecipes()) {
      if (recipe.name == name) return testing::MakeMedia(folder_, recipe);
    }
    throw std::logic_error("no recipe for " + name);
  }

  static inline std::filesystem::path folder_;
  static inline int copies_ = 0;
};

}  // namespace kxmpmeta::cli
