/*
 * Tests App: how tick drains the mailbox, how surfaces are registered and deleted, the presence
 * actions that follow, teardown in destroy, and the host actions that mailbox entries and
 * app-scoped bindings turn into. The fixture installs surface hooks that record each notice a
 * surface handles and each surface torn down. A RecordingHost captures every action the app sends,
 * together with its target. The last test checks that apps on the default fontconfig share one
 * font grid set.
 */
#include "surface/app.h"

#include <gtest/gtest.h>

#include <array>

#include "font/grid/shared_grid_set.h"
#include "os/log_capture.h"
#include "surface/recording_host.h"
#include "surface/fake_surface_test_support.h"

namespace vessa {
namespace {

using test_support::fakeSurface;

using Tag = RuntimeActionTag;


// Builds a ForSurface entry whose MouseShape value lets the test tell the notices apart.
app_message::ForSurface notice(Surface* surface, std::uint32_t shapeValue) {
    return {surface, surface_message::MouseShape{shapeValue}};
}

// An app whose surfaces record the notices they handle; shape 99 fails.
struct AppFixture : ::testing::Test {
    // The handleMessage hook records the surface and shape it is given. It fails with OutOfMemory
    // when the shape is 99, so a test can make one notice fail.
    AppFixture() {
        app.surfaceHooks().handleMessage = [this](Surface& surface,
                                                  SurfaceMessage& message) -> std::expected<void, Error> {
            const auto value = std::get<surface_message::MouseShape>(message).shape;
            handled.push_back({&surface, value});
            if (value == 99) return std::unexpected(Error::OutOfMemory);
            return {};
        };
        app.surfaceHooks().teardown = [this](Surface& surface) { tornDown.push_back(&surface); };
    }

    // Collects the uint32 payload of each surface_presence action in the order it was sent, for
    // example 1 for each addSurface.
    std::vector<std::uint32_t> presencePayloads() const {
        std::vector<std::uint32_t> result;
        for (const auto& sent : host.sent) {
            if (sent.action.tag == Tag::surface_presence) result.push_back(sent.action.as<std::uint32_t>());
        }
        return result;
    }

