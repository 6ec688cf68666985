/*
 * Tests the colour report helpers in three parts. A table of OSC 21 request lists runs through
 * applyKittyColorRequests under different KittyColorAnswer settings, checking the reply text, the
 * keys reported as unsupported and the palette after sets. resetChangedPalette is checked for its
 * visiting order and its cleared marks. Finally the test covers which xterm targets setColor,
 * resetColor and queriedColor accept, and what the cursor reports.
 */
#include "stream/osc/color_report.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "terminal/terminal_test_support.h"

namespace vessa {
namespace {

using osc::kitty_color::KittyColorKey;
namespace kitty = osc::kitty_color;

KittyColorKey paletteKey(std::uint8_t index) { return {KittyColorKey::Kind::palette, index}; }
KittyColorKey specialKey(KittyColorKey::Special name) { return {KittyColorKey::Kind::special, name}; }

// One OSC 21 request list under each way a handler answers → the reply body, the keys reported as
// not kept, and the colours afterwards.
TEST(KittyColorRequests, AnswersFollowTheHandlersChoices) {
    struct Case {
        const char* name;
        std::vector<kitty::Request> requests;
        KittyColorAnswer answer;
        std::string reply;  // empty: no reply started
        // Key names, in the order the callback received them.
        std::vector<std::string> unsupported;
    };
    const Rgb blue{0, 0, 255};
    const std::vector<Case> cases = {
        {"palette, then an unkept key: only the kept one answers",
         {kitty::Query{paletteKey(1)}, kitty::Query{specialKey(KittyColorKey::selection_background)}},
         {},
         "\x1b]21;1=rgb:cd/00/00",
         {"selection_background"}},
        {"a lone unkept query gives nothing", {kitty::Query{specialKey(KittyColorKey::visual_bell)}}, {}, "", {"visual_bell"}},
        {"a lone unkept query starts a bare reply when asked to",
         {kitty::Query{specialKey(KittyColorKey::visual_bell)}},
         {.queries = true, .unsupportedStartsReply = true, .unsupported = {}},
         "\x1b]21",
         {"visual_bell"}},
        {"a set is seen by a later query; a cursor without colour answers empty",
         {kitty::Set{paletteKey(5), blue}, kitty::Query{paletteKey(5)}, kitty::Query{specialKey(KittyColorKey::cursor)}},
         {},
         "\x1b]21;5=rgb:00/00/ff;cursor=",
         {}},
        {"without a reply path queries are skipped but sets apply",
         {kitty::Query{paletteKey(1)}, kitty::Set{paletteKey(5), blue}, kitty::Reset{specialKey(KittyColorKey::cursor_text)}},
         {.queries = false, .unsupportedStartsReply = false, .unsupported = {}},
         "",
         {"cursor_text"}},
    };
    // Taken by value, so each run can give its answer a fresh unsupported callback without
    // changing cases.
    for (Case c : cases) {
        SCOPED_TRACE(c.name);
        auto terminal = test_support::makeTerminal(10, 2);
        // Gives palette entry 1 a known value, which the first case expects back as cd/00/00.
        terminal->colors.palette[1] = Rgb{0xcd, 0, 0};
        std::vector<std::string> unsupported;
        // Replaces whatever callback the case had, collecting each key's formatted name.
        c.answer.unsupported = [&](KittyColorKey key) {
            fmt::memory_buffer name;
            KittyColorKey::format(fmt::appender(name), key);
            unsupported.emplace_back(name.data(), name.size());
        };
        fmt::memory_buffer out;
        const bool started = applyKittyColorRequests(*terminal, c.requests, fmt::appender(out), c.answer);
        // A bare ESC ]21 counts as started, so only an empty expected reply means no reply.
        EXPECT_EQ(started, !c.reply.empty());
        EXPECT_EQ(std::string(out.data(), out.size()), c.reply);
        EXPECT_EQ(unsupported, c.unsupported);
        // Every Set in the table targets a palette key, so each is checked against
        // palette[key.value]. This includes the case whose queries are skipped.
        for (const kitty::Request& request : c.requests) {
            if (const auto* set = std::get_if<kitty::Set>(&request)) {
                EXPECT_EQ(terminal->colors.palette[set->key.value], set->color);
            }
        }
    }
}

// Resetting the changed palette entries restores exactly those, in index order, and forgets the marks.
TEST(XtermColorRequests, ResettingThePaletteVisitsChangedEntriesOnly) {
    auto terminal = test_support::makeTerminal(10, 2);
    const Rgb red{255, 0, 0};
    // Set out of order. The changed bits are scanned from the lowest index, so the callback must
    // see 3, then 64, then 200.
    for (const std::uint8_t index : {200, 3, 64}) ASSERT_TRUE(setColor(*terminal, {osc::color::ColorTarget::Kind::palette, index}, red));
    std::vector<int> visited;
    resetChangedPalette(*terminal, [&](std::uint8_t index) {
        visited.push_back(index);
        // Checked inside the callback, so the entry must already be back at its default when its
        // index is reported.
        EXPECT_EQ(terminal->colors.palette[index], terminal->colors.defaultPalette[index]);
    });
    EXPECT_EQ(visited, (std::vector<int>{3, 64, 200}));
    for (const std::uint8_t index : {200, 3, 64}) EXPECT_FALSE(paletteColorChanged(terminal->colors, index));
}

// Which targets the xterm commands keep, and what a query of each reports.
TEST(XtermColorRequests, KeptTargetsAndQueriedValues) {
    using Kind = osc::color::ColorTarget::Kind;
    auto terminal = test_support::makeTerminal(10, 2);
    TerminalColors& colors = terminal->colors;
    const Rgb green{0, 255, 0};
    // A foreground default that no other colour holds, so the cursor's fallback to it is visible.
    colors.foreground.defaultValue = Rgb{1, 2, 3};
    // The cursor without a colour of its own reports the foreground's.
    EXPECT_EQ(queriedColor(colors, {Kind::dynamic, 12}), (Rgb{1, 2, 3}));
    EXPECT_TRUE(setColor(*terminal, {Kind::dynamic, 12}, green));
    EXPECT_EQ(queriedColor(colors, {Kind::dynamic, 12}), green);
    EXPECT_TRUE(resetColor(*terminal, {Kind::dynamic, 12}));
    // After the reset the cursor again has no colour of its own and falls back to the foreground.
    EXPECT_EQ(queriedColor(colors, {Kind::dynamic, 12}), (Rgb{1, 2, 3}));
    // Special colours and dynamic numbers without a colour here change nothing and report nothing.
    for (const osc::color::ColorTarget target : {osc::color::ColorTarget{Kind::special, 0}, osc::color::ColorTarget{Kind::dynamic, 17}}) {
        EXPECT_FALSE(setColor(*terminal, target, green));
        EXPECT_FALSE(resetColor(*terminal, target));
        EXPECT_EQ(queriedColor(colors, target), std::nullopt);
    }
}

}  // namespace
}  // namespace vessa
