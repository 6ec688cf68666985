// The main of every GUI test program: one QApplication on the offscreen platform, so widgets, fonts and
// the clipboard work without a display, then the tests.
#include <gtest/gtest.h>

#include <QApplication>

#include <cstdlib>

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
    ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    QApplication application(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
