/*
 * Table-driven tests of the three colour helpers; each case carries a name that the loop prints
 * when it fails. The palette maps index i to Rgb{i, 1, 2}, so the red channel of a result shows
 * which palette entry was chosen.
 */
#include "renderer/cell_colors.h"

#include <vector>

#include <gtest/gtest.h>

namespace vessa {
namespace {

// Every entry differs, so an expected palette[11] cannot be confused with palette[3].
std::array<Rgb, 256> testPalette() {
    std::array<Rgb, 256> palette{};
    for (std::size_t i = 0; i < palette.size(); ++i) palette[i] = Rgb{static_cast<std::uint8_t>(i), 1, 2};
    return palette;
}

TEST(CellColorsTest, ForegroundRules) {
    const auto palette = testPalette();
    const Rgb defaultFg{200, 200, 200};
    const std::optional<BoldColor> unset;
    const std::optional<BoldColor> bright = BoldColor{BoldColor::Kind::Bright, {}};
    const std::optional<BoldColor> gold = BoldColor{BoldColor::Kind::Color, Rgb{250, 200, 0}};
    struct Case {
        const char* name;
        StyleColor fg;
        bool bold;
        std::optional<BoldColor> boldColor;
        Rgb expected;
    };
    // Traces: palette 3, bold with bright, shifts to 11. RGB 200,200,200 equals defaultFg, so bold
    // with gold gives gold. Bold with bright keeps the default, since Bright carries no colour.
    // Not bold keeps the default too.
    const Case cases[] = {
        {"default", {}, false, gold, defaultFg},
        {"default bold without bold-color", {}, true, unset, defaultFg},
        {"default bold with bright", {}, true, bright, defaultFg},
        {"default bold with a colour", {}, true, gold, Rgb{250, 200, 0}},
        {"palette", StyleColor::palette(3), false, bright, palette[3]},
        {"palette bold without bold-color", StyleColor::palette(3), true, unset, palette[3]},
        {"palette bold with bright", StyleColor::palette(3), true, bright, palette[11]},
        {"palette bold with a colour", StyleColor::palette(3), true, gold, palette[11]},
        {"bright palette bold stays", StyleColor::palette(12), true, bright, palette[12]},
        {"rgb", StyleColor::rgb(1, 2, 3), true, gold, Rgb{1, 2, 3}},
        {"rgb equal to the default, bold", StyleColor::rgb(200, 200, 200), true, gold, Rgb{250, 200, 0}},
        {"rgb equal to the default, bold with bright", StyleColor::rgb(200, 200, 200), true, bright, defaultFg},
        {"rgb equal to the default, not bold", StyleColor::rgb(200, 200, 200), false, gold, defaultFg},
    };
    for (const Case& c : cases) {
        Style style;
        style.fg = c.fg;
        style.set(Style::Bold, c.bold);
        EXPECT_EQ(foregroundColor(style, palette, defaultFg, c.boldColor), c.expected) << c.name;
    }
}

TEST(CellColorsTest, BackgroundRules) {
    const auto palette = testPalette();
    struct Case {
        const char* name;
        Cell cell;
        StyleColor bg;
        std::optional<Rgb> expected;
    };
    // ofBgRgb(0x030201) must give Rgb{1, 2, 3}, which checks that the low byte is red; "cell
    // palette wins" checks that the cell's colour beats a style background.
    const Case cases[] = {
        {"none", Cell::ofCodepoint('a'), {}, std::nullopt},
        {"style palette", Cell::ofCodepoint('a'), StyleColor::palette(4), palette[4]},
        {"style rgb", Cell::ofCodepoint('a'), StyleColor::rgb(9, 8, 7), Rgb{9, 8, 7}},
        {"cell palette wins", Cell::ofBgPalette(5), StyleColor::rgb(9, 8, 7), palette[5]},
        {"cell rgb", Cell::ofBgRgb(0x030201), {}, Rgb{1, 2, 3}},
    };
    for (const Case& c : cases) EXPECT_EQ(backgroundColor(c.cell, c.bg, palette), c.expected) << c.name;
}

TEST(CellColorsTest, RowsThatExtendIntoThePadding) {
    const auto palette = testPalette();
    const Rgb defaultBg{0, 1, 2};  // palette[0]
    Style red;
    red.bg = StyleColor::palette(1);
    Style defaultColoured;
    defaultColoured.bg = StyleColor::rgb(0, 1, 2);
    Style boldOnly;
    boldOnly.set(Style::Bold, true);
    // Id 3 is simply some non-zero style id, so rowExtendsPadding reads the row's style at that
    // column instead of treating the cell as unstyled.
    const auto styled = [](std::uint32_t cp) {
        Cell cell = Cell::ofCodepoint(cp);
        cell.setStyleId(3);
        return cell;
    };
    struct Case {
        const char* name;
        std::vector<Cell> cells;
        std::vector<Style> styles;
        Row::SemanticPrompt prompt;
        bool extends;
    };
    // defaultBg equals palette[0], so ofBgPalette(0) matches the default and stops the extension.
    // An unstyled 'b' or an empty Cell stops it through style id 0. 0xE0C9 lies outside the listed
    // powerline code points, so it still extends.
    const Case cases[] = {
        {"coloured text", {styled('a'), styled(' ')}, {red, red}, Row::SemanticPrompt::None, true},
        {"background cells", {Cell::ofBgPalette(1), Cell::ofBgRgb(0x0000FF)}, {{}, {}}, Row::SemanticPrompt::None, true},
        {"prompt row", {styled('a')}, {red}, Row::SemanticPrompt::Prompt, false},
        {"one default cell", {styled('a'), Cell::ofCodepoint('b')}, {red, {}}, Row::SemanticPrompt::None, false},
        {"empty cell", {styled('a'), Cell{}}, {red, {}}, Row::SemanticPrompt::None, false},
        {"style without background", {styled('a')}, {boldOnly}, Row::SemanticPrompt::None, false},
        {"style background equal to the default", {styled('a')}, {defaultColoured}, Row::SemanticPrompt::None, false},
        {"background cell equal to the default", {Cell::ofBgPalette(0)}, {{}}, Row::SemanticPrompt::None, false},
        {"powerline separator", {styled(0xE0B0)}, {red}, Row::SemanticPrompt::None, false},
        {"powerline gap code point", {styled(0xE0C9)}, {red}, Row::SemanticPrompt::None, true},
    };
    for (const Case& c : cases) {
        // A fresh Row per case carries only the prompt marking under test.
        Row row;
        row.setSemanticPrompt(c.prompt);
        EXPECT_EQ(rowExtendsPadding(row, c.cells, c.styles, defaultBg, palette), c.extends) << c.name;
    }
}

}  // namespace
}  // namespace vessa
