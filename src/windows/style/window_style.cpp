#include "windows/style/window_style.h"

namespace wendlow::windows {

BackendKind backend_kind(const backend::WorkspaceGroupBackendConfig& config) {
    return static_cast<BackendKind>(config.index());
}

WorkspaceGroupWindowStyle WorkspaceGroupWindowStyle::for_kind(BackendKind kind) {
    WorkspaceGroupWindowStyle style;
    style.colours = {
        // 0-15: the terminal palette
        0x252830, 0xe27881, 0x9bc78c, 0xe4c58c, 0x88a9e8, 0xb79bdf, 0x84c7ca, 0xd9dde5,
        0x6d7482, 0xef9199, 0xb2dda2, 0xf1d7a2, 0xa1bef7, 0xcbb1f0, 0x9fdee0, 0xf5f6f8,
        // 16-22: window background, text, muted, accent, lines, error, warning
        0x15171b, 0xcdd2dc, 0x7a8291, 0x8ca8d1, 0x2a2d35, 0xe29a9e, 0xe2ba80,
        // 23-30: the tab bar
        0x293238, 0x7a8291, 0xcdd2dc, 0x15171b, 0x3d5a80, 0x242831, 0x8ca8d1, 0x15171b,
        // 31-40: the sidebar
        0x1b1d22, 0xcdd2dc, 0xe1e7f0, 0x2a303b, 0x22252c, 0x2e3541, 0x7a8291, 0xcdd2dc, 0xcdd2dc, 0x8ca8d1,
        // 41-48: the pane area
        0x15171b, 0x15171b, 0x596b86, 0x191c21, 0x212631, 0x7a8291, 0x8ca8d1, 0x8ca8d1,
        // 49-50: terminal background and foreground
        0x000000, 0xd9dde5,
        // 51-57: search bar, buttons, dialogs; 57 is black at alpha 0x88
        0x1b1d22, 0x303743, 0x3a4352, 0x765056, 0x20242c, 0x3a414e, 0x00000088,
        // 58-62: the line editor
        0x15171b, 0xe0e4eb, 0x7895bd, 0x334a68, 0x9ab4da,
    };
    switch (kind) {
        case BackendKind::Shell: break;
        case BackendKind::Fennet:
            style.colours[23] = 0x2d2d2d;
            style.colours[27] = 0x8ca8d1;
            break;
        case BackendKind::SshRemoteFennet:
            style.colours[23] = 0x3a3028;
            style.colours[24] = 0xb8cce6;
            style.colours[27] = 0x8ca8d1;
            style.colours[31] = 0x201c19;
            break;
    }
    return style;
}

}  // namespace wendlow::windows
