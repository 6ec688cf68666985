/*
 * Tests that an EmbeddedApp passes runtime actions to the host's action callback and keeps its own
 * copy of the configuration. Each callback call is appended to the global `received` record.
 * Because recordAction answers false only for render, a test can tell whether the host's answer
 * comes back. The fixture clears the record and builds an app from the default configuration,
 * optionally with a clone function the test controls.
 */
#include "api/embedded_app.h"

#include <gtest/gtest.h>

#include <vector>

#include "os/log_capture.h"

namespace vessa {
namespace {

struct Received {
    vessa_app_t app;
    vessa_target_s target;
    vessa_action_s action;
};
// Shared by every test; the fixture constructor empties it, so each test sees only its own calls.
std::vector<Received> received;

bool recordAction(vessa_app_t app, vessa_target_s target, vessa_action_s action) {
    received.push_back({app, target, action});
    // Render is answered false and every other action true, so the first test sees both answers
    // come back.
    return action.tag != VESSA_ACTION_RENDER;
}

vessa_runtime_config_s runtime() {
    vessa_runtime_config_s config{};
    config.action_cb = recordAction;
    return config;
}

struct EmbeddedAppFixture : ::testing::Test {
    EmbeddedAppFixture() { received.clear(); }

    // The clone function defaults to Config::clone; a test passes its own to make updates fail.
    std::unique_ptr<EmbeddedApp> create(EmbeddedApp::CloneConfig clone = Config::clone) {
        auto app = EmbeddedApp::create(runtime(), *defaults, std::move(clone));
        EXPECT_TRUE(app.has_value());
        return std::move(*app);
    }

    // create dereferences this, so default initialization must have succeeded.
    std::expected<Config, Error> defaults = Config::initDefault();
};

TEST_F(EmbeddedAppFixture, ActionsReachTheHostWithTheirTargetAndAnswer) {
    auto app = create();
    auto* surface = reinterpret_cast<Surface*>(&received);
    EXPECT_TRUE(performRuntimeAction(*app, InternalTarget::app(), RuntimeActionTag::surface_presence,
                                     std::uint32_t{1}));
    // recordAction answers false for render, and performRuntimeAction hands that answer back.
    EXPECT_FALSE(performRuntimeAction(*app, InternalTarget::of(surface), RuntimeActionTag::render));
    ASSERT_EQ(received.size(), 2u);
    EXPECT_EQ(received[0].app, app.get());
    EXPECT_EQ(received[0].target.tag, VESSA_TARGET_APP);
    // The presence value 1 sent with the action arrives in the action's union.
    EXPECT_EQ(received[0].action.action.surface_presence, 1u);
    EXPECT_EQ(received[1].target.tag, VESSA_TARGET_SURFACE);
    EXPECT_EQ(received[1].target.surface, static_cast<vessa_surface_t>(surface));
}

TEST_F(EmbeddedAppFixture, ASurfaceTitleIsKeptButTheHostGetsTheSendersText) {
    auto app = create();
    auto* surface = reinterpret_cast<Surface*>(&received);
    std::vector<std::pair<Surface*, std::string>> kept;
    app->keepSurfaceTitle = [&kept](Surface* target, std::string_view title) {
        kept.emplace_back(target, std::string(title));
    };
    static const char kTitle[] = "vim";
    performRuntimeAction(*app, InternalTarget::app(), RuntimeActionTag::set_title, action::Text::of(kTitle));
    // An app-targeted title keeps nothing, yet the host is still told, which is why two calls are
    // recorded below.
    EXPECT_TRUE(kept.empty());
    performRuntimeAction(*app, InternalTarget::of(surface), RuntimeActionTag::set_title, action::Text::of(kTitle));
    ASSERT_EQ(kept.size(), 1u);
    EXPECT_EQ(kept[0], std::make_pair(surface, std::string("vim")));
    ASSERT_EQ(received.size(), 2u);
    // This compares pointers: the host gets the sender's own buffer, not the kept copy.
    EXPECT_EQ(received[1].action.action.set_title, kTitle);
}

TEST_F(EmbeddedAppFixture, AFailedCloneKeepsTheOldCopyAndStillSendsConfigChange) {
    bool failClone = false;
    // failClone is captured by reference, so flipping it later changes how the app's updates
    // clone.
    auto app = create([&failClone](const Config& source) -> std::expected<Config, Error> {
        if (failClone) return std::unexpected(Error::OutOfMemory);
        return Config::clone(source);
    });
    Config changed = *Config::clone(*defaults);
    changed.font_size = 21.0f;

    // Turned on only after creation, so the app itself is built normally.
    failClone = true;
    LogCapture log;
    // The update still succeeds. The app keeps its old copy, and the host still gets config_change
    // with the caller's pointer. One error line is logged.
    ASSERT_TRUE(app->updateConfig(InternalTarget::app(), &changed).has_value());
    EXPECT_EQ(app->config().font_size, defaults->font_size);
    ASSERT_EQ(received.size(), 1u);
    EXPECT_EQ(received[0].action.tag, VESSA_ACTION_CONFIG_CHANGE);
    EXPECT_EQ(received[0].action.action.config_change, static_cast<vessa_config_t>(&changed));
    EXPECT_EQ(log.entries(), (std::vector<LogEntry>{{LogLevel::Error, "embedded_window",
                                                     "error updating app config err=error.OutOfMemory"}}));

    // With cloning working again, the same change replaces the app's copy.
    failClone = false;
    ASSERT_TRUE(app->updateConfig(InternalTarget::app(), &changed).has_value());
    EXPECT_EQ(app->config().font_size, 21.0f);
}

TEST_F(EmbeddedAppFixture, ASurfaceTargetedChangeKeepsTheAppCopy) {
    auto app = create();
    Config changed = *Config::clone(*defaults);
    changed.font_size = 30.0f;
    auto* surface = reinterpret_cast<Surface*>(&received);
    // A surface-targeted change reaches the host with the surface tag and leaves the app's copy
    // alone.
    ASSERT_TRUE(app->updateConfig(InternalTarget::of(surface), &changed).has_value());
    EXPECT_EQ(app->config().font_size, defaults->font_size);
    ASSERT_EQ(received.size(), 1u);
    EXPECT_EQ(received[0].target.tag, VESSA_TARGET_SURFACE);
}

}  // namespace
}  // namespace vessa
