// Whole frames of a live terminal, drawn on the EGL device (llvmpipe in CI) and compared with the PNG files
// committed under testdata/frames/, each channel within 2. A mismatch writes <name>.actual.png and
// <name>.diff.png to the test's temporary directory. After a deliberate change of what frames look like,
// regenerate the committed files with
//   VESSA_UPDATE_FRAMES=1 LIBGL_ALWAYS_SOFTWARE=1 ./vessa_renderer_tests --gtest_filter='RendererGolden*'
// and look at every changed PNG before committing it.
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <glslang/Include/glslang_c_interface.h>
#include <unistd.h>

#include "config/config.h"
#include "font/grid/grid_test_support.h"
#include "renderer/committed_frames.h"
#include "renderer/headless_renderer.h"
#include "screen/page_list.h"
#include "screen/screen.h"
#include "terminal/terminal_state.h"

namespace vessa {
namespace {

constexpr std::uint16_t kGoldenCols = 12;
constexpr std::uint16_t kGoldenRows = 3;

// One committed frame: what the terminal is fed, and what else the frame's inputs hold.
struct GoldenFrame {
    const char* name;
    std::string bytes;
    std::function<void(HeadlessRenderer&)> before = {};  // after the bytes, before the frame
};

class RendererGoldenFrameTest : public ::testing::Test {
public:
    std::unique_ptr<HeadlessRenderer> make(std::function<void(HeadlessRendererOptions&)> adjust = {}) {
        HeadlessRendererOptions options;
        options.cols = kGoldenCols;
        options.rows = kGoldenRows;
        options.grid = grid.get();
        if (adjust) adjust(options);
        auto made = HeadlessRenderer::create(std::move(options));
        EXPECT_TRUE(made.has_value()) << errorName(made.error());
        return made ? std::move(*made) : nullptr;
    }

    // Each frame from a reset terminal; the differences are reported per frame.
    void expectFrames(HeadlessRenderer& headless, std::span<const GoldenFrame> frames) {
        for (const GoldenFrame& frame : frames) {
            SCOPED_TRACE(frame.name);
            headless.feed("\x1b" "c");
            headless.feed(frame.bytes);
            if (frame.before) frame.before(headless);
            ASSERT_TRUE(headless.frame().has_value());
            const auto shown = headless.shown();
            ASSERT_TRUE(shown.has_value());
            EXPECT_EQ(gpu_test::compareWithCommittedFrame(shown->bgra, shown->width, shown->height,
                                                          std::string("golden_") + frame.name),
                      "");
        }
    }

