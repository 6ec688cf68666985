// Real programs' output (recorded in a 100 x 30 tmux pane, tests/testdata/recordings) fed to a terminal,
// its cells rebuilt, and every cell's final background and text colour compared with what tmux's own
// attributes for the same bytes (NAME.attrs, capture-pane -e) give with the default palette.
// These recordings need no listed difference: bold text keeps its colour here (`bold-color` unset)
// as it does in tmux's attributes, and none of them draws U+2588, whose cell we colour with its
// foreground.
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "config/color_values.h"
#include "font/grid/grid_test_support.h"
#include "font/shaper/shaper.h"
#include "raster/allocator.h"
#include "renderer/cell_rebuild.h"
#include "renderer/renderer_derived_config.h"
#include "stream/terminal_stream_test_support.h"

namespace vessa {
namespace {

constexpr std::uint16_t kCols = 100;
constexpr std::uint16_t kRecordingRows = 30;
constexpr Rgb kRecordingBackground{0x10, 0x10, 0x10};
constexpr Rgb kRecordingForeground{0xE0, 0xE0, 0xE0};

std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    EXPECT_TRUE(in.good()) << "cannot read " << path;
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::string hex(Rgb color) { return fmt::format("#{:02x}{:02x}{:02x}", color.r, color.g, color.b); }

// One cell as tmux's SGR attributes describe it.
struct TmuxCell {
    std::optional<Rgb> fg;
    std::optional<Rgb> bg;
    bool inverse = false;
    bool hidden = false;
};

// Reads an SGR parameter list into the pen. Sub-parameters after ':' belong to their parameter.
void applySgr(std::string_view params, TmuxCell& pen, const std::array<Rgb, 256>& palette) {
    std::vector<std::string> list;
    std::size_t start = 0;
    while (start <= params.size()) {
        const std::size_t end = std::min(params.find(';', start), params.size());
        list.emplace_back(params.substr(start, end - start));
        start = end + 1;
    }
    const auto number = [](const std::string& text) { return text.empty() ? 0 : std::stoi(text.substr(0, text.find(':'))); };
    for (std::size_t i = 0; i < list.size(); ++i) {
        const int p = number(list[i]);
        const auto extended = [&]() -> std::optional<Rgb> {
            const int kind = i + 1 < list.size() ? number(list[i + 1]) : 0;
            if (kind == 5 && i + 2 < list.size()) {
                const int index = number(list[i + 2]);
                i += 2;
                return palette[static_cast<std::size_t>(index)];
            }
            if (kind == 2 && i + 4 < list.size()) {
                const Rgb rgb{static_cast<std::uint8_t>(number(list[i + 2])), static_cast<std::uint8_t>(number(list[i + 3])),
                              static_cast<std::uint8_t>(number(list[i + 4]))};
                i += 4;
                return rgb;
            }
            ADD_FAILURE() << "unread colour in " << params;
            return std::nullopt;
        };
        if (p == 0) pen = {};
        else if (p == 7) pen.inverse = true;
        else if (p == 27) pen.inverse = false;
        else if (p == 8) pen.hidden = true;
        else if (p == 28) pen.hidden = false;
        else if (p >= 30 && p <= 37) pen.fg = palette[static_cast<std::size_t>(p - 30)];
        else if (p >= 90 && p <= 97) pen.fg = palette[static_cast<std::size_t>(p - 90 + 8)];
        else if (p == 38) pen.fg = extended();
        else if (p == 39) pen.fg.reset();
        else if (p >= 40 && p <= 47) pen.bg = palette[static_cast<std::size_t>(p - 40)];
        else if (p >= 100 && p <= 107) pen.bg = palette[static_cast<std::size_t>(p - 100 + 8)];
        else if (p == 48) pen.bg = extended();
        else if (p == 49) pen.bg.reset();
        else if (p == 58) extended();
    }
}

// Each screen row of a capture-pane -e file as the attributes of its code points, in order. tmux
// writes only changes, so the pen carries over from one row to the next.
std::vector<std::vector<TmuxCell>> readAttributes(const std::string& text, const std::array<Rgb, 256>& palette) {
    std::vector<std::vector<TmuxCell>> rows;
    std::size_t i = 0;
    TmuxCell pen;
    while (i < text.size()) {
        std::vector<TmuxCell>& row = rows.emplace_back();
        while (i < text.size() && text[i] != '\n') {
            if (text[i] == '\x1b' && i + 1 < text.size() && text[i + 1] == '[') {
                const std::size_t end = text.find_first_of("ABCDEFGHJKSTfmhl", i + 2);
                if (end != std::string::npos && text[end] == 'm') applySgr(std::string_view(text).substr(i + 2, end - i - 2), pen, palette);
                i = end == std::string::npos ? text.size() : end + 1;
                continue;
            }
            // One code point: its lead byte and continuation bytes.
            ++i;
            while (i < text.size() && (static_cast<unsigned char>(text[i]) & 0xC0) == 0x80) ++i;
            row.push_back(pen);
        }
        ++i;
    }
    return rows;
}

TEST(CellRebuildRecordingsTest, CellColoursMatchTmuxAttributes) {
    const std::array<Rgb, 256> palette = Palette::defaultColors();
    for (const char* name : {"ls", "git_log", "vim"}) {
        SCOPED_TRACE(name);
        test_support::ReplySession session(kCols, kRecordingRows, false);
        TerminalState& terminal = session.terminal();
        terminal.colors.palette = palette;
        terminal.colors.defaultPalette = palette;
        terminal.colors.background.defaultValue = kRecordingBackground;
        terminal.colors.foreground.defaultValue = kRecordingForeground;
        session.feed(readFile(std::string(RECORDINGS_DIR) + "/" + name + ".out"));

        font::testing_support::TestGrid grid;
        auto shaper = font::Shaper::init({});
        ASSERT_TRUE(shaper.has_value());
        RendererDerivedConfig config;
        CellRebuild rebuild;
        rebuild.builder.grid = grid.get();
        rebuild.builder.allocator = &raster::heapAllocator();
        rebuild.builder.metrics = grid->metrics;
        rebuild.shaper = &*shaper;
        rebuild.config = &config;
        RenderState state;
        ASSERT_TRUE(state.update(terminal).has_value());
        state.expandStyleRuns();
        ASSERT_TRUE(rebuild.rebuildCells(state, {}, CursorGlyphStyle::Block, true, {}).has_value());

        const auto tmuxRows = readAttributes(readFile(std::string(RECORDINGS_DIR) + "/" + name + ".attrs"), palette);
        ASSERT_EQ(tmuxRows.size(), kRecordingRows);
        std::size_t compared = 0;
        for (std::uint16_t y = 0; y < kRecordingRows; ++y) {
            const RenderStateRow& row = state.rows[y];
            std::size_t next = 0;  // tmux's code point for our next cell
            TmuxCell tmux;
            for (std::uint16_t x = 0; x < kCols; ++x) {
                // A wide character's right half has no code point of its own in tmux's capture.
                if (row.cells[x].wide() != Cell::Wide::SpacerTail) {
                    tmux = next < tmuxRows[y].size() ? tmuxRows[y][next] : TmuxCell{};
                    ++next;
                }
                const Rgb fg = tmux.fg.value_or(kRecordingForeground);
                const Rgb bg = tmux.bg.value_or(kRecordingBackground);
                const Rgb wantBackground = tmux.inverse ? fg : bg;
                const Rgb wantText = tmux.inverse ? bg : fg;

                const CellLists::Color entry = rebuild.builder.lists.background(x, y);
                const Rgb background = entry[3] == 0 ? kRecordingBackground : Rgb{entry[0], entry[1], entry[2]};
                EXPECT_EQ(hex(background), hex(wantBackground)) << "background at " << x << ", " << y;
                for (const CellTextVertexIn& vertex : rebuild.builder.lists.text[y + 1u]) {
                    if (vertex.grid_pos[0] != x) continue;
                    EXPECT_FALSE(tmux.hidden) << "hidden text drawn at " << x << ", " << y;
                    EXPECT_EQ(hex(Rgb{vertex.color[0], vertex.color[1], vertex.color[2]}), hex(wantText))
                        << "text at " << x << ", " << y;
                    ++compared;
                }
            }
        }
        // The comparison saw the text, not only empty rows.
        EXPECT_GT(compared, 100u);
    }
}

}  // namespace
}  // namespace vessa
