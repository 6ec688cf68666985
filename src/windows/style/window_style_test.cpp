/*
 * Checks all 63 colour slots of the three window looks against a table of hex strings, one column
 * per kind. Each style is built through `for_config` from a sample configuration, so the test
 * covers both the kind chosen for each configuration and the colours `for_kind` gives that kind.
 */
#include "windows/style/window_style.h"

#include <gtest/gtest.h>

#include <string_view>

namespace wendlow::windows {
namespace {

// "#rrggbb" as a 0x00RRGGBB word, or "#rrggbbaa" as a four-byte word.
std::uint32_t word(std::string_view hex) {
    // Skips the leading '#' and folds in one hex digit at a time, most significant first; for
    // "#1f" the value goes 0, then 1, then 1 * 16 + 15 = 31.
    std::uint32_t value = 0;
    // Only digits and the lowercase letters a to f are read correctly, and the table uses only
    // those. An eight-digit string fills all four bytes, so "#00000088" leaves its alpha in the
    // low byte, as slot 57 stores it.
    for (char c : hex.substr(1)) value = value * 16 + static_cast<std::uint32_t>(c <= '9' ? c - '0' : c - 'a' + 10);
    return value;
}

// Every slot of every kind is listed, even where the three kinds agree, so a change to any single
// colour fails at exactly that slot.
TEST(WindowStyle, EverySlotOfEveryKind) {
    struct Row {
        std::size_t slot;
        // The columns follow the order of `BackendKind`: Shell, Fennet, then SshRemoteFennet.
        std::string_view shell, server, ssh;
    };
    const Row rows[] = {
        { 0, "#252830", "#252830", "#252830"},
        { 1, "#e27881", "#e27881", "#e27881"},
        { 2, "#9bc78c", "#9bc78c", "#9bc78c"},
        { 3, "#e4c58c", "#e4c58c", "#e4c58c"},
        { 4, "#88a9e8", "#88a9e8", "#88a9e8"},
        { 5, "#b79bdf", "#b79bdf", "#b79bdf"},
        { 6, "#84c7ca", "#84c7ca", "#84c7ca"},
        { 7, "#d9dde5", "#d9dde5", "#d9dde5"},
        { 8, "#6d7482", "#6d7482", "#6d7482"},
        { 9, "#ef9199", "#ef9199", "#ef9199"},
        {10, "#b2dda2", "#b2dda2", "#b2dda2"},
        {11, "#f1d7a2", "#f1d7a2", "#f1d7a2"},
        {12, "#a1bef7", "#a1bef7", "#a1bef7"},
        {13, "#cbb1f0", "#cbb1f0", "#cbb1f0"},
        {14, "#9fdee0", "#9fdee0", "#9fdee0"},
        {15, "#f5f6f8", "#f5f6f8", "#f5f6f8"},
        {16, "#15171b", "#15171b", "#15171b"},
        {17, "#cdd2dc", "#cdd2dc", "#cdd2dc"},
        {18, "#7a8291", "#7a8291", "#7a8291"},
        {19, "#8ca8d1", "#8ca8d1", "#8ca8d1"},
        {20, "#2a2d35", "#2a2d35", "#2a2d35"},
        {21, "#e29a9e", "#e29a9e", "#e29a9e"},
        {22, "#e2ba80", "#e2ba80", "#e2ba80"},
        {23, "#293238", "#2d2d2d", "#3a3028"},
        {24, "#7a8291", "#7a8291", "#b8cce6"},
        {25, "#cdd2dc", "#cdd2dc", "#cdd2dc"},
        {26, "#15171b", "#15171b", "#15171b"},
        {27, "#3d5a80", "#8ca8d1", "#8ca8d1"},
        {28, "#242831", "#242831", "#242831"},
        {29, "#8ca8d1", "#8ca8d1", "#8ca8d1"},
        {30, "#15171b", "#15171b", "#15171b"},
        {31, "#1b1d22", "#1b1d22", "#201c19"},
        {32, "#cdd2dc", "#cdd2dc", "#cdd2dc"},
        {33, "#e1e7f0", "#e1e7f0", "#e1e7f0"},
        {34, "#2a303b", "#2a303b", "#2a303b"},
        {35, "#22252c", "#22252c", "#22252c"},
        {36, "#2e3541", "#2e3541", "#2e3541"},
        {37, "#7a8291", "#7a8291", "#7a8291"},
        {38, "#cdd2dc", "#cdd2dc", "#cdd2dc"},
        {39, "#cdd2dc", "#cdd2dc", "#cdd2dc"},
        {40, "#8ca8d1", "#8ca8d1", "#8ca8d1"},
        {41, "#15171b", "#15171b", "#15171b"},
        {42, "#15171b", "#15171b", "#15171b"},
        {43, "#596b86", "#596b86", "#596b86"},
        {44, "#191c21", "#191c21", "#191c21"},
        {45, "#212631", "#212631", "#212631"},
        {46, "#7a8291", "#7a8291", "#7a8291"},
        {47, "#8ca8d1", "#8ca8d1", "#8ca8d1"},
        {48, "#8ca8d1", "#8ca8d1", "#8ca8d1"},
        {49, "#000000", "#000000", "#000000"},
        {50, "#d9dde5", "#d9dde5", "#d9dde5"},
        {51, "#1b1d22", "#1b1d22", "#1b1d22"},
        {52, "#303743", "#303743", "#303743"},
        {53, "#3a4352", "#3a4352", "#3a4352"},
        {54, "#765056", "#765056", "#765056"},
        {55, "#20242c", "#20242c", "#20242c"},
        {56, "#3a414e", "#3a414e", "#3a414e"},
        {57, "#00000088", "#00000088", "#00000088"},
        {58, "#15171b", "#15171b", "#15171b"},
        {59, "#e0e4eb", "#e0e4eb", "#e0e4eb"},
        {60, "#7895bd", "#7895bd", "#7895bd"},
        {61, "#334a68", "#334a68", "#334a68"},
        {62, "#9ab4da", "#9ab4da", "#9ab4da"},
    };
    // Stops the build when a row is added or removed without `kSlots` changing to match. It does
    // not check that the slot numbers are distinct or in order.
    static_assert(std::size(rows) == WorkspaceGroupWindowStyle::kSlots);
    // `for_kind` reads only the kind, so the socket path and host given to these configurations
    // have no effect on the colours.
    const auto shell = WorkspaceGroupWindowStyle::for_config(backend::ShellConfig{});
    const auto server = WorkspaceGroupWindowStyle::for_config(backend::FennetConfig{"/tmp/a.sock"});
    const auto ssh = WorkspaceGroupWindowStyle::for_config(backend::SshRemoteFennetConfig{"host"});
    for (const Row& row : rows) {
        // Failures are labelled with the slot number, since every row runs the same three checks.
        SCOPED_TRACE(row.slot);
        EXPECT_EQ(shell[row.slot], word(row.shell));
        EXPECT_EQ(server[row.slot], word(row.server));
        EXPECT_EQ(ssh[row.slot], word(row.ssh));
    }
}

}  // namespace
}  // namespace wendlow::windows
