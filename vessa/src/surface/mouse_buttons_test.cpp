#include "surface/mouse_buttons.h"

#include <gtest/gtest.h>

#include <array>
#include <string>

namespace vessa {
namespace {

TEST(PromptClickReport, FormatAndRoom) {
    std::array<char, 38> buffer{};
    auto written = formatPromptClickReport(buffer, 3, 1);
    ASSERT_TRUE(written);
    EXPECT_EQ(std::string(buffer.data(), *written), "\x1b[<0;3;1M");
    written = formatPromptClickReport(buffer, 65535, 4294967295u);
    ASSERT_TRUE(written);
    EXPECT_EQ(std::string(buffer.data(), *written), "\x1b[<0;65535;4294967295M");

    std::array<char, 8> small{};
    EXPECT_EQ(formatPromptClickReport(small, 3, 1), std::unexpected(Error::NoSpaceLeft));
}

}  // namespace
}  // namespace vessa
