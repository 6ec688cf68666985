/*
 * Drives a MouseSurface fixture through pointer moves, button presses and fed terminal output,
 * then checks the host actions it recorded, the bytes written to the application, the selection
 * and surface fields. The cases cover dropped moves, pointer visibility, link hover shapes and
 * previews, motion reports, cell, word and line drags with edge scrolling, and the modifiers
 * published to the renderer.
 */
#include "surface/mouse_motion.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "surface/mouse_test_support.h"

namespace vessa {
namespace {

using test_support::MouseSurface;
using B = MouseButton;
using Tag = RuntimeActionTag;
// Modifier bits passed with moves, presses and modsChanged.
constexpr std::uint16_t kShiftKey = mouse_mods::shift;
constexpr std::uint16_t kSuperKey = mouse_mods::super;
constexpr std::uint16_t kAltKey = mouse_mods::alt;

// The pointer shapes the host was sent, in order.
std::vector<std::uint32_t> shapesSent(RecordingHost& host) {
    std::vector<std::uint32_t> shapes;
    for (const auto& sent : host.sent) {
        if (sent.action.tag == Tag::mouse_shape) shapes.push_back(sent.action.as<std::uint32_t>());
    }
    return shapes;
}

// 50 to 50.9 is under a pixel on both axes and is dropped with its shift; 51 is exactly one pixel
// and applies shift. NaN, both infinities and 1e300, which does not fit a float, are rejected on
// either axis.
TEST(MouseMotion, SmallOrUndefinedMovesAreDropped) {
    MouseSurface f;
    f.moveTo(50.0, 30.0);
    f.moveTo(50.9, 30.9, kShiftKey);
    EXPECT_EQ(f.surface.mouse.mods, 0) << "a move under a pixel does not look at the modifiers";
    EXPECT_FLOAT_EQ(f.surface.cursorX, 50.0f);
    f.moveTo(51.0, 30.0, kShiftKey);
    EXPECT_EQ(f.surface.mouse.mods, kShiftKey);
    EXPECT_FLOAT_EQ(f.surface.cursorX, 51.0f);

    for (const double bad : {std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity(),
                             -std::numeric_limits<double>::infinity(), 1e300}) {
        f.moveTo(bad, 10.0, 0);
        f.moveTo(10.0, bad, 0);
        EXPECT_FLOAT_EQ(f.surface.cursorX, 51.0f);
        EXPECT_EQ(f.surface.mouse.mods, kShiftKey);
    }

    // The scale applies before the sub-pixel check: 10 and 5 are stored as 20 and 10.
    f.surface.contentScaleX = 2.0f;
    f.surface.contentScaleY = 2.0f;
    f.moveTo(10.0, 5.0);
    EXPECT_FLOAT_EQ(f.surface.cursorX, 20.0f);
    EXPECT_FLOAT_EQ(f.surface.cursorY, 10.0f);
}

TEST(MouseMotion, HiddenPointerShowsAgain) {
    MouseSurface f;
    f.surface.mouse.hidden = true;
    f.moveToCell(1, 1);
    EXPECT_FALSE(f.surface.mouse.hidden);
    // With no link under the pointer, the visibility change is the only action sent.
    EXPECT_EQ(f.host.tags(), std::vector<Tag>{Tag::mouse_visibility});
}

// A pattern link ("a.txt", always highlighted) and an OSC 8 hyperlink ("doc") on one row of 40 columns.
struct HoverSurface : MouseSurface {
    // 40 columns, with the application shape set to crosshair. In "see a.txt and doc end", the
    // pattern link covers columns 4 to 8 and the hyperlink covers columns 14 to 16, so column 5
    // hovers the pattern link and column 15 the hyperlink.
    explicit HoverSurface(config::LinkPreviews previews)
        : MouseSurface(
              [previews](Config& config) {
                  config.link.rules = {{"[a-z]+\\.txt", 0, 0, 0}};
                  config.link_previews = previews;
              },
              40) {
        feed("\x1b]22;crosshair\x07see a.txt and \x1b]8;;https://example.com/\x1b\\doc\x1b]8;;\x1b\\ end");
    }
};

TEST(MouseHover, PointerShapeAndPreviewByKindOfLink) {
    using P = config::LinkPreviews;
    struct Case {
        P previews;
        std::vector<std::string> patternPreviews;
        std::vector<std::string> hyperlinkPreviews;
    };
    // Pattern previews appear only with true_, hyperlink previews with true_ and osc8, and no
    // previews with false_.
    const Case cases[] = {
        {P::false_, {}, {}},
        {P::true_, {"a.txt"}, {"https://example.com/"}},
        {P::osc8, {}, {"https://example.com/"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << "link-previews " << static_cast<int>(c.previews));
        HoverSurface f(c.previews);
        f.moveToCell(5, 0);
        EXPECT_EQ(shapesSent(f.host), std::vector<std::uint32_t>{MouseShape::pointer});
        EXPECT_EQ(f.host.linkPreviews, c.patternPreviews);
        EXPECT_EQ(f.surface.hoveredLinkCell, (MouseCell{5, 0}));

        f.host.sent.clear();
        f.host.linkPreviews.clear();
        // The hyperlink only counts with super held, which is exactly the modifier set linkAtPos
        // requires.
        f.moveToCell(15, 0, kSuperKey);
        EXPECT_EQ(shapesSent(f.host), std::vector<std::uint32_t>{MouseShape::pointer});
        EXPECT_EQ(f.host.linkPreviews, c.hyperlinkPreviews);
    }
}

// Two moves off the link send one crosshair restore and one empty preview; going off the top-left
// edge does the same and forgets the last cell.
TEST(MouseHover, LeavingALinkRestoresTheApplicationsShapeOnce) {
    HoverSurface f(config::LinkPreviews::true_);
    f.moveToCell(5, 0);
    f.host.sent.clear();
    f.host.linkPreviews.clear();
    f.moveToCell(1, 0);
    f.moveToCell(2, 0);
    EXPECT_EQ(shapesSent(f.host), std::vector<std::uint32_t>{MouseShape::crosshair});
    EXPECT_EQ(f.host.linkPreviews, std::vector<std::string>{""});
    EXPECT_FALSE(f.surface.mouse.overLink);
    EXPECT_FALSE(f.surface.hoveredLinkCell.has_value());

    // Off the top-left edge while on a link: the same, at once.
    f.moveToCell(5, 0);
    f.host.sent.clear();
    f.host.linkPreviews.clear();
    f.moveTo(-5.0, 10.0);
    f.moveTo(-7.0, 12.0);
    EXPECT_EQ(shapesSent(f.host), std::vector<std::uint32_t>{MouseShape::crosshair});
    EXPECT_EQ(f.host.linkPreviews, std::vector<std::string>{""});
    EXPECT_FALSE(f.surface.mouse.lastHoveredCell.has_value());
}

// After "see a", column 8 holds no link. Adding ".txt" makes it one, but a further move inside
// column 8 does not look again; moving to column 7 does, and on a link even same-cell moves send
// the shape again.
TEST(MouseHover, NoSecondLookInTheSameCellUnlessOnALink) {
    MouseSurface f([](Config& config) { config.link.rules = {{"[a-z]+\\.txt", 0, 0, 0}}; }, 40);
    f.feed("see a");
    f.moveToCell(8, 0);
    // A link appears under the pointer; a move within the same cell does not look again.
    f.feed(".txt");
    f.moveToCell(8, 0, 0, 7);
    EXPECT_TRUE(shapesSent(f.host).empty());
    f.moveToCell(7, 0);
    EXPECT_EQ(shapesSent(f.host), std::vector<std::uint32_t>{MouseShape::pointer});
    // On a link every move looks again.
    f.moveToCell(7, 0, 0, 7);
    EXPECT_EQ(shapesSent(f.host), (std::vector<std::uint32_t>{MouseShape::pointer, MouseShape::pointer}));
}

// After this feed the application takes mouse events, so a plain hover finds nothing; shift
// overrides it, yet linkModifiers excludes shift.
TEST(MouseHover, ApplicationMouseModeHidesLinksUnlessShiftOverrides) {
    HoverSurface f(config::LinkPreviews::true_);
    f.feed("\x1b[?1003h");
    f.moveToCell(5, 0);
    EXPECT_TRUE(shapesSent(f.host).empty());
    f.moveToCell(6, 0, kShiftKey);
    EXPECT_EQ(shapesSent(f.host), std::vector<std::uint32_t>{MouseShape::pointer});
    EXPECT_EQ(f.surface.linkModifiers, 0) << "shift belongs to the override, not to link highlighting";
}

// A drag from column 1 onto the link shows no pointer shape. After a release and a clock advance,
// a press on column 6 followed by a return to it from column 7 hovers the link again.
TEST(MouseHover, DraggingAwayFromThePressedCellHoversNoLink) {
    HoverSurface f(config::LinkPreviews::true_);
    f.moveToCell(1, 0);
    f.press();
    f.moveToCell(5, 0);
    EXPECT_TRUE(shapesSent(f.host).empty());
    f.release();
    f.now += 900'000'000;
    f.moveToCell(6, 0);
    f.press();
    f.moveToCell(7, 0);
    f.moveToCell(6, 0, 0, 7);
    EXPECT_EQ(shapesSent(f.host).back(), MouseShape::pointer) << "back on the pressed cell the link hovers again";
}

// Motion reports carry the lowest pressed button, here right before middle. Shift with no button
// is still reported; with left pressed under shift, the drag selects columns 3 to 5 and writes
// nothing.
TEST(MouseMotionReports, LowestPressedButtonAndShift) {
    MouseSurface f;
    f.feed("\x1b[?1003h\x1b[?1006h");
    f.moveToCell(1, 0);
    EXPECT_EQ(f.written(), "\x1b[<35;2;1M") << "no button";
    f.press(B::middle);
    f.press(B::right);
    (void)f.written();
    f.moveToCell(2, 0);
    EXPECT_EQ(f.written(), "\x1b[<34;3;1M") << "right is the lowest of right and middle";

    // Shift, not captured: with buttons held the drag is ours; without, the motion is reported.
    f.release(B::middle);
    f.release(B::right);
    (void)f.written();
    f.moveToCell(3, 0, kShiftKey);
    EXPECT_EQ(f.written(), "\x1b[<39;4;1M");
    f.press(B::left, kShiftKey);
    f.moveToCell(6, 0, kShiftKey);
    EXPECT_EQ(f.written(), "");
    EXPECT_EQ(f.selection(), "3,0-5,0");
}

// A cell drag is followed by an alt drag that turns it into a rectangle; returning to the pressed
// cell selects nothing. Near the top edge "on" is queued on each move until a tick confirms
// scrolling. After that only a move back inside, or the release, queues "off".
TEST(MouseDrag, SelectsCellsRectanglesAndScrollsPastTheEdges) {
    MouseSurface f;
    f.feed("abcd efgh\r\nijkl mnop");
    f.moveToCell(1, 0);
    f.press();
    f.moveToCell(4, 0);
    EXPECT_EQ(f.selection(), "1,0-3,0");
    f.moveToCell(4, 1, kAltKey, 8);
    EXPECT_EQ(f.selection(), "1,0-4,1R");
    f.moveToCell(1, 0, 0, 4);
    EXPECT_EQ(f.selection(), "none") << "back in the pressed cell, not past its threshold";
    (void)f.written();

    f.moveTo(40.0, 1.0);
    f.moveTo(50.0, 0.5);
    EXPECT_EQ(f.written(), "<scroll on><scroll on>") << "asked again until a tick says scrolling runs";
    EXPECT_EQ(f.surface.mouse.selectionScroll, SelectionScrollDirection::up);
    ASSERT_TRUE(f.surface.selectionScrollTick(true));
    (void)f.written();
    f.moveTo(60.0, 0.0);
    EXPECT_EQ(f.written(), "");
    f.moveTo(60.0, 79.5);
    EXPECT_EQ(f.surface.mouse.selectionScroll, SelectionScrollDirection::down);
    EXPECT_EQ(f.written(), "");
    f.moveTo(60.0, 40.0);
    EXPECT_EQ(f.written(), "<scroll off>") << "back inside";
    f.moveTo(60.0, 79.5);
    f.release();
    EXPECT_EQ(f.written(), "<scroll off>") << "the release stops scrolling";
}

// One click before the press gives a word drag that keeps the pressed word across blanks; two give
// a line drag from the blank row 1 through row 2.
TEST(MouseDrag, WordAndLineDrags) {
    MouseSurface f;
    // Blanks are cells nothing was written to.
    f.feed("ab\x1b[8Gcd");
    f.clickCell(0, 0);
    f.moveToCell(0, 0);
    f.press();
    f.moveToCell(4, 0);
    EXPECT_EQ(f.selection(), "0,0-1,0") << "word drag over blanks keeps the pressed word";
    f.moveToCell(8, 0);
    EXPECT_EQ(f.selection(), "0,0-8,0");
    f.release();

    MouseSurface lines;
    lines.feed("ab     cd\r\n\r\n  efg");
    lines.clickCell(3, 1);
    lines.clickCell(3, 1);
    lines.moveToCell(3, 1);
    lines.press();
    lines.moveToCell(3, 2);
    EXPECT_EQ(lines.selection(), "0,1-4,2") << "line drag from a blank line";
}

// Pressed at column 2, row 3 and dragged to the top edge. Each tick scrolls up one row and extends
// the selection, with the pressed end moving from row 4 to row 5. A tick with the pointer back
// inside stops scrolling. With no click and no direction, the tick stops the timer, and a false
// tick only records it.
TEST(SelectionScrollTick, ScrollsAndExtendsOrStops) {
    MouseSurface f;
    for (int i = 0; i < 8; ++i) f.feed("line" + std::to_string(i) + "\r\n");
    f.feed("last");
    f.moveToCell(2, 3);
    f.press();
    f.moveTo(25.0, 0.5);
    ASSERT_EQ(f.surface.mouse.selectionScroll, SelectionScrollDirection::up);
    (void)f.written();
    ASSERT_TRUE(f.surface.selectionScrollTick(true));
    EXPECT_TRUE(f.surface.selectionScrolling);
    EXPECT_EQ(f.selection(), "1,4-2,0") << "one row up: the pressed cell moved down with the rows";
    ASSERT_TRUE(f.surface.selectionScrollTick(true));
    EXPECT_EQ(f.selection(), "1,5-2,0");
    EXPECT_EQ(f.written(), "");

    // Pointer back inside: the tick's drag finds no direction and switches scrolling off.
    f.surface.cursorY = 40.0f;
    ASSERT_TRUE(f.surface.selectionScrollTick(true));
    EXPECT_EQ(f.written(), "<scroll off>");

    // No click in progress: the timer is stopped.
    f.release();
    (void)f.written();
    f.surface.mouse.leftClickCount = 0;
    f.surface.mouse.selectionScroll = SelectionScrollDirection::none;
    ASSERT_TRUE(f.surface.selectionScrollTick(true));
    EXPECT_EQ(f.written(), "<scroll off>");
    ASSERT_TRUE(f.surface.selectionScrollTick(false));
    EXPECT_FALSE(f.surface.selectionScrolling);
    EXPECT_EQ(f.written(), "");
}

// Extra bits are masked off, and an unchanged set causes no wake. In application mouse mode shift
// is stripped from linkModifiers, unless capture is set to always.
TEST(MouseModifiers, LinkModifiersForTheRenderer) {
    MouseSurface f;
    f.surface.modsChanged(kSuperKey | 0x100);
    EXPECT_EQ(f.surface.mouse.mods, kSuperKey) << "only the four modifier bits are kept";
    EXPECT_EQ(f.surface.linkModifiers, kSuperKey);
    const int wakes = f.renderer.wakes;
    f.surface.modsChanged(kSuperKey);
    EXPECT_EQ(f.renderer.wakes, wakes) << "unchanged modifiers change nothing";

    f.feed("\x1b[?1000h");
    f.surface.modsChanged(kShiftKey | kSuperKey);
    EXPECT_EQ(f.surface.linkModifiers, kSuperKey);
    f.surface.config.mouse_shift_capture = config::MouseShiftCapture::always;
    f.surface.modsChanged(kShiftKey);
    f.surface.modsChanged(kShiftKey | kAltKey);
    EXPECT_EQ(f.surface.linkModifiers, kShiftKey | kAltKey);
}

}  // namespace
}  // namespace vessa
