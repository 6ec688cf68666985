#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>

#include "config/config.h"
#include "os/temp_dir.h"

namespace vessa {

// The default configuration; a test that cannot build it fails.
inline Config newConfig() {
    auto config = Config::initDefault();
    EXPECT_TRUE(config.has_value());
    return std::move(*config);
}

// A fresh temporary directory for tests of path expansion and file loading, known by its real
// path: the temporary directory itself may sit behind a link, and expanded paths are real paths.
class ConfigTempDirTest : public ::testing::Test {
  protected:
    void SetUp() override {
        auto dir = TempDir::init();
        ASSERT_TRUE(dir);
        temp_.emplace(std::move(*dir));
        char* real = ::realpath(temp_->path().c_str(), nullptr);
        ASSERT_NE(real, nullptr);
        root_ = real;
        std::free(real);
    }

    std::optional<TempDir> temp_;
    std::string root_;
};

}  // namespace vessa
