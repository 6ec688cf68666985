#include "backend/bridge/mouse_report.h"

#include <gtest/gtest.h>

namespace wendlow::backend::bridge {
namespace {

using Kind = MouseReport::Kind;
using Button = MouseReport::Button;

TEST(MouseReport, ParsesSgrReports) {
    const std::pair<std::string_view, MouseReport> cases[] = {
        {"\x1b[<0;10;5M", {Kind::Press, Button::Left, 9, 4, 0}},
        {"\x1b[<64;3;4M", {Kind::WheelUp, Button::Left, 2, 3, 0}},
        {"\x1b[<65;1;1M", {Kind::WheelDown, Button::Left, 0, 0, 0}},
        {"\x1b[<66;1;1M", {Kind::WheelLeft, Button::Left, 0, 0, 0}},
        {"\x1b[<67;1;1M", {Kind::WheelRight, Button::Left, 0, 0, 0}},
        {"\x1b[<2;1;1m", {Kind::Release, Button::Right, 0, 0, 0}},
        {"\x1b[<1;7;8M", {Kind::Press, Button::Middle, 6, 7, 0}},
        {"\x1b[<16;1;1M", {Kind::Press, Button::Left, 0, 0, 4}},
        {"\x1b[<4;1;1M", {Kind::Press, Button::Left, 0, 0, 1}},
        {"\x1b[<28;1;1m", {Kind::Release, Button::Left, 0, 0, 7}},
        {"\x1b[<32;2;2M", {Kind::Drag, Button::Left, 1, 1, 0}},
        {"\x1b[<34;2;2M", {Kind::Drag, Button::Right, 1, 1, 0}},
        {"\x1b[<43;2;2M", {Kind::Motion, Button::Left, 1, 1, 2}},
        {"\x1b[<35;65535;65535M", {Kind::Motion, Button::Left, 65534, 65534, 0}},
        {"\x1b[<+0;+1;+1M", {Kind::Press, Button::Left, 0, 0, 0}},
        {"\x1b[<80;5;5M", {Kind::WheelUp, Button::Left, 4, 4, 4}},
    };
    for (const auto& [text, report] : cases) {
        SCOPED_TRACE(::testing::PrintToString(std::string(text)));
        EXPECT_EQ(MouseReport::parse(text), report);
    }
}

TEST(MouseReport, RefusesEverythingElse) {
    const std::string_view cases[] = {
        "\x1b[<64;3;4m",     // wheel with release
        "\x1b[<35;1;1m",     // motion with release
        "\x1b[<0;0;1M",      // column 0
        "\x1b[<0;1;0M",      // row 0
        "\x1b[<256;1;1M",    // button beyond 8 bits
        "\x1b[<0;65536;1M",  // column beyond 16 bits
        "\x1b[<3;1;1M",      // no button
        "\x1b[<33;1;1m",     // drag with release
        "\x1b[<128;1;1M",    // extended buttons
        "\x1b[<0;1M",        // two fields
        "\x1b[<0;1;1;1M",    // four fields
        "\x1b[<0;;1M",       // empty field
        "\x1b[<-1;1;1M",     // sign
        "\x1b[<0;1;1",       // no final byte
        "\x1b[<M",           // nothing inside
        "\x1b[0;1;1M",       // not the SGR introducer
        "a\x1b[<0;1;1M",     // something before it
        "\x1b[<0;1;1Mx",     // something after it
        "\x1b[<0;1;1\xff"
        "M",               // invalid UTF-8
        "\x1b[<++0;1;1M",  // two signs
    };
    for (const auto& text : cases) {
        SCOPED_TRACE(::testing::PrintToString(std::string(text)));
        EXPECT_EQ(MouseReport::parse(text), std::nullopt);
    }
}

}  // namespace
}  // namespace wendlow::backend::bridge
