/*
 * Tests the binding actions a surface performs, driving a ThreadlessSurface with action text and
 * comparing the result, the bytes written toward the child, the action tags sent to the host, log
 * lines and surface state. One table-driven test gives every ActionCase a freshly configured
 * surface, runs its optional prepare step, drains pending messages and host sends, and only then
 * performs the action, so the comparisons see that action alone. Further tests cover cursor key
 * text following the cursor-keys mode, the indexing of surface actions against application
 * actions, and copying the link under the pointer.
 */
#include "surface/binding_actions.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "input/keybinds.h"
#include "os/log_capture.h"
#include "surface/surface_test_support.h"

namespace vessa {
namespace {

using test_support::ThreadlessSurface;
using Tag = RuntimeActionTag;

// Joins the payloads of the three write message kinds in message order; a message of any other
// kind leaves the span empty and adds nothing.
std::string writes(ThreadlessSurface& f, std::vector<IoMessage>& messages) {
    std::string bytes;
    for (const IoMessage& message : messages) {
        std::span<const std::byte> data;
        if (const auto* small = std::get_if<io_message::WriteSmall>(&message)) data = small->bytes();
        if (const auto* stable = std::get_if<io_message::WriteStable>(&message)) data = stable->data;
        if (const auto* owned = std::get_if<io_message::WriteAlloc>(&message)) data = owned->data.bytes();
        for (std::byte b : data) bytes += static_cast<char>(b);
    }
    (void)f;
    return bytes;
}

// Matches by prefix, so a case can name only the fixed start of a message whose error text varies.
bool loggedLine(const LogCapture& log, std::string_view start) {
    for (const LogEntry& entry : log.entries()) {
        if (entry.message.starts_with(start)) return true;
    }
    return false;
}

// `performed` is what performBindingActionText returns, `written` the joined writes, `host` the
// host tags with initial_size removed; an empty `logged` skips the log check, `prepare` runs
// before messages and sends are cleared, `check` runs last.
struct ActionCase {
    std::string name;
    std::string text;
    bool performed;
    std::string written;
    std::vector<Tag> host;
    std::string logged = {};
    std::function<void(ThreadlessSurface&)> prepare = {};
    std::function<void(ThreadlessSurface&, std::vector<IoMessage>&)> check = {};
};

// Returns the first scroll request's value; 999 comes back when nothing scrolled, so a check
// expecting 0 or -3 fails instead of matching a missing scroll.
std::int64_t scrolledBy(std::vector<IoMessage>& messages) {
    for (const IoMessage& message : messages) {
        if (const auto* scroll = std::get_if<io_message::ScrollViewport>(&message)) return scroll->request.value;
    }
    return 999;
}

TEST(SurfaceBindingActions, PerformedByName) {
    // Escape, bracket and 126 bytes make the 128 bytes the first case expects written whole; one
    // more byte fails with NoSpaceLeft and writes nothing.
    const std::string text126(126, 'x');
    // The font cases pin the clamp: +1000 ends at 255, -500 at 1, and both 0.5 and nan set 1, the
    // lowest allowed value.
    const auto fontPoints = [](float expected) {
        return [expected](ThreadlessSurface& f, std::vector<IoMessage>&) {
            EXPECT_FLOAT_EQ(f.surface.fontSize.points, expected);
        };
    };
    // With 800 by 600 an auto split sends direction 0; with 600 by 800 or a square 700 by 700 it
    // sends 1, so only a strictly wider surface gets 0.
    const auto sized = [](std::uint32_t width, std::uint32_t height) {
        return [width, height](ThreadlessSurface& f) {
            f.surface.size.screenWidth = width;
            f.surface.size.screenHeight = height;
        };
    };
    // Reads the payload of the last host send, which for new_split is the direction.
    const auto splitDirection = [](std::uint32_t expected) {
        return [expected](ThreadlessSurface& f, std::vector<IoMessage>&) {
            EXPECT_EQ(f.host.sent.back().action.as<std::uint32_t>(), expected);
        };
    };
    // Alternates a and b, because activating the table already on top is refused, so all eight
    // calls push; the ninth push (c) is then refused at maximum depth.
    const auto activateEight = [](ThreadlessSurface& f) {
        for (int i = 0; i < 8; ++i) {
            ASSERT_TRUE(performBindingActionText(f.surface, i % 2 == 0 ? "activate_key_table:a" : "activate_key_table:b"));
        }
        f.host.sent.clear();
    };
    const auto rowsOf = [](ThreadlessSurface& f) { return static_cast<std::int64_t>(gridSize(f.surface.size).rows); };
    (void)rowsOf;
    const ActionCase cases[] = {
        {"csi that fills the buffer", "csi:" + text126, true, "\x1b[" + text126, {}},
        {"csi one byte too long", "csi:" + text126 + "x", false, "", {},
         "error performing binding action action=csi:" + text126 + "x err=error.NoSpaceLeft"},
        {"esc", "esc:d", true, "\x1b" "d", {}},
        {"text with escapes", "text:\\x41b\\n", true, "Ab\n", {}},
        {"text with a bad escape", "text:\\q", true, "", {}, "error parsing text binding text=\\q err="},
        {"csi on a read-only surface", "csi:A", true, "", {}, {}, [](ThreadlessSurface& f) { f.surface.readOnly = true; }},
        {"unknown name", "no_such_action", false, "", {}, "error parsing binding action action=no_such_action err="},
        {"unbind changes nothing", "unbind", false, "", {}},
        {"ignore does nothing", "ignore", true, "", {}},
        {"increase by 1000", "increase_font_size:1000", true, "", {Tag::cell_size}, {}, {}, fontPoints(255)},
        {"decrease below 1", "decrease_font_size:500", true, "", {Tag::cell_size}, {}, {}, fontPoints(1)},
        {"set 0.5", "set_font_size:0.5", true, "", {Tag::cell_size}, {}, {}, fontPoints(1)},
        {"set nan", "set_font_size:nan", true, "", {Tag::cell_size}, {}, {}, fontPoints(1)},
        {"increase by nan", "increase_font_size:nan", true, "", {Tag::cell_size}, {}, {},
         [](ThreadlessSurface& f, std::vector<IoMessage>&) {
             // A nan step must not turn the size into nan; the size still counts as adjusted.
             EXPECT_FALSE(std::isnan(f.surface.fontSize.points));
             EXPECT_TRUE(f.surface.fontSizeAdjusted);
         }},
        {"new split auto, wide", "new_split:auto", true, "", {Tag::new_split}, {}, sized(800, 600), splitDirection(0)},
        {"new split auto, tall", "new_split:auto", true, "", {Tag::new_split}, {}, sized(600, 800), splitDirection(1)},
        {"new split auto, square", "new_split:auto", true, "", {Tag::new_split}, {}, sized(700, 700), splitDirection(1)},
        {"new split left", "new_split:left", true, "", {Tag::new_split}, {}, sized(800, 600), splitDirection(2)},
        {"end search while idle", "end_search", false, "", {Tag::end_search}},
        {"navigate without a search", "navigate_search:next", false, "", {}},
        {"search with an empty needle while idle", "search:", false, "", {}},
        {"the ninth key table", "activate_key_table:c", false, "", {}, "ignoring activate table, max depth reached: c",
         activateEight},
        {"the table already on top", "activate_key_table:a", false, "", {}, {},
         [](ThreadlessSurface& f) { ASSERT_TRUE(performBindingActionText(f.surface, "activate_key_table:a")); }},
        {"a table not configured", "activate_key_table:zz", false, "", {}},
        {"deactivating an empty stack", "deactivate_key_table", false, "", {}},
        {"clear screen", "clear_screen", true, "", {}, {}, {},
         [](ThreadlessSurface& f, std::vector<IoMessage>& messages) {
             // clear_screen sends exactly one message, and it clears history too.
             ASSERT_EQ(messages.size(), 1u);
             EXPECT_TRUE(std::get<io_message::ClearScreen>(messages[0]).history);
             (void)f;
         }},
        {"clear screen on the alternate screen", "clear_screen", false, "", {}, {},
         [](ThreadlessSurface& f) {
             // On the alternate screen clear_screen reports not performed.
             ASSERT_TRUE(f.surface.terminal->switchAlternateScreen(AltScreenMode::Mode1049, true));
         }},
        {"copy without a selection", "copy_to_clipboard", false, "", {}},
        {"scroll to a selection there is not", "scroll_to_selection", false, "", {}},
        {"adjust a selection there is not", "adjust_selection:left", false, "", {}},
        {"scroll a page up", "scroll_page_up", true, "", {}, {}, {},
         [](ThreadlessSurface& f, std::vector<IoMessage>& messages) {
             // A page up scrolls by minus the grid's row count.
             EXPECT_EQ(scrolledBy(messages), -static_cast<std::int64_t>(gridSize(f.surface.size).rows));
         }},
        {"scroll by a nan fraction", "scroll_page_fractional:nan", true, "", {}, {}, {},
         [](ThreadlessSurface&, std::vector<IoMessage>& messages) { EXPECT_EQ(scrolledBy(messages), 0); }},
        {"scroll by lines", "scroll_page_lines:-3", true, "", {}, {}, {},
         [](ThreadlessSurface&, std::vector<IoMessage>& messages) { EXPECT_EQ(scrolledBy(messages), -3); }},
        {"previous tab", "previous_tab", true, "", {Tag::goto_tab}, {}, {},
         [](ThreadlessSurface& f, std::vector<IoMessage>&) { EXPECT_EQ(f.host.sent[0].action.as<std::int32_t>(), -1); }},
        {"set the tab title", "set_tab_title:hello", true, "", {Tag::set_tab_title}},
        {"toggle read-only", "toggle_readonly", true, "", {Tag::readonly}, {}, {},
         [](ThreadlessSurface& f, std::vector<IoMessage>&) {
             // The readonly message carries 1 once toggling has turned read-only on.
             EXPECT_TRUE(f.surface.readOnly);
             EXPECT_EQ(f.host.sent[0].action.as<std::uint32_t>(), 1u);
         }},
        {"new window with this surface as parent", "new_window", true, "", {Tag::new_window}, {}, {},
         [](ThreadlessSurface& f, std::vector<IoMessage>&) { EXPECT_EQ(f.host.sent[0].target.surface, &f.surface); }},
        {"quit goes to the app", "quit", true, "", {Tag::quit}, {}, {},
         [](ThreadlessSurface& f, std::vector<IoMessage>&) { EXPECT_TRUE(f.host.sent[0].target.isApp()); }},
    };
    for (const ActionCase& c : cases) {
        // Replaces the configured keybinds with three tables a, b and c, so a table such as zz is
        // not configured.
        ThreadlessSurface f([](Config& config) {
            config.keybind = Keybinds{};
            for (std::string_view table : {"a/x=ignore", "b/x=ignore", "c/x=ignore"}) {
                ASSERT_EQ(config.keybind.parseValue(table), Error::None);
            }
        });
        // Prepare runs first so that the drain and clear below drop its messages and host sends.
        if (c.prepare) c.prepare(f);
        f.ioMessages();
        f.host.sent.clear();
        // Made after prepare, just before the action, for the log check of this case.
        LogCapture log;
        EXPECT_EQ(performBindingActionText(f.surface, c.text), c.performed) << c.name;
        std::vector<IoMessage> messages = f.ioMessages();
        EXPECT_EQ(writes(f, messages), c.written) << c.name;
        std::vector<Tag> tags = f.host.tags();
        // initial_size is dropped so each case lists only the tags its action sent.
        std::erase_if(tags, [](Tag tag) { return tag == Tag::initial_size; });
        EXPECT_EQ(tags, c.host) << c.name;
        if (!c.logged.empty()) EXPECT_TRUE(loggedLine(log, c.logged)) << c.name;
        if (c.check) c.check(f, messages);
    }
}

TEST(SurfaceBindingActions, CursorKeysFollowTheApplicationsMode) {
    // The action carries both texts: the first is written when the cursor-keys mode is off, the
    // second when it is on.
    for (bool application : {false, true}) {
        ThreadlessSurface f;
        f.surface.terminal->modes.set(mode::cursorKeys, application);
        BindingAction action{BindingAction::Tag::cursor_key, CursorKeyText{"\x1b[A", "\x1bOA"}};
        ASSERT_TRUE(f.surface.performBindingAction(action).value());
        std::vector<IoMessage> messages = f.ioMessages();
        EXPECT_EQ(writes(f, messages), application ? "\x1bOA" : "\x1b[A");
    }
}

// Every tag without an index must be application-scoped by name; indexed tags must be below the
// count and distinct. The final sum then forces the count of indexed tags to equal
// kSurfaceActionCount, so each index is used exactly once.
TEST(SurfaceBindingActions, EverySurfaceActionHasItsOwnIndex) {
    std::vector<bool> seen(kSurfaceActionCount, false);
    std::size_t application = 0;
    for (std::size_t tag = 0; tag < BindingAction::kTagCount; ++tag) {
        const auto index = surfaceActionIndex(static_cast<BindingAction::Tag>(tag));
        if (!index) {
            EXPECT_TRUE(appScopedActionFromName(BindingAction::name(static_cast<BindingAction::Tag>(tag)))) << tag;
            ++application;
            continue;
        }
        ASSERT_LT(*index, kSurfaceActionCount);
        EXPECT_FALSE(seen[*index]) << tag;
        seen[*index] = true;
    }
    EXPECT_EQ(application + kSurfaceActionCount, BindingAction::kTagCount);
}

}  // namespace
}  // namespace vessa

