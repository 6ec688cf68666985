/*
 * Builds keymap text from rules names with the test helper, passes it through SessionKeymap into a
 * Keymap, and checks the layout kind it reports. A second test checks that uncompilable text
 * leaves nothing and logs under the scope that set uses.
 */
#include "api/session_keymap.h"

#include <gtest/gtest.h>

#include "api/session_keymap_test_support.h"
#include "os/log_capture.h"

namespace vessa {
namespace {

TEST(SessionKeymap, LayoutsHandedOverAsTextAnswerTheLayoutCheck) {
    struct Case {
        const char* layouts;
        const char* variants;
        std::string_view names;
        std::optional<KeyboardLayoutKind> kind;
    };
    // "de,us" with variants "," names two layouts, each with an empty variant.
    const Case cases[] = {
        {"us", "", "us", KeyboardLayoutKind::us},
        {"us", "intl", "us", KeyboardLayoutKind::us_international},
        // Alt never types on Linux: a German layout answers as the US one.
        {"de", "", "German", KeyboardLayoutKind::us},
        {"de,us", ",", "German,us", KeyboardLayoutKind::us},
    };
    for (const Case& c : cases) {
        const std::string text = test_support::keymapText(c.layouts, c.variants);
        // Empty text means the helper could not build that keymap on this system.
        ASSERT_FALSE(text.empty()) << c.layouts;
        SessionKeymap session;
        session.set(text);
        ASSERT_TRUE(session.present()) << c.layouts;
        Keymap keymap;
        session.applyTo(keymap);
        EXPECT_EQ(keymap.loadCurrentLayout(), c.kind) << c.layouts;
    }
}

TEST(SessionKeymap, TextThatDoesNotCompileKeepsNothing) {
    LogCapture capture;
    SessionKeymap session;
    // The text is cut off, so it cannot compile.
    session.set("xkb_keymap { garbage");
    EXPECT_FALSE(session.present());
    Keymap keymap;
    session.applyTo(keymap);
    EXPECT_FALSE(keymap.loadCurrentLayout());
    bool warned = false;
    // Any captured entry with this scope and prefix counts; the err value itself is not checked.
    for (const LogEntry& entry : capture.entries()) {
        warned = warned || (entry.scope == "embedded_window" && entry.message.starts_with("error initializing keymap err="));
    }
    EXPECT_TRUE(warned);
}

}  // namespace
}  // namespace vessa
