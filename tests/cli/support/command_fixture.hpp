// A test of the built program on copies of the generated media: a scratch
// folder of its own for each test, copies of the media in it, and runs of
// one command with the built library.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "program.hpp"

namespace kxmpmeta::testing {

/// The program, the library and the generated media a test is built with.
struct ProgramUnderTest {
  std::string program;
  std::string library;
  std::filesystem::path media;
};

class CommandTest : public ::testing::Test {
 protected:
  /// `prefix` names the scratch folders ("kxmpmeta-merge"), each one with the process and the test.
  CommandTest(std::string prefix, ProgramUnderTest under) : prefix_(std::move(prefix)), under_(std::move(under)) {}

  void SetUp() override {
    const auto* test = ::testing::UnitTest::GetInstance()->current_test_info();
    scratch_ =
        std::filesystem::temp_directory_path() / (prefix_ + "-" + std::to_string(::getpid()) + "-" + test->name());
    std::filesystem::remove_all(scratch_);
    std::filesystem::create_directories(scratch_ / "run");
  }
  void TearDown() override { std::filesystem::remove_all(scratch_); }

  /// A copy of the generated file `name` (as `as`), so that no test changes another's media.
  std::filesystem::path Copy(const std::string& name, const std::string& as = "") const {
    const std::filesystem::path copy = scratch_ / (as.empty() ? name : as);
    std::filesystem::copy_file(under_.media / name, copy, std::filesystem::copy_options::overwrite_existing);
    return copy;
  }

  /// `command` of the program with the built library, `args` and `input` on standard input.
  program::Outcome Run(const std::string& command, std::vector<std::string> args, const std::string& input = "") const {
    args.insert(args.begin(), {command, "--library", under_.library});
    return program::Execute(under_.program, args, scratch_ / "run", {}, input);
  }

  std::filesystem::path scratch_;

 private:
  std::string prefix_;
  ProgramUnderTest under_;
};

}  // namespace kxmpmeta::testing
