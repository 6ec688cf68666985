// The main of every GUI test program: one QApplication on the offscreen platform, so widgets, fonts and
// the clipboard work without a display, then the tests. Built a second time with WENDLOW_TEST_ON_XVFB for
// tests of real X11 windows: the application then runs on a virtual X server of its own.
#include <gtest/gtest.h>

#include <QApplication>

#include <cstdio>
#include <cstdlib>

#ifdef WENDLOW_TEST_ON_XVFB
#include "support/xvfb_display.h"
#endif

// A test program whose libraries have a process-wide start-up (environment, locale) defines this: it runs
// before Qt starts its first thread.
extern "C" void wendlow_test_before_application(void) __attribute__((weak));

// Qt, fontconfig and Mesa keep process-lifetime caches that they never free; nothing else is excused.
extern "C" const char* __lsan_default_suppressions() {
    return "leak:libQt6\n"
           "leak:libfontconfig\n"
           "leak:libEGL_mesa\n"
           "leak:libGLX_mesa\n"
           "leak:libgallium\n"
           "leak:swrast_dri\n";
}

int main(int argc, char** argv) {
#ifdef WENDLOW_TEST_ON_XVFB
    static wendlow::test_support::XvfbDisplay display;
    if (display.name().empty()) {
        std::fprintf(stderr, "no virtual X server\n");
        return 1;
    }
    ::setenv("DISPLAY", display.name().c_str(), 1);
    ::setenv("QT_QPA_PLATFORM", "xcb", 1);
    // No session bus on the virtual display: without an address libdbus would try to start one.
    ::setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent", 1);
#else
    ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
#endif
    if (wendlow_test_before_application) wendlow_test_before_application();
    QApplication application(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