namespace vessa {
namespace {

TEST(SurfaceBindingActions, CopyUrlCopiesTheLinkUnderThePointer) {
    // A surface of 40 columns by 4 rows holding one line with a link after the word "see".
    ThreadlessSurface f({}, 40, 4);
    f.surface.size = SurfaceSize{400, 80, 10, 20, 0, 0, 0, 0};
    ASSERT_TRUE(f.surface.terminal->printString("see https://example.com/x now"));
    // Not over a link: nothing to copy.
    EXPECT_FALSE(performBindingActionText(f.surface, "copy_url_to_clipboard"));

    // Holds super and marks the pointer over a link, with its x position inside the link text.
    f.surface.mouse.mods = mouse_mods::super;
    f.surface.mouse.overLink = true;
    f.surface.cursorX = 105;
    f.surface.cursorY = 5;
    // Exactly one write to the standard clipboard, as plain text, carrying the full link, with no
    // confirmation.
    EXPECT_TRUE(performBindingActionText(f.surface, "copy_url_to_clipboard"));
    ASSERT_EQ(f.host.writes.size(), 1u);
    EXPECT_EQ(f.host.writes[0].location, VESSA_CLIPBOARD_STANDARD);
    EXPECT_EQ(f.host.writes[0].mime, "text/plain");
    EXPECT_EQ(f.host.writes[0].text, "https://example.com/x");
    EXPECT_FALSE(f.host.writes[0].confirm);

    // The pointer over plain text finds no link.
    f.surface.cursorX = 5;
    // At x 5 the pointer is over the leading word, so the action fails and no second write
    // appears.
    EXPECT_FALSE(performBindingActionText(f.surface, "copy_url_to_clipboard"));
    EXPECT_EQ(f.host.writes.size(), 1u);
}

}  // namespace
}  // namespace vessa