    font::testing_support::TestGrid grid;
};

// A suite per group keeps each test program run short.
class RendererGoldenTextTest : public RendererGoldenFrameTest {};
class RendererGoldenCursorTest : public RendererGoldenFrameTest {};
class RendererGoldenHighlightTest : public RendererGoldenFrameTest {};
class RendererGoldenImageTest : public RendererGoldenFrameTest {};
class RendererGoldenConfigTest : public RendererGoldenFrameTest {};
class RendererGoldenPaddingTest : public RendererGoldenFrameTest {};
class RendererGoldenShaderTest : public RendererGoldenFrameTest {};

void withTerminalLocked(HeadlessRenderer& headless, const std::function<void(TerminalState&)>& change) {
    std::lock_guard lock(*headless.shared().mutex);
    change(headless.terminal());
}

TEST_F(RendererGoldenTextTest, Text) {
    auto headless = make();
    ASSERT_NE(headless, nullptr);
    const GoldenFrame frames[] = {
        {"attributes", "\x1b[1mB\x1b[0m \x1b[3mI\x1b[0m \x1b[2mF\x1b[0m \x1b[7mR\x1b[0m \x1b[8mH\x1b[0m x"},
        {"decorations",
         "\x1b[4:1mA\x1b[4:2mB\x1b[4:3mC\x1b[4:4mD\x1b[4:5mE\x1b[0m \x1b[9mS\x1b[0m \x1b[53mO\x1b[0m"},
        {"wide_cjk", "\xe6\xbc\xa2\xe5\xad\x97\xe3\x81\x8b\xe3\x81\xaa"},
        {"emoji", "\xf0\x9f\x98\x80\xf0\x9f\x91\x8d"},
        {"box_powerline",
         "\xe2\x94\x8c\xe2\x94\x80\xe2\x94\x90\xe2\x95\xac\xee\x82\xb0\xee\x82\xb2\xe2\x96\x88\xe2\x96\x80\xe2\x96\x84"},
    };
    expectFrames(*headless, frames);
}

TEST_F(RendererGoldenCursorTest, Cursors) {
    auto headless = make();
    ASSERT_NE(headless, nullptr);
    const auto focus = [](bool focused) {
        return [focused](HeadlessRenderer& h) { h.renderer().focused.store(focused); };
    };
    const GoldenFrame frames[] = {
        {"cursor_block", "ab\x1b[2 q", focus(true)},
        {"cursor_bar", "ab\x1b[6 q", focus(true)},
        {"cursor_underline", "ab\x1b[4 q", focus(true)},
        {"cursor_hollow_unfocused", "ab\x1b[2 q", focus(false)},
        {"cursor_bar_unfocused", "ab\x1b[6 q", focus(false)},
        {"cursor_lock",
         "ab",
         [](HeadlessRenderer& h) {
             h.renderer().focused.store(true);
             withTerminalLocked(h, [](TerminalState& t) { t.flags.set(TerminalFlags::kPasswordInput, true); });
         }},
    };
    expectFrames(*headless, frames);
}

TEST_F(RendererGoldenHighlightTest, HighlightsAndLinks) {
    auto headless = make();
    ASSERT_NE(headless, nullptr);
    const GoldenFrame frames[] = {
        {"selection", "select me\r\nand me",
         [](HeadlessRenderer& h) {
             withTerminalLocked(h, [](TerminalState& t) {
                 Screen& screen = t.screen();
                 auto start = screen.pages().pin(Point{PointTag::Active, 2, 0});
                 auto end = screen.pages().pin(Point{PointTag::Active, 3, 1});
                 ASSERT_TRUE(start && end);
                 screen.selection = Selection::untracked(*start, *end);
             });
         }},
        {"search_matches", "find a find\r\nfind",
         [](HeadlessRenderer& h) {
             // The matches point at rows of the renderer's copy, so the copy is made first.
             ASSERT_TRUE(h.update().has_value());
             Renderer& r = h.renderer();
             const auto match = [&](std::uint32_t y, std::uint16_t first, std::uint16_t last) {
                 const RenderStateRow& row = r.state.rows[y];
                 MatchHighlight highlight;
                 highlight.chunks = {{row.node, row.serial, row.y, static_cast<std::uint16_t>(row.y + 1)}};
                 highlight.firstX = first;
                 highlight.lastX = last;
                 return highlight;
             };
             r.search.selected = match(0, 7, 10);
             r.search.viewport = std::vector{match(0, 0, 3), match(0, 7, 10), match(1, 0, 3)};
             r.search.changed = true;
         }},
        {"hovered_link", "a \x1b]8;;https://example.com\x1b\\link\x1b]8;;\x1b\\ b",
         [](HeadlessRenderer& h) {
             withTerminalLocked(h, [&](TerminalState&) {
                 h.shared().mouse = FrameInput::Mouse{Point{PointTag::Viewport, 3, 0}, 8};
             });
         }},
    };
    expectFrames(*headless, frames);
}

TEST_F(RendererGoldenImageTest, ImagesInEachLayerAndTheOverlay) {
    auto headless = make();
    ASSERT_NE(headless, nullptr);
    // 2 x 2 RGB images scaled to two cells: red/green/blue/white, orange, sky blue.
    const std::string text = "\x1b[41mbg\x1b[0m text";
    const GoldenFrame frames[] = {
        {"image_below_background",
         text + "\x1b[H\x1b_Ga=T,f=24,s=2,v=2,c=4,r=1,z=-1073741825;/wAAAP8AAAD/////\x1b\\"},
        {"image_below_text", text + "\x1b[H\x1b_Ga=T,f=24,s=2,v=2,c=4,r=1,z=-1;/6AA/6AA/6AA/6AA\x1b\\"},
        {"image_above_text", text + "\x1b[H\x1b_Ga=T,f=24,s=2,v=2,c=4,r=1,z=0;AMj/AMj/AMj/AMj/\x1b\\"},
        {"overlay", "\x1b]8;;https://example.com\x1b\\link\x1b]8;;\x1b\\",
         [](HeadlessRenderer& h) {
             withTerminalLocked(h, [&](TerminalState&) {
                 h.shared().inspectorFeatures = std::vector<std::uint8_t>{
                     static_cast<std::uint8_t>(OverlayFeature::Hyperlinks)};
             });
         }},
    };
    expectFrames(*headless, frames);
}

// An image below the text as the first frame of a renderer, with no cell background drawn before it: the
// image step must not depend on what an earlier step bound.
TEST_F(RendererGoldenImageTest, ImageBelowTextOverPlainCells) {
    auto headless = make();
    ASSERT_NE(headless, nullptr);
    const GoldenFrame frame{"image_below_text_plain_cells",
                            "plain text\x1b[H\x1b_Ga=T,f=24,s=2,v=2,c=4,r=1,z=-1;/6AA/6AA/6AA/6AA\x1b\\"};
    expectFrames(*headless, std::span(&frame, 1));
}

// Each case with a renderer of its own configuration.
struct GoldenConfigCase {
    const char* name;
    std::function<void(HeadlessRendererOptions&)> adjust;
    std::string bytes;
};

void expectConfiguredFrames(RendererGoldenFrameTest& test, std::span<const GoldenConfigCase> cases) {
    for (const GoldenConfigCase& c : cases) {
        auto headless = test.make(c.adjust);
        ASSERT_NE(headless, nullptr);
        const GoldenFrame frame{c.name, c.bytes};
        test.expectFrames(*headless, std::span(&frame, 1));
    }
}

TEST_F(RendererGoldenPaddingTest, PaddingColors) {
    // The first row coloured to its edges, so the padding shows whether it extends.
    const std::string edgeRow = "\x1b[44m\x1b[2Kedge\x1b[0m\r\nplain";
    const auto padded = [](config::WindowPaddingColor color) {
        return [color](HeadlessRendererOptions& o) {
            o.padding = 4;
            o.configure = [color](Config& c) { c.window_padding_color = color; };
        };
    };
    const GoldenConfigCase cases[] = {
        {"padding_background", padded(config::WindowPaddingColor::background), edgeRow},
        {"padding_extend", padded(config::WindowPaddingColor::extend), edgeRow},
        {"padding_extend_always", padded(config::WindowPaddingColor::extend_always), edgeRow},
        // Coloured cells on the first and last rows only, one of them under the cursor: each reaches the
        // padding on its own side, and the plain row between them shows the background.
        {"padding_extend_first_and_last_rows", padded(config::WindowPaddingColor::extend_always),
         "\x1b[44m\x1b[2Ktop\x1b[0m\r\nplain\r\nlast \x1b[42mrow\x1b[0m\x1b[1;45m\x1b[K\x1b[0m"},
    };
    expectConfiguredFrames(*this, cases);
}

TEST_F(RendererGoldenConfigTest, ContrastAndOpacity) {
    const GoldenConfigCase cases[] = {
        {"minimum_contrast", [](HeadlessRendererOptions& o) { o.configure = [](Config& c) { c.minimum_contrast = 4.5; }; },
         "\x1b[38;2;40;40;40mdim text\x1b[0m"},
        {"background_opacity",
         [](HeadlessRendererOptions& o) { o.configure = [](Config& c) { c.background_opacity = 0.5; }; },
         "\x1b[42mcell\x1b[0m clear"},
    };
    expectConfiguredFrames(*this, cases);
}

TEST_F(RendererGoldenShaderTest, CustomShaderPostPass) {
    glslang_initialize_process();
    std::string dir = ::testing::TempDir() + "vessa_golden_XXXXXX";
    ASSERT_NE(::mkdtemp(dir.data()), nullptr);
    const std::string path = dir + "/invert.glsl";
    std::ofstream(path) << "void mainImage(out vec4 fragColor, in vec2 fragCoord) {\n"
                           "    vec4 c = texture(iChannel0, fragCoord / iResolution.xy);\n"
                           "    fragColor = vec4(1.0 - c.rgb, 1.0);\n"
                           "}\n";
    {
        auto headless = make([&](HeadlessRendererOptions& o) {
            o.configure = [&](Config& c) { c.custom_shader.paths.push_back(PathValue{path, true}); };
        });
        ASSERT_NE(headless, nullptr);
        EXPECT_TRUE(headless->renderer().hasCustomShaders.load());
        const GoldenFrame frame{"custom_shader", "\x1b[31mred\x1b[0m text"};
        expectFrames(*headless, std::span(&frame, 1));
        // The shader clock starts with the first frame.
        EXPECT_EQ(headless->renderer().globals.iFrame, 1);
        EXPECT_EQ(headless->renderer().globals.iTimeDelta, 0.0f);
        EXPECT_EQ(headless->renderer().globals.iResolution[0], static_cast<float>(headless->width()));
        // An animating shader is drawn again with nothing changed.
        const std::size_t slot = headless->renderer().swapChain->frame_index;
        ASSERT_TRUE(headless->draw(false).has_value());
        EXPECT_NE(headless->renderer().swapChain->frame_index, slot);
    }
    ::unlink(path.c_str());
    ::rmdir(dir.c_str());
    glslang_finalize_process();
}

}  // namespace
}  // namespace vessa