    RecordingHost host;
    std::vector<std::pair<Surface*, std::uint32_t>> handled;
    std::vector<Surface*> tornDown;
    App app{host};  // last: its destruction still reaches the records above
};

TEST_F(AppFixture, TickOnAnEmptyMailboxCallsNothing) {
    app.tick();
    EXPECT_TRUE(host.sent.empty());
    EXPECT_TRUE(handled.empty());
}

// The queue holds notice 1, Quit, notice 99 and notice 2. Tick one handles notice 1, then sends
// quit and stops, leaving two entries. Tick two stops after notice 99 fails, leaving one entry.
// Tick three handles notice 2.
TEST_F(AppFixture, QuitAndAFailingNoticeEachEndTheTickAndTheRestWaits) {
    LogCapture log;
    app.addSurface(fakeSurface(0));
    // Drops the presence action from addSurface so that only the quit action is left to check.
    host.sent.clear();
    app.mailbox().push(notice(fakeSurface(0), 1), PushTimeout::instant());
    app.mailbox().push(app_message::Quit{}, PushTimeout::instant());
    app.mailbox().push(notice(fakeSurface(0), 99), PushTimeout::instant());
    app.mailbox().push(notice(fakeSurface(0), 2), PushTimeout::instant());

    app.tick();
    EXPECT_EQ(host.tags(), std::vector<Tag>{Tag::quit});
    EXPECT_TRUE(host.sent[0].target.isApp());
    EXPECT_EQ(handled.size(), 1u);
    EXPECT_EQ(app.mailbox().length(), 2u);

    app.tick();
    EXPECT_EQ(handled.size(), 2u);
    EXPECT_EQ(app.mailbox().length(), 1u);
    app.tick();
    ASSERT_EQ(handled.size(), 3u);
    EXPECT_EQ(handled[2].second, 2u);

    // Both the short-circuit caused by quit and the failed notice's error must show up in the log.
    const auto entries = log.entries();
    EXPECT_NE(std::find(entries.begin(), entries.end(),
                        LogEntry{LogLevel::Info, "app", "quit message received, short circuiting mailbox drain"}),
              entries.end());
    EXPECT_NE(std::find(entries.begin(), entries.end(),
                        LogEntry{LogLevel::Error, "embedded_window", "error app tick err=error.OutOfMemory"}),
              entries.end());
}

// The notice and the redraw for surface 1 are queued before that surface is deleted. At tick they
// are dropped: no hook call and no render action. Surface 0's notice is still handled.
TEST_F(AppFixture, NoticesForUnregisteredSurfacesAreDropped) {
    app.addSurface(fakeSurface(0));
    app.addSurface(fakeSurface(1));
    app.mailbox().push(notice(fakeSurface(1), 1), PushTimeout::instant());
    app.mailbox().push(app_message::RedrawSurface{fakeSurface(1)}, PushTimeout::instant());
    app.mailbox().push(notice(fakeSurface(0), 2), PushTimeout::instant());
    app.deleteSurface(fakeSurface(1));
    // Clears the presence actions from registering and deleting, so that only actions sent by tick
    // remain.
    host.sent.clear();
    app.tick();
    ASSERT_EQ(handled.size(), 1u);
    EXPECT_EQ(handled[0].first, fakeSurface(0));
    EXPECT_TRUE(host.sent.empty());
}

// Each addSurface announces presence 1. Deleting the focused surface clears focus. Only the
// deletion that leaves no surfaces announces 0, so the payloads are 1, 1, 1, 0, all sent to the
// app target.
TEST_F(AppFixture, PresenceIsAnnouncedOnEveryRegistrationAndOnceWhenTheLastGoes) {
    for (int i = 0; i < 3; ++i) app.addSurface(fakeSurface(i));
    app.setFocusedSurface(fakeSurface(1));
    app.deleteSurface(fakeSurface(1));
    EXPECT_EQ(app.focusedSurface(), nullptr);
    app.deleteSurface(fakeSurface(0));
    app.deleteSurface(fakeSurface(2));
    EXPECT_EQ(presencePayloads(), (std::vector<std::uint32_t>{1, 1, 1, 0}));
    for (const auto& sent : host.sent) EXPECT_TRUE(sent.target.isApp());
}

// destroy tears down the surfaces in registration order and announces 0 once after both are gone,
// then leaves no surfaces registered.
TEST_F(AppFixture, DestroyTearsDownEveryRegisteredSurfaceOnce) {
    app.addSurface(fakeSurface(0));
    app.addSurface(fakeSurface(1));
    app.destroy();
    EXPECT_EQ(tornDown, (std::vector<Surface*>{fakeSurface(0), fakeSurface(1)}));
    EXPECT_EQ(presencePayloads(), (std::vector<std::uint32_t>{1, 1, 0}));
    EXPECT_TRUE(app.surfaces().empty());
}

// Surface 1 is deleted before the tick, so a NewWindow naming it as parent falls back to the app
// target, just as a null parent does. RedrawSurface for a registered surface becomes a render
// action aimed at that surface.
TEST_F(AppFixture, ActionTargets) {
    app.addSurface(fakeSurface(0));
    app.addSurface(fakeSurface(1));
    app.deleteSurface(fakeSurface(1));
    host.sent.clear();
    struct Case {
        AppMessage message;
        Tag tag;
        Surface* target;  // null: the app
    };
    std::array<Case, 5> cases{{
        {app_message::NewWindow{fakeSurface(0)}, Tag::new_window, fakeSurface(0)},
        {app_message::NewWindow{fakeSurface(1)}, Tag::new_window, nullptr},  // parent freed before the tick
        {app_message::NewWindow{nullptr}, Tag::new_window, nullptr},
        {app_message::OpenConfig{true}, Tag::open_config, nullptr},
        {app_message::RedrawSurface{fakeSurface(0)}, Tag::render, fakeSurface(0)},
    }};
    for (Case& c : cases) app.mailbox().push(std::move(c.message), PushTimeout::instant());
    app.tick();
    ASSERT_EQ(host.sent.size(), cases.size());
    for (std::size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(host.sent[i].action.tag, cases[i].tag);
        EXPECT_EQ(host.sent[i].target.surface, cases[i].target);
    }
    // OpenConfig{true} carries 1 as its payload.
    EXPECT_EQ(host.sent[3].action.as<std::uint32_t>(), 1u);
}

// A binding with no tag either fails to resolve in appScopedActionFromName, or resolves to
// something that performAppAction reports as not performed, with nothing sent. Every tagged
// binding sends exactly one action, and it goes to the app target.
TEST_F(AppFixture, AppScopedActionsGoToTheAppTarget) {
    struct Case {
        std::string_view binding;
        std::optional<Tag> tag;  // nothing: the host is not asked
    };
    const std::array<Case, 14> cases{{
        {"ignore", std::nullopt},
        {"new_window", Tag::new_window},
        {"show_gtk_inspector", Tag::show_gtk_inspector},
        {"open_config", Tag::open_config},
        {"reload_config", Tag::reload_config},
        {"close_all_windows", Tag::close_all_windows},
        {"toggle_quick_terminal", Tag::toggle_quick_terminal},
        {"toggle_visibility", Tag::toggle_visibility},
        {"check_for_updates", Tag::check_for_updates},
        {"undo", Tag::undo},
        {"redo", Tag::redo},
        {"quit", Tag::quit},
        {"copy_to_clipboard", std::nullopt},
        {"new_tab", std::nullopt},
    }};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.binding);
        host.sent.clear();
        const auto action = appScopedActionFromName(c.binding);
        if (!action) {
            EXPECT_FALSE(c.tag.has_value());
            continue;
        }
        EXPECT_EQ(app.performAppAction(*action), c.tag.has_value());
        if (!c.tag) {
            EXPECT_TRUE(host.sent.empty());
            continue;
        }
        ASSERT_EQ(host.sent.size(), 1u);
        EXPECT_EQ(host.sent[0].action.tag, *c.tag);
        EXPECT_TRUE(host.sent[0].target.isApp());
    }
}

// Every app on the default fontconfig draws from one grid set, so terminals that each have an app of their own
// share their font grids; the set outlives an app while another holds it.
TEST_F(AppFixture, AppsOnTheDefaultFontconfigShareOneGridSet) {
    // The pointer taken from the inner app stays in use after that app is destroyed. It is
    // compared only while the fixture's app still holds the set.
    font::SharedGridSet* shared = nullptr;
    {
        RecordingHost otherHost;
        App other{otherHost};
        shared = &other.fontGridSet();
        EXPECT_EQ(shared, &app.fontGridSet());
    }
    RecordingHost laterHost;
    App later{laterHost};
    // An app created after the other one was destroyed gets the same set, because the fixture's
    // app kept it alive.
    EXPECT_EQ(&later.fontGridSet(), shared);
    EXPECT_EQ(app.fontGridSet().size(), 0u);
}

}  // namespace
}  // namespace vessa
