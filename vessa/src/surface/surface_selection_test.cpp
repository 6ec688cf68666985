/*
 * Checks selection storage and copying on a threadless surface of 12 columns and 4 rows that holds
 * three lines of text. The fixture counts the tracked pins after feeding that text. Its invariant
 * check can then require exactly two more pins while a selection is stored, and the baseline once
 * the selection is cleared. The tests run setSelection through a table of steps, feed enough lines
 * to push a selection into scrollback, and read a byte-to-cell map. They also compare the
 * clipboard items that each copy format and each copy_on_select mode write through the test host.
 */
#include "surface/surface_selection.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>

#include "screen/screen_invariants.h"
#include "surface/surface_test_support.h"

namespace vessa {
namespace {

struct SelectionFixture : ::testing::Test {
    explicit SelectionFixture(const std::function<void(Config&)>& configure = {}) : f(configure, 12, 4) {
        // The rows become "hello world", "second line" and "third"; at 12 columns none of them
        // wraps.
        test_support::feedTerminal(*f.surface.terminal, "hello world\r\nsecond line\r\nthird");
        // These are the pins the list tracks before any selection, the baseline the invariant
        // check compares against.
        baselinePins = pages().trackedPins().size();
    }
    Screen& screen() { return f.surface.terminal->screen(); }
    PageList& pages() { return screen().pages(); }
    // Dereferences the pin at an active-area point, so the point must lie on the screen.
    Pin pin(std::uint16_t x, std::uint32_t y) { return *pages().pin({PointTag::Active, x, y}); }
    Selection cells(std::uint16_t x0, std::uint32_t y0, std::uint16_t x1, std::uint32_t y1, bool rectangle = false) {
        return Selection::untracked(pin(x0, y0), pin(x1, y1), rectangle);
    }
    int selectionChanges() {
        const auto tags = f.host.tags();
        const int count = static_cast<int>(std::count(tags.begin(), tags.end(), RuntimeActionTag::selection_changed));
        // Clearing the host's record makes each call count only the notices sent since the last
        // call.
        f.host.sent.clear();
        return count;
    }
    // A stored selection is always tracked by the list, and nothing else is left tracked.
    void expectSelectionInvariants() {
        EXPECT_THAT(screenInvariantViolations(screen()), ::testing::IsEmpty());
        const auto& tracked = pages().trackedPins();
        if (!screen().selection) {
            EXPECT_EQ(tracked.size(), baselinePins);
            return;
        }
        EXPECT_TRUE(screen().selection->isTracked());
        EXPECT_EQ(tracked.size(), baselinePins + 2);
        const Selection& stored = *screen().selection;
        for (const Pin* end : {&stored.start(), &stored.end()}) {
            EXPECT_NE(std::find(tracked.begin(), tracked.end(), end), tracked.end());
        }
    }
    std::string selectedText() { return selectionString(screen(), *screen().selection, true).value(); }

