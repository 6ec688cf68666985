// The GUI program's messages on a virtual X server, read from the screen: an error told whole however
// narrow its window, a status row that says when it is cut, and a save's error that a later save retires.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "support/gui_program_fixture.h"

namespace wendlow {
namespace {

// How much of a red text (#e58c8c) over the dark window (#15171b) a rectangle shows, in whole pixels of
// ink: each pixel counts by how far it is blended toward the text. Every other colour of the prompt (its
// title, hint, editor, buttons) is bluer than it is red and counts nothing.
double red_ink(const ScreenColours& pixels, int width, int height) {
    double ink = 0;
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            const Rgb colour = rgb(pixels.at(x, y));
            ink += std::clamp((colour.red - colour.blue + 6) / 95.0, 0.0, 1.0);
        }
    }
    return ink;
}

// A text line on the screen ends in "…": its last three marks, from the right, are dots, each at most 3
// pixels wide and high, all on the same rows at the bottom of the line, and closer together than letters.
// `inked` tells the text's strong pixels from its background.
template <typename Inked>
::testing::AssertionResult ends_in_ellipsis(const ScreenColours& pixels, int width, int height, Inked inked) {
    struct Mark {
        int left = 0, right = 0, top = 0, bottom = 0;
    };
    std::vector<Mark> marks;  // runs of inked columns, left to right
    int line_top = height;
    for (int x = 0; x < width; ++x) {
        int top = height, bottom = -1;
        for (int y = 0; y < height; ++y) {
            if (!inked(pixels.at(x, y))) continue;
            top = std::min(top, y);
            bottom = std::max(bottom, y);
        }
        if (bottom < 0) continue;
        line_top = std::min(line_top, top);
        if (!marks.empty() && marks.back().right == x - 1) {
            Mark& mark = marks.back();
            mark.right = x;
            mark.top = std::min(mark.top, top);
            mark.bottom = std::max(mark.bottom, bottom);
        } else {
            marks.push_back({x, x, top, bottom});
        }
    }
    if (marks.size() < 4) return ::testing::AssertionFailure() << marks.size() << " marks only";
    const Mark* dots = &marks[marks.size() - 3];
    for (int i = 0; i < 3; ++i) {
        const Mark& dot = dots[i];
        if (dot.right - dot.left > 2 || dot.bottom - dot.top > 2 || std::abs(dot.bottom - dots[2].bottom) > 1 ||
            dot.top - line_top < 4 || (i > 0 && dot.left - dots[i - 1].right > 4)) {
            return ::testing::AssertionFailure() << "the line ends in a mark at columns " << dots[i].left << "-"
                                                 << dots[i].right << ", rows " << dots[i].top << "-" << dots[i].bottom
                                                 << " (the line's top at row " << line_top << ")";
        }
    }
    return ::testing::AssertionSuccess();
}

class GuiMessages : public GuiTerminals {
protected:
    // Moves and resizes a top-level window (there is no window manager to ask) and waits until it has.
    bool reshape(const std::string& window_id, Placed to) const {
        if (x11({"/usr/bin/xdotool", "windowmove", "--sync", window_id, std::to_string(to.left),
                 std::to_string(to.top)})
                    .status != 0 ||
            x11({"/usr/bin/xdotool", "windowsize", "--sync", window_id, std::to_string(to.width),
                 std::to_string(to.height)})
                    .status != 0) {
            return false;
        }
        return eventually([&] {
            const Placed now = placed(window_id);
            return now.width == to.width && now.height == to.height;
        });
    }
};

