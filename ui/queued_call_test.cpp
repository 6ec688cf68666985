/*
 * Checks that queued calls wait for the event loop, run in the order queued, and skip an object
 * deleted before the loop reaches them.
 */
#include "ui/queued_call.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QObject>

#include <memory>
#include <vector>

namespace ui {
namespace {

TEST(QueuedCall, RunsAfterTheCurrentEventInOrderAndNeverOnADeletedObject) {
    std::vector<int> calls;
    auto kept = std::make_unique<QObject>();
    auto deleted = std::make_unique<QObject>();
    queue_call(kept.get(), [&](QObject&) { calls.push_back(1); });
    queue_call(deleted.get(), [&](QObject&) { calls.push_back(2); });
    queue_call(kept.get(), [&](QObject& object) {
        EXPECT_EQ(&object, kept.get());
        calls.push_back(3);
    });
    EXPECT_TRUE(calls.empty());  // nothing runs inside the caller's event
    // Deleting after queueing but before processEvents is what clears the QPointer, so call 2 is
    // dropped.
    deleted.reset();
    QCoreApplication::processEvents();
    EXPECT_EQ(calls, (std::vector<int>{1, 3}));
}

}  // namespace
}  // namespace ui
