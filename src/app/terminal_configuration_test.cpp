#include "app/terminal_configuration.h"

#include <gtest/gtest.h>

#include <fstream>
#include <optional>
#include <string>

#include "config/config.h"
#include "support/temp_dir.h"

namespace wendlow::app {
namespace {

// Every window carries these terminal colours, whatever its backend.
constexpr std::string_view kFontFourteenWithoutUserFile =
    "# Vessa owns terminal semantics, scrollback, selection, shaping, and GPU rendering.\n"
    "# Colors come from this window's WorkspaceGroupWindowStyle.\n"
    "font-size = 14\n"
    "window-padding-x = 10\n"
    "window-padding-y = 8\n"
    "scrollback-limit-bytes = 100000000\n"
    "cursor-style = block\n"
    "cursor-style-blink = true\n"
    "shell-integration = detect\n"
    "shell-integration-features = cursor,sudo,title\n"
    "copy-on-select = clipboard\n"
    "clipboard-read = ask\n"
    "clipboard-write = allow\n"
    "confirm-close-surface = true\n"
    "mouse-hide-while-typing = true\n"
    "\n"
    "background = #000000\n"
    "foreground = #d9dde5\n"
    "palette = 0=#252830\n"
    "palette = 1=#e27881\n"
    "palette = 2=#9bc78c\n"
    "palette = 3=#e4c58c\n"
    "palette = 4=#88a9e8\n"
    "palette = 5=#b79bdf\n"
    "palette = 6=#84c7ca\n"
    "palette = 7=#d9dde5\n"
    "palette = 8=#6d7482\n"
    "palette = 9=#ef9199\n"
    "palette = 10=#b2dda2\n"
    "palette = 11=#f1d7a2\n"
    "palette = 12=#a1bef7\n"
    "palette = 13=#cbb1f0\n"
    "palette = 14=#9fdee0\n"
    "palette = 15=#f5f6f8\n"
    "\n"
    "font-size = 14\n";

constexpr std::string_view kLastPaletteLine = "palette = 15=#f5f6f8\n";

TEST(TerminalConfiguration, WithoutAUserFileEveryWindowKindGivesTheSameText) {
    test_support::TempDir dir;
    for (auto kind : {windows::BackendKind::Shell, windows::BackendKind::Fennet,
                      windows::BackendKind::SshRemoteFennet}) {
        EXPECT_EQ(terminal_configuration(windows::WorkspaceGroupWindowStyle::for_kind(kind), 14, dir.path()),
                  kFontFourteenWithoutUserFile)
            << static_cast<int>(kind);
    }
}

TEST(TerminalConfiguration, UserFileAndFontSizeFollowThePalette) {
    struct Case {
        const char* name;
        std::optional<std::string> user_file;
        std::uint16_t font_size;
        std::string tail;  // everything after the last palette line
    };
    const Case cases[] = {
        {"no file", std::nullopt, 14, "\nfont-size = 14\n"},
        {"one digit", std::nullopt, 8, "\nfont-size = 8\n"},
        {"two digits", std::nullopt, 40, "\nfont-size = 40\n"},
        {"without final line feed", "font-size = 20", 14, "font-size = 20\n\nfont-size = 14\n"},
        {"with final line feed", "font-size = 20\n", 14, "font-size = 20\n\n\nfont-size = 14\n"},
        {"empty", "", 14, "\n\nfont-size = 14\n"},
        {"not UTF-8", "font-family = caf\xe9\n", 14, "\nfont-size = 14\n"},
        {"UTF-8 kept unchanged", "# caf\xc3\xa9\r\ntheme = x", 12, "# caf\xc3\xa9\r\ntheme = x\n\nfont-size = 12\n"},
    };
    const auto style = windows::WorkspaceGroupWindowStyle::for_kind(windows::BackendKind::Shell);
    for (const Case& c : cases) {
        test_support::TempDir dir;
        if (c.user_file) std::ofstream(dir.file("vessa.conf"), std::ios::binary) << *c.user_file;
        const std::string text = terminal_configuration(style, c.font_size, dir.path());
        const auto at = text.find(kLastPaletteLine);
        ASSERT_NE(at, std::string::npos) << c.name;
        EXPECT_EQ(text.substr(0, at), kFontFourteenWithoutUserFile.substr(0, at)) << c.name;
        EXPECT_EQ(text.substr(at + kLastPaletteLine.size()), c.tail) << c.name;
    }
}

TEST(TerminalConfiguration, AUserFileThatIsADirectoryIsLeftOut) {
    test_support::TempDir dir;
    std::filesystem::create_directory(dir.path() / "vessa.conf");
    EXPECT_EQ(terminal_configuration(windows::WorkspaceGroupWindowStyle::for_kind(windows::BackendKind::Fennet), 14,
                                     dir.path()),
              kFontFourteenWithoutUserFile);
}

TEST(TerminalConfiguration, TheLibraryReadsTheTextWithoutADiagnosticAndTheLastFontSizeWins) {
    test_support::TempDir dir;
    std::ofstream(dir.file("vessa.conf"), std::ios::binary) << "font-size = 20\npalette = 1=#010203\n";
    const std::string text = terminal_configuration(
        windows::WorkspaceGroupWindowStyle::for_kind(windows::BackendKind::Shell), 17, dir.path());
    const std::string path = dir.file("generated");
    std::ofstream(path, std::ios::binary) << text;

    auto config = vessa::Config::initDefault();
    ASSERT_TRUE(config.has_value());
    ASSERT_EQ(config->loadFile(path), vessa::Error::None);
    EXPECT_TRUE(config->_diagnostics.empty()) << config->_diagnostics.size() << " diagnostics";
    EXPECT_EQ(config->font_size, 17.0f);
}

}  // namespace
}  // namespace wendlow::app
