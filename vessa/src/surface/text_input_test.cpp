/*
 * Tests the surface's focus, occlusion, input-method composition and committed-text paths on a
 * surface with no threads of its own. Each test checks what the surface posts to the renderer, to
 * the child's I/O queue, to the host and to an inspector's key ring. CapturedKeys attaches the
 * inspector before any key is pressed, so every later press and release is recorded. entriesOf
 * flattens the stored composition into code-point and wide-flag pairs for comparison. Each case
 * builds a fresh fixture, so messages and wake counts start from nothing.
 */
#include "surface/text_input.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "os/log_capture.h"
#include "surface/inspector_capture.h"
#include "surface/surface_test_support.h"
#include "terminal/modes.h"

namespace vessa {
namespace {

using test_support::ThreadlessSurface;

// Every key event the surface handles lands in an attached inspector's ring.
struct CapturedKeys {
    // The inspector is attached before any key is pressed, which is what lets the press and the
    // later releases show up in its ring.
    explicit CapturedKeys(Surface& surface) : surface(surface) {
        surface.inspector = new Inspector;
        EXPECT_TRUE(surface.inspector->keyEvents.init(PageMemory::system(), 4));
    }
    // Keeps only the releases, in ring order, as a key and its modifier bits, so the release order
    // can be compared with a case's list without the press in the way.
    std::vector<std::pair<PhysicalKey, std::uint16_t>> releases() const {
        std::vector<std::pair<PhysicalKey, std::uint16_t>> out;
        auto it = surface.inspector->keyEvents.iterator();
        while (const InspectorKeyEvent* event = it.next()) {
            if (event->event.action == KeyAction::release) out.emplace_back(event->event.key, event->event.mods.bits);
        }
        return out;
    }
    Surface& surface;
};

// Sends one host press record through the same conversion and callback the host uses. A null text
// stands for a key that produces no text.
void pressKey(Surface& surface, std::uint32_t code, std::uint32_t mods, const char* text) {
    vessa_input_key_s record{};
    record.action = VESSA_ACTION_PRESS;
    record.keycode = code;
    record.mods = mods;
    record.text = text;
    ASSERT_TRUE(surface.keyCallback(keyEventFromHost(record)));
}

TEST(SurfaceFocus, LosingFocusReleasesTheLastKeyAndBothSidesOfHeldModifiers) {
    using P = std::pair<PhysicalKey, std::uint16_t>;
    struct Case {
        std::uint32_t code;
        std::uint32_t mods;
        const char* text;
        std::vector<P> releases;
    };
    // Releases come last key first, carrying the modifiers still held, then each held modifier
    // right side before left, each without its own bit. With Ctrl+Alt+CapsLock, both Ctrl sides go
    // out with Alt and CapsLock still set, both Alt sides go out with only CapsLock, and CapsLock
    // is never released. In the second case the pressed key comes out as left Shift, so only the
    // right side follows it.
    const Case cases[] = {
        {0, VESSA_MODS_SHIFT, "A",
         {P{PhysicalKey::key_a, Mods::kShift}, P{PhysicalKey::shift_right, 0}, P{PhysicalKey::shift_left, 0}}},
        {56, VESSA_MODS_SHIFT, nullptr, {P{PhysicalKey::shift_left, Mods::kShift}, P{PhysicalKey::shift_right, 0}}},
        {0, VESSA_MODS_CTRL | VESSA_MODS_ALT | VESSA_MODS_CAPS, nullptr,
         {P{PhysicalKey::key_a, Mods::kCtrl | Mods::kAlt | Mods::kCapsLock},
          P{PhysicalKey::control_right, Mods::kAlt | Mods::kCapsLock},
          P{PhysicalKey::control_left, Mods::kAlt | Mods::kCapsLock}, P{PhysicalKey::alt_right, Mods::kCapsLock},
          P{PhysicalKey::alt_left, Mods::kCapsLock}}},
        {0, 0, "a", {P{PhysicalKey::key_a, 0}}},
    };
    for (const Case& c : cases) {
        ThreadlessSurface f;
        CapturedKeys captured(f.surface);
        pressKey(f.surface, c.code, c.mods, c.text);
        f.surface.setFocus(false);
        EXPECT_EQ(captured.releases(), c.releases) << c.code << " " << c.mods;
        // Losing focus also clears the remembered pressed key, which is why a second loss of focus
        // finds nothing to release.
        EXPECT_FALSE(f.surface.keyboard.pressedKey);
        // Nothing is released twice.
        f.surface.setFocus(true);
        f.surface.setFocus(false);
        EXPECT_EQ(captured.releases(), c.releases) << c.code << " " << c.mods;
    }
}

TEST(SurfaceFocus, ChangesReachTheRendererAndTheChildOnceAndShowAHiddenPointer) {
    ThreadlessSurface f;
    f.surface.mouse.hidden = true;
    // The second loss of focus is no change, so there is one renderer message and one child
    // message, and the hidden pointer is shown through a single host action.
    f.surface.setFocus(false);
    f.surface.setFocus(false);
    EXPECT_EQ(f.renderer.postedKinds(), std::vector<RendererMessageKind>{RendererMessageKind::Focus});
    EXPECT_EQ(f.ioKinds(), std::vector<IoMessageKind>{IoMessageKind::focused});
    EXPECT_FALSE(f.surface.mouse.hidden);
    EXPECT_EQ(f.host.tags(), std::vector<RuntimeActionTag>{RuntimeActionTag::mouse_visibility});
    {
        std::lock_guard lock(f.surface.terminalMutex);
        // The terminal's own focused flag follows the surface's focus and is read here under
        // terminalMutex.
        EXPECT_FALSE(f.surface.terminal->flags.has(TerminalFlags::kFocused));
    }

    // Gaining focus makes the surface the app's focused one, even without a change.
    f.surface.setFocus(true);
    EXPECT_EQ(f.app.focusedSurface(), &f.surface);
    EXPECT_EQ(f.ioKinds(), std::vector<IoMessageKind>{IoMessageKind::focused});
    std::lock_guard lock(f.surface.terminalMutex);
    EXPECT_TRUE(f.surface.terminal->flags.has(TerminalFlags::kFocused));
}

// With the renderer wake failing, the Focus message is still posted, but the child is not told,
// the pointer stays hidden and the error is logged. So the wake comes before those steps, and its
// failure ends the callback.
TEST(SurfaceFocus, AFailedWakeUpSkipsThePointerTheFlagAndTheChild) {
    ThreadlessSurface f;
    LogCapture log;
    f.surface.mouse.hidden = true;
    f.renderer.wakeError = Error::OutOfMemory;
    f.surface.setFocus(false);
    EXPECT_EQ(f.renderer.postedKinds(), std::vector<RendererMessageKind>{RendererMessageKind::Focus});
    EXPECT_TRUE(f.ioKinds().empty());
    EXPECT_TRUE(f.surface.mouse.hidden);
    EXPECT_EQ(log.entries().back().message, "error in focus callback err=error.OutOfMemory");
}

TEST(SurfaceOcclusion, TheChildHearsOnlyWhenItAskedTheRendererAlways) {
    struct Case {
        bool reports;
        std::vector<IoMessageKind> io;
    };
    const Case cases[] = {{false, {}}, {true, {IoMessageKind::visibility_report}}};
    for (const Case& c : cases) {
        ThreadlessSurface f;
        f.surface.terminal->modes.set(mode::statusReports, c.reports);
        // The first call posts nothing to the renderer. The second posts one Visible message and
        // wakes the renderer once, while the child gets a visibility report only if the program
        // turned status reports on.
        f.surface.setOcclusion(true);
        EXPECT_TRUE(f.renderer.postedKinds().empty());
        f.surface.setOcclusion(false);
        EXPECT_EQ(f.renderer.postedKinds(), std::vector<RendererMessageKind>{RendererMessageKind::Visible});
        EXPECT_EQ(f.ioKinds(), c.io) << c.reports;
        EXPECT_EQ(f.renderer.wakes, 1);
    }
}

// Returns empty when no composition is stored, so an absent preedit and an empty one compare the
// same here; the test checks has_value separately.
std::vector<std::pair<std::uint32_t, bool>> entriesOf(const Surface& surface) {
    std::vector<std::pair<std::uint32_t, bool>> out;
    if (surface.preedit) {
        for (const FrameInput::PreeditCodepoint& entry : *surface.preedit) out.emplace_back(entry.codepoint, entry.wide);
    }
    return out;
}

TEST(SurfacePreedit, CompositionsBecomeCellsAndBadTextRemovesTheOldOne) {
    using E = std::pair<std::uint32_t, bool>;
    struct Case {
        std::string_view text;
        bool present;
        std::vector<E> entries;
        Error error;
    };
    // The zero-width code point after e is dropped, leaving one entry, while each of the two code
    // points in the second case is wide. Invalid UTF-8 fails with InvalidUtf8 and still removes
    // the earlier composition.
    const Case cases[] = {
        {"a", true, {E{'a', false}}, Error::None},
        {"\xe6\x97\xa5\xe6\x9c\xac", true, {E{0x65E5, true}, E{0x672C, true}}, Error::None},
        {"e\xcc\x81", true, {E{'e', false}}, Error::None},
        // Only zero-width code points: nothing to draw.
        {"\xcc\x81\xe2\x80\x8b", false, {}, Error::None},
        {"", false, {}, Error::None},
        {"a\xff", false, {}, Error::InvalidUtf8},
    };
    for (const Case& c : cases) {
        ThreadlessSurface f;
        // A composition is put in place first, so every case shows whether the new text replaces
        // that composition or removes it.
        ASSERT_TRUE(f.surface.setPreedit("old"));
        const int wakes = f.renderer.wakes;
        auto result = f.surface.setPreedit(c.text);
        EXPECT_EQ(result ? Error::None : result.error(), c.error) << c.text;
        EXPECT_EQ(f.surface.preedit.has_value(), c.present) << c.text;
        EXPECT_EQ(entriesOf(f.surface), c.entries) << c.text;
        // A failure does not wake the renderer.
        EXPECT_EQ(f.renderer.wakes, wakes + (c.error == Error::None ? 1 : 0)) << c.text;
    }
}

// Setting an empty composition when none exists is not skipped: each call wakes the renderer, so
// two calls give 2 wakes.
TEST(SurfacePreedit, RemovingNothingStillWakesTheRenderer) {
    ThreadlessSurface f;
    ASSERT_TRUE(f.surface.setPreedit(""));
    ASSERT_TRUE(f.surface.setPreedit(""));
    EXPECT_EQ(f.renderer.wakes, 2);
    EXPECT_FALSE(f.surface.preedit);
}

TEST(SurfaceImePoint, TheCursorCellsCentreAndBottomWithTheCompositionsWidth) {
    struct Case {
        std::string_view name;
        SurfaceSize size;
        double scale;
        std::uint16_t col;
        std::uint16_t row;
        std::string_view preedit;
        ImeRectangle expected;
    };
    // In the second case the rectangle starts half a cell into column 1 at x 15 and sits below row
    // 1 at y 40. It is 40 wide for the four cells of two wide code points. At column 7 the width
    // is cut to 20 by the room left on the right. With no composition the width is 0 and the
    // height stays one cell.
    const Case cases[] = {
        {"column 0 at scale 2", {100, 60, 10, 20, 0, 0, 0, 0}, 2.0, 0, 0, "a", {2.5, 10.0, 10.0, 10.0}},
        {"two wide characters", {100, 60, 10, 20, 0, 0, 0, 0}, 1.0, 1, 1, "\xe6\x97\xa5\xe6\x9c\xac", {15.0, 40.0, 40.0, 20.0}},
        {"the room right of the cursor is smaller", {100, 60, 10, 20, 0, 0, 0, 0}, 1.0, 7, 0, "\xe6\x97\xa5\xe6\x9c\xac",
         {75.0, 20.0, 20.0, 20.0}},
        {"padding wider than the screen", {100, 60, 10, 20, 3, 0, 60, 60}, 1.0, 0, 0, "ab", {65.0, 23.0, 0.0, 20.0}},
        {"no composition", {100, 60, 10, 20, 0, 0, 0, 0}, 1.0, 2, 0, "", {25.0, 20.0, 0.0, 20.0}},
    };
    for (const Case& c : cases) {
        ThreadlessSurface f;
        f.surface.size = c.size;
        f.surface.contentScaleX = static_cast<float>(c.scale);
        f.surface.contentScaleY = static_cast<float>(c.scale);
        f.surface.terminal->screen().cursorAbsolute(c.col, c.row);
        ASSERT_TRUE(f.surface.setPreedit(c.preedit));
        const ImeRectangle point = f.surface.imePoint();
        EXPECT_DOUBLE_EQ(point.x, c.expected.x) << c.name;
        EXPECT_DOUBLE_EQ(point.y, c.expected.y) << c.name;
        EXPECT_DOUBLE_EQ(point.width, c.expected.width) << c.name;
        EXPECT_DOUBLE_EQ(point.height, c.expected.height) << c.name;
    }
}

TEST(SurfaceText, CommittedTextIsPastedEvenWhenUnsafe) {
    // Paste protection is on, yet text committed by an input method is written without a
    // confirmation, and its newline reaches the child as a carriage return.
    ThreadlessSurface f([](Config& config) { config.clipboard_paste_protection = true; });
    ASSERT_TRUE(f.surface.commitText("rm -rf x\n"));
    std::string written;
    // The bytes may arrive in either write message kind, so both kinds are collected in queue
    // order.
    for (const IoMessage& message : f.ioMessages()) {
        if (const auto* small = std::get_if<io_message::WriteSmall>(&message)) {
            for (std::byte b : small->bytes()) written += static_cast<char>(b);
        }
        if (const auto* owned = std::get_if<io_message::WriteAlloc>(&message)) {
            for (std::byte b : owned->data.bytes()) written += static_cast<char>(b);
        }
    }
    EXPECT_EQ(written, "rm -rf x\r");
}

}  // namespace
}  // namespace vessa
