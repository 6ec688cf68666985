// The log form of notifications: the forms the parser's own tests do not produce.
#include "tmux/control/notification.h"

#include <gtest/gtest.h>

namespace vessa::tmux {
namespace {

TEST(Notification, LogForm) {
    struct Case {
        Notification notification;
        std::string_view text;
    };
    const Case cases[] = {
        {{Notification::Enter{}}, "terminal.tmux.control.Notification{ .enter = void }"},
        {{Notification::Exit{}}, "terminal.tmux.control.Notification{ .exit = void }"},
        // Block text loses the blank space around it, not inside it.
        {{Notification::BlockEnd{" \t\r\na b\n\tc \r\n"}}, "terminal.tmux.control.Notification{ .block_end = \"a b\n\tc\" }"},
        {{Notification::BlockErr{" \n "}}, "terminal.tmux.control.Notification{ .block_err = \"\" }"},
        {{Notification::Output{0, std::string_view("\0\xff", 2)}},
         "terminal.tmux.control.Notification{ .output = .{ .pane_id = 0, .data = { 0, 255 } } }"},
        {{Notification::SessionChanged{1, ""}},
         "terminal.tmux.control.Notification{ .session_changed = .{ .id = 1, .name = {  } } }"},
    };
    for (const Case& c : cases) {
        fmt::memory_buffer out;
        c.notification.format(out);
        EXPECT_EQ(fmt::to_string(out), c.text);
    }
}

}  // namespace
}  // namespace vessa::tmux
