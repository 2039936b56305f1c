// The shipped library loaded as an encoder loads it: dlopen and the
// undecorated factory.
#pragma once

#include <dlfcn.h>
#include <gtest/gtest.h>

#include "kxmpmeta/kxmpmeta.h"

namespace Kelmaran::Testing {

/// The library, loaded before each test and unloaded after it.
class LoadedLibrary : public ::testing::Test {
 protected:
  void SetUp() override {
    handle_ = dlopen(KXMPMETA_LIBRARY_PATH, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(handle_, nullptr) << dlerror();
    create_ = reinterpret_cast<CreateXMPMetadataFn>(dlsym(handle_, "CreateXMPMetadata"));
    ASSERT_NE(create_, nullptr) << dlerror();
  }
  void TearDown() override {
    if (handle_ != nullptr) dlclose(handle_);
  }

  void* handle_ = nullptr;
  CreateXMPMetadataFn create_ = nullptr;
};

}  // namespace Kelmaran::Testing