// The "Add SSH remote" window refuses an option-like entry with a sentence that says what to type. In the
// window's own 480-pixel width that sentence wraps and shows whole: as much red ink as the same sentence on
// one line in a window wide enough for it.
TEST_F(GuiMessages, TheRemotePromptShowsItsWholeError) {
    ShellWindow shell = open_shell_window();
    auto& program = shell.program;
    ASSERT_FALSE(shell.id.empty()) << program->standard_error();
    ASSERT_TRUE(keys({"super+shift+n"}));
    const auto titled = [&](const std::string& title) {
        const auto found = x11({"/usr/bin/xdotool", "search", "--sync", "--all", "--onlyvisible", "--pid",
                                std::to_string(program->pid()), "--name", title});
        return found.status == 0 ? std::to_string(std::strtoul(found.out.c_str(), nullptr, 10)) : std::string();
    };
    const std::string creator = titled("^New window ");
    ASSERT_FALSE(creator.empty());
    ASSERT_EQ(x11({"/usr/bin/xdotool", "windowfocus", "--sync", creator}).status, 0);
    ASSERT_TRUE(keys({"Up", "Return"}));
    const std::string prompt = titled("^Add SSH remote ");
    ASSERT_FALSE(prompt.empty());
    ASSERT_EQ(x11({"/usr/bin/xdotool", "windowfocus", "--sync", prompt}).status, 0);
    ASSERT_TRUE(keys({"minus", "x", "Return"}));

    // The ink of the window's rows below its editor and its first 1000 columns, which hold the sentence on
    // one line, once it holds still: the error comes with the next frame.
    const auto settled_ink = [&](const Placed& at) {
        const int width = std::min(at.width, 1000), top = at.top + 100, height = at.height - 100;
        double last = -1, ink = 0;
        EXPECT_TRUE(eventually([&] {
            ink = red_ink(grab(at.left, top, width, height), width, height);
            const bool still = ink > 100 && ink == last;
            last = ink;
            return still;
        })) << "the ink never held still; last " << ink;
        return ink;
    };
    const Placed usual = placed(prompt);
    ASSERT_EQ(usual.width, 480);
    const double wrapped = settled_ink(usual);
    const Placed wide{20, usual.top, 1560, usual.height};
    ASSERT_TRUE(reshape(prompt, wide));
    const double one_line = settled_ink(wide);
    EXPECT_GT(one_line, 100);
    EXPECT_NEAR(wrapped, one_line, one_line * 0.04) << "the error in 480 pixels shows a part of the sentence only";

    ASSERT_TRUE(keys({"Escape"}));
    ASSERT_EQ(x11({"/usr/bin/xdotool", "windowfocus", "--sync", shell.id}).status, 0);
    ASSERT_TRUE(keys({"super+q"}));
    ASSERT_EQ(ended(*program), 0) << program->standard_error();
}

// A local-server window waiting for its server says why in its status row: a sentence that names the
// socket and ends in "Retrying…". In a window too narrow for it, the row ends in an ellipsis where it is
// cut, not in half a letter.
TEST_F(GuiMessages, ACutStatusRowEndsInAnEllipsis) {
    const std::string socket = dir.file("fennet.sock");
    auto program = start({"--backend", "fennet", "--fennet-socket", socket});
    const std::string window_id = std::to_string(window(*program));
    ASSERT_NE(window_id, "0");
    ASSERT_TRUE(reshape(window_id, {40, 60, 700, 500}));
    const auto [left, bar] = frame_origin(window_id, "#2D2D2D");
    ASSERT_GE(bar, 0) << "no tab bar on the screen";

    // The row's text box: 12 pixels in from the main column's sides, the copy button and its gap on the
    // right; 8 pixels below the tab bar.
    const int box_left = left + 214 + 12, box_width = 700 - 214 - 2 * 12 - 22 - 8;
    const int box_top = bar + 39 + 8, box_height = 22;
    // The warning colour (#e2ba80) over the window, at least half blended.
    const auto inked = [](const std::string& hex) {
        const Rgb colour = rgb(hex);
        return colour.red > 125 && colour.red - colour.blue > 40;
    };
    ::testing::AssertionResult ends = ::testing::AssertionFailure() << "no status row";
    EXPECT_TRUE(wait_for(box_left, box_top, box_width, box_height, [&](const ScreenColours& pixels) {
        ends = ends_in_ellipsis(pixels, box_width, box_height, inked);
        return static_cast<bool>(ends);
    })) << ends.message();
    ASSERT_EQ(close_and_wait(*program, std::stoul(window_id)), 0) << program->standard_error();
}

// A save that fails puts its error in the status row; once its cause is gone, the next save (here the
// one that selecting a workspace makes, which sends nothing to the backend) takes the error away.
TEST_F(GuiMessages, ASuccessfulSaveClearsTheErrorOfAFailedOne) {
    ShellWindow shell = open_shell_window();
    auto& program = shell.program;
    ASSERT_FALSE(shell.id.empty()) << program->standard_error();
    const Geometry at = shell.at;
    // The status row's text in the warning colour (#e2ba80), where the pane's prompt is otherwise.
    const auto status_shown = [&] {
        const ScreenColours row = grab(at.area_left() + 12, at.area_top() + 8, 300, 22);
        int warm = 0;
        for (int y = 0; y < 22; ++y) {
            for (int x = 0; x < 300; ++x) {
                const Rgb colour = rgb(row.at(x, y));
                warm += colour.red > 150 && colour.red - colour.blue > 60;
            }
        }
        return warm > 20;
    };
    ASSERT_FALSE(status_shown());

    std::filesystem::remove(saved());
    std::filesystem::create_directories(saved());
    ASSERT_TRUE(keys({"super+1"}));
    ASSERT_TRUE(eventually([&] { return status_shown(); })) << "no save error";
    std::filesystem::remove(saved());
    ASSERT_TRUE(keys({"super+1"}));
    ASSERT_TRUE(eventually([&] { return std::filesystem::is_regular_file(saved()); }));
    EXPECT_TRUE(eventually([&] { return !status_shown(); })) << "the save's error outlives a successful save";

    ASSERT_TRUE(keys({"super+q"}));
    ASSERT_EQ(ended(*program), 0) << program->standard_error();
}

}  // namespace
}  // namespace wendlow
