#include "main/quit_signals.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QObject>
#include <QTest>

#include <signal.h>
#include <unistd.h>

namespace wendlow::cli {
namespace {

// Each signal leaves the process running and reaches the quit function on the event loop, once.
TEST(QuitOnSignals, TermHangUpAndInterruptEachQuitOnTheEventLoop) {
    QObject owner;
    int quits = 0;
    auto installed = quit_on_signals(owner, [&quits] { ++quits; });
    ASSERT_TRUE(installed.has_value()) << installed.error();
    for (const int signal : {SIGTERM, SIGHUP, SIGINT, SIGTERM}) {
        const int before = quits;
        ASSERT_EQ(::kill(::getpid(), signal), 0);
        EXPECT_TRUE(QTest::qWaitFor([&] { return quits > before; }, 10'000)) << "signal " << signal;
        QCoreApplication::processEvents();
        EXPECT_EQ(quits, before + 1) << "signal " << signal;
    }
}

}  // namespace
}  // namespace wendlow::cli