    test_support::ThreadlessSurface f;
    std::size_t baselinePins = 0;
};

TEST_F(SelectionFixture, SelectionChangedOnlyWhenTheSelectionChanges) {
    struct Step {
        const char* name;
        std::function<std::optional<Selection>()> selection;
        int notices;
    };
    // Each step counts its own notices. Storing the same cells again or the stored selection
    // itself sends none. The same ends as a rectangle send one, because the shape differs.
    const Step steps[] = {
        {"clear without a selection", [] { return std::nullopt; }, 0},
        {"first selection", [&] { return cells(0, 0, 4, 0); }, 1},
        {"the same cells again", [&] { return cells(0, 0, 4, 0); }, 0},
        {"the stored selection itself", [&] { return screen().selection; }, 0},
        {"another end", [&] { return cells(0, 0, 5, 1); }, 1},
        {"same cells as a rectangle", [&] { return cells(0, 0, 5, 1, true); }, 1},
        {"clear", [] { return std::nullopt; }, 1},
        {"clear again", [] { return std::nullopt; }, 0},
    };
    for (const Step& step : steps) {
        ASSERT_TRUE(f.surface.setSelection(step.selection()).has_value()) << step.name;
        EXPECT_EQ(selectionChanges(), step.notices) << step.name;
        // Runs after every step, so any step that re-stores or clears must leave exactly two extra
        // pins, or the baseline, tracked.
        expectSelectionInvariants();
    }
}

TEST_F(SelectionFixture, StoredSelectionFollowsItsRowsIntoTheScrollback) {
    // Columns 6 to 10 of "hello world" are "world".
    ASSERT_TRUE(f.surface.setSelection(cells(6, 0, 10, 0)).has_value());
    EXPECT_EQ(selectedText(), "world");
    // Six lines on four rows push the first two into scrollback; the tracked pins move with them,
    // so the text is unchanged.
    test_support::feedTerminal(*f.surface.terminal, "\r\nfour\r\nfive\r\nsix");
    EXPECT_EQ(selectedText(), "world");
    expectSelectionInvariants();
}

TEST_F(SelectionFixture, SelectionStringMapsEveryByteToItsCell) {
    PinMap map;
    // From column 6 of row 0 to column 5 of row 1: "world", a newline where the rows join, then
    // "second", 12 bytes in all.
    auto text = selectionString(screen(), cells(6, 0, 5, 1), false, &map);
    ASSERT_TRUE(text.has_value());
    EXPECT_EQ(*text, "world\nsecond");
    // There is one entry per byte, the newline included.
    ASSERT_EQ(map.entries.size(), text->size());
    EXPECT_EQ(map.pinOf(0), pin(6, 0));
    EXPECT_EQ(map.pinOf(text->size() - 1), pin(5, 1));
}

TEST_F(SelectionFixture, CopyFormatsGiveTheirItemsInOrder) {
    struct Case {
        CopyFormat format;
        std::vector<std::string> mimes;
    };
    const Case cases[] = {
        {CopyFormat::plain, {"text/plain"}},
        {CopyFormat::vt, {"text/plain"}},
        {CopyFormat::html, {"text/html"}},
        {CopyFormat::mixed, {"text/plain", "text/html"}},
    };
    for (const Case& c : cases) {
        f.host.writes.clear();
        const vessa_clipboard_e location = VESSA_CLIPBOARD_STANDARD;
        ASSERT_TRUE(f.surface.copySelection(cells(0, 0, 4, 0), std::span(&location, 1), c.format).has_value());
        std::vector<std::string> mimes;
        for (const auto& write : f.host.writes) {
            mimes.push_back(write.mime);
            EXPECT_EQ(write.location, VESSA_CLIPBOARD_STANDARD);
            EXPECT_FALSE(write.confirm);
            EXPECT_THAT(write.text, ::testing::HasSubstr("hello"));
        }
        EXPECT_EQ(mimes, c.mimes) << ::testing::Message() << static_cast<int>(c.format);
    }
    // Writes are cleared per case, so this is the mixed case's plain item, which holds the bare
    // text with no colour codes.
    EXPECT_EQ(f.host.writes[0].text, "hello");
}

TEST(SelectionCopyOnSelect, WritesTheConfiguredLocations) {
    using C = config::CopyOnSelect;
    struct Case {
        C copyOnSelect;
        bool hostSelectionClipboard;
        std::vector<vessa_clipboard_e> locations;  // one per item written
    };
    // Mixed copies write two items per location, so each location shows up twice; the clipboard
    // mode writes the selection location even when the host has none.
    const Case cases[] = {
        {C::false_, true, {}},
        {C::true_, false, {VESSA_CLIPBOARD_STANDARD, VESSA_CLIPBOARD_STANDARD}},
        {C::true_, true, {VESSA_CLIPBOARD_SELECTION, VESSA_CLIPBOARD_SELECTION}},
        {C::clipboard, false,
         {VESSA_CLIPBOARD_STANDARD, VESSA_CLIPBOARD_STANDARD, VESSA_CLIPBOARD_SELECTION, VESSA_CLIPBOARD_SELECTION}},
    };
    for (const Case& c : cases) {
        test_support::ThreadlessSurface f([&](Config& config) { config.copy_on_select = c.copyOnSelect; }, 12, 4);
        f.host.selectionClipboard = c.hostSelectionClipboard;
        test_support::feedTerminal(*f.surface.terminal, "copy me");
        PageList& pages = f.surface.terminal->screen().pages();
        const Selection selection =
            Selection::untracked(*pages.pin({PointTag::Active, 0, 0}), *pages.pin({PointTag::Active, 6, 0}));
        ASSERT_TRUE(f.surface.selectAndCopy(selection).has_value());
        std::vector<vessa_clipboard_e> locations;
        std::vector<std::string> mimes;
        for (const auto& write : f.host.writes) {
            locations.push_back(write.location);
            mimes.push_back(write.mime);
        }
        EXPECT_EQ(locations, c.locations) << ::testing::Message() << static_cast<int>(c.copyOnSelect);
        // Items come in pairs per location, plain text first, and the plain item is the selected
        // text alone.
        for (std::size_t i = 0; i + 1 < mimes.size(); i += 2) {
            EXPECT_EQ(mimes[i], "text/plain");
            EXPECT_EQ(mimes[i + 1], "text/html");
            EXPECT_EQ(f.host.writes[i].text, "copy me");
        }
        // The selection is stored in every mode, false_ included.
        EXPECT_TRUE(f.surface.terminal->screen().selection.has_value());
    }
}

}  // namespace
}  // namespace vessa
