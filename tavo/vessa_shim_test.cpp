/*
 * Exercises the C shim between the Qt host and the terminal library without a running terminal.
 * Most tests build a record by hand with surfaceless_record, pointing its userdata and callbacks
 * at a WakeCounter, so each call's effect shows as wakeups, recorded approvals, clipboard text or
 * the record's own fields. The runtime callbacks are taken from runtime_config and called
 * directly. SurfaceView is fed frames through its platform view table, as the library would feed
 * it. The Qt clipboard and event loop are shared by all tests, so each clipboard test first sets
 * known text, and queued repaints are flushed with processEvents while the host widget still
 * lives.
 */
#include "tavo/vessa_shim.h"

#include <gtest/gtest.h>

#include <QClipboard>
#include <QCoreApplication>
#include <QGuiApplication>
#include <QImage>
#include <QMimeData>
#include <QPixmap>
#include <QScreen>
#include <QWidget>

#include <cstring>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "api/platform_view.h"
#include "tavo/surface_view.h"
#include "tavo/vessa_shim_internal.h"

// Library start-up sets environment variables: before Qt runs any thread.
extern "C" void wendlow_test_before_application(void) { tavo_vessa_start_library(); }

namespace tavo {
namespace {

// A frame of the library's kind, filled with one BGRA colour.
vessa_frame_t solid_frame(std::uint32_t width, std::uint32_t height, std::uint8_t blue) {
    auto surface = std::make_shared<vessa::FrameSurface>();
    surface->width = width;
    surface->height = height;
    // Only the blue byte and alpha of each pixel are set; green and red keep the zero that resize
    // gives. A 3 by 2 frame is 24 bytes, with bytes 0 and 20 holding blue.
    surface->bgra.resize(std::size_t{4} * width * height);
    for (std::size_t i = 0; i < surface->bgra.size(); i += 4) {
        surface->bgra[i] = blue;
        surface->bgra[i + 3] = 255;
    }
    // The frame is allocated on the heap and returned; every caller here hands it straight to
    // set_contents.
    return new vessa_frame_s{surface};
}

// Stands in for the shim's owner: the wakeup and approval callbacks cast their userdata back to it
// and record each call.
struct WakeCounter {
    int wakeups = 0;
    // Each (kind, text) pair an approval was asked with, in order; the text is copied into a
    // std::string so it outlives the caller's buffer.
    std::vector<std::pair<std::uint32_t, std::string>> approvals;
    // What record_approval answers for every approval it is asked.
    bool answer = true;
};

void count_wakeup(void* userdata) { ++static_cast<WakeCounter*>(userdata)->wakeups; }

bool record_approval(void* userdata, std::uint32_t kind, const char* text) {
    auto* counter = static_cast<WakeCounter*>(userdata);
    counter->approvals.emplace_back(kind, text);
    return counter->answer;
}

// A record as creation leaves it, without a library surface.
std::unique_ptr<tavo_vessa_surface> surfaceless_record(WakeCounter& counter, bool with_approval) {
    // Only the fields the shim's callbacks read are set; everything else keeps the struct's
    // defaults.
    auto record = std::make_unique<tavo_vessa_surface>();
    record->userdata = &counter;
    record->wakeup = &count_wakeup;
    record->clipboard_approval = with_approval ? &record_approval : nullptr;
    // alive starts true so a test can watch close_surface_cb clear it.
    record->alive.store(true);
    return record;
}

// Every function does nothing for a NULL record and for a record without a surface, and the two
// strings are never NULL.
TEST(VessaShim, ToleratesANullRecordAndARecordWithoutASurface) {
    WakeCounter counter;
    auto bare = surfaceless_record(counter, true);
    // Runs every call twice, once with no record and once with a record that lacks a library
    // surface; SCOPED_TRACE names the failing pass.
    for (tavo_vessa_surface* record : {static_cast<tavo_vessa_surface*>(nullptr), bare.get()}) {
        SCOPED_TRACE(record == nullptr ? "null record" : "record without a surface");
        tavo_vessa_surface_tick(record);
        EXPECT_STREQ(wendlow_surface_title(record), "");
        EXPECT_STREQ(wendlow_surface_directory(record), "");
        EXPECT_FALSE(wendlow_surface_needs_confirm(record));
        EXPECT_FALSE(wendlow_surface_action(record, "copy_to_clipboard"));
        tavo_vessa_surface_set_frame(record, 1, 2, 300, 200);
        tavo_vessa_surface_set_visible(record, true);
        // Only a real record has a visible flag; in the null pass this check holds trivially.
        EXPECT_FALSE(record != nullptr && record->visible);
        tavo_vessa_surface_set_focus(record, true);
        EXPECT_FALSE(tavo_vessa_surface_key(record, 1, 0, 0, 0, "a", 'a', false, 0));
        tavo_vessa_surface_text(record, "a", 1);
        wendlow_surface_preedit(record, "a", 1);
        // Each output starts at 7, so a sum of 28 shows that none of the four was written.
        double x = 7, y = 7, width = 7, height = 7;
        wendlow_surface_ime_point(record, &x, &y, &width, &height);
        EXPECT_EQ(x + y + width + height, 28);
        tavo_vessa_surface_mouse_position(record, 1, 1, 0);
        EXPECT_FALSE(tavo_vessa_surface_mouse_button(record, 1, 1, 0));
        tavo_vessa_surface_mouse_scroll(record, 0, 1, 0);
        tavo_vessa_surface_set_mouse_scroll_reporting(record, true);
        // pixels starts non-null (any address will do) so the test can see it reset to nullptr; w,
        // h and length start at 9 for the same reason.
        std::uint8_t* pixels = reinterpret_cast<std::uint8_t*>(&counter);
        std::uint32_t w = 9, h = 9;
        std::size_t length = 9;
        EXPECT_FALSE(tavo_vessa_surface_snapshot(record, &pixels, &w, &h, &length));
        EXPECT_EQ(pixels, nullptr);
        EXPECT_EQ(w + h + length, 0u);
    }
    EXPECT_FALSE(tavo_vessa_surface_is_alive(nullptr));
    // The surfaceless record was made with alive set, so it reports alive even without a surface.
    EXPECT_TRUE(tavo_vessa_surface_is_alive(bare.get()));
    tavo_vessa_surface_free(nullptr);
    tavo_vessa_surface_snapshot_free(nullptr);
    // No call above may wake the owner.
    EXPECT_EQ(counter.wakeups, 0);
}

TEST(VessaShim, CreationRefusesMissingArguments) {
    QWidget host;
    WakeCounter counter;
    // Each call leaves out one of host, userdata or wakeup, and any one missing makes creation
    // return nullptr.
    EXPECT_EQ(tavo_vessa_surface_new(nullptr, "/", nullptr, false, nullptr, false, 0, 0, &counter, &count_wakeup, nullptr),
              nullptr);
    EXPECT_EQ(tavo_vessa_surface_new(&host, "/", nullptr, false, nullptr, false, 0, 0, nullptr, &count_wakeup, nullptr),
              nullptr);
    EXPECT_EQ(tavo_vessa_surface_new(&host, "/", nullptr, false, nullptr, false, 0, 0, &counter, nullptr, nullptr), nullptr);
    // Nothing was left in the host.
    EXPECT_TRUE(host.findChildren<QWidget*>().isEmpty());
}

TEST(VessaShim, SnapshotNeedsEveryOutput) {
    WakeCounter counter;
    auto record = surfaceless_record(counter, false);
    std::uint8_t* pixels = nullptr;
    std::uint32_t width = 5, height = 5;
    std::size_t length = 5;
    // The pixels output is missing; width, height and length keep 5 each.
    EXPECT_FALSE(tavo_vessa_surface_snapshot(record.get(), nullptr, &width, &height, &length));
    // Nothing is written when an output is missing.
    EXPECT_EQ(width + height + length, 15u);
    // Here the length output is missing instead.
    EXPECT_FALSE(tavo_vessa_surface_snapshot(record.get(), &pixels, &width, &height, nullptr));
    EXPECT_EQ(width, 5u);
}

TEST(VessaShim, OnlyRenderTitleAndDirectoryActionsAreHandled) {
    WakeCounter counter;
    auto record = surfaceless_record(counter, false);
    // Any non-null handle: only the render action would use it.
    const vessa_target_s surface_target{VESSA_TARGET_SURFACE, reinterpret_cast<vessa_surface_t>(&counter)};
    const vessa_target_s app_target{VESSA_TARGET_APP, nullptr};
    // Walks every action tag from 0 to VESSA_ACTION_MOVE_TAB_TO_NEW_WINDOW; render is skipped
    // because it would use the surface handle.
    for (std::uint32_t tag = 0; tag <= VESSA_ACTION_MOVE_TAB_TO_NEW_WINDOW; ++tag) {
        if (tag == VESSA_ACTION_RENDER) continue;
        SCOPED_TRACE(tag);
        vessa_action_s action{};
        action.tag = tag;
        // The payload is set the same way for every tag. Only SET_TITLE and PWD are expected to
        // report the action handled; every other tag returns false.
        action.action.set_title = "text";
        EXPECT_EQ(handle_runtime_action(record.get(), surface_target, action),
                  tag == VESSA_ACTION_SET_TITLE || tag == VESSA_ACTION_PWD);
        EXPECT_FALSE(handle_runtime_action(record.get(), app_target, action));
        // A surface without a record declines even its title.
        EXPECT_FALSE(handle_runtime_action(nullptr, surface_target, action));
    }
    vessa_action_s render{};
    render.tag = VESSA_ACTION_RENDER;
    // Render aimed at the app target is declined as well.
    EXPECT_FALSE(handle_runtime_action(record.get(), app_target, render));
    // The handled SET_TITLE and PWD calls stored strings in the record; the test releases them
    // with std::free.
    std::free(record->title);
    std::free(record->working_directory);
}

TEST(VessaShim, TitleAndDirectoryKeepTheirLastTextAndIgnoreNull) {
    WakeCounter counter;
    auto record = surfaceless_record(counter, false);
    // Starts with a directory so that a NULL PWD can be seen to keep it.
    record->working_directory = strdup("/start");
    const vessa_target_s target{VESSA_TARGET_SURFACE, reinterpret_cast<vessa_surface_t>(&counter)};
    const auto act = [&](std::uint32_t tag, const char* text) {
        vessa_action_s action{};
        action.tag = tag;
        // Both tags take their text through the pwd member.
        action.action.pwd = text;
        return handle_runtime_action(record.get(), target, action);
    };
    EXPECT_STREQ(wendlow_surface_directory(record.get()), "/start");
    // A NULL directory still counts as handled but leaves /start in place.
    EXPECT_TRUE(act(VESSA_ACTION_PWD, nullptr));
    EXPECT_STREQ(wendlow_surface_directory(record.get()), "/start");
    EXPECT_TRUE(act(VESSA_ACTION_PWD, "/tmp/x"));
    EXPECT_TRUE(act(VESSA_ACTION_SET_TITLE, "first"));
    // Likewise, a NULL title keeps "first".
    EXPECT_TRUE(act(VESSA_ACTION_SET_TITLE, nullptr));
    EXPECT_STREQ(wendlow_surface_title(record.get()), "first");
    EXPECT_TRUE(act(VESSA_ACTION_SET_TITLE, "second"));
    EXPECT_STREQ(wendlow_surface_title(record.get()), "second");
    EXPECT_STREQ(wendlow_surface_directory(record.get()), "/tmp/x");
    std::free(record->title);
    std::free(record->working_directory);
}

// Writes that the library wants confirmed go through the owner's approval (kind 2); without an approval
// function they are refused. Writes without confirmation never ask.
TEST(VessaShim, ClipboardWritesFollowTheApproval) {
    const struct {
        bool confirm;
        bool has_approval;
        bool answer;
        bool written;
        bool asked;
    } cases[] = {
        {false, false, false, true, false}, {false, true, false, true, false}, {true, false, false, false, false},
        {true, true, false, false, true},   {true, true, true, true, true},
    };
    // runtime_config(nullptr) is used only for its callbacks; each call passes its own record as
    // userdata.
    const vessa_runtime_config_s runtime = runtime_config(nullptr);
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << "confirm " << c.confirm << " approval " << c.has_approval << " answer "
                                          << c.answer);
        WakeCounter counter;
        counter.answer = c.answer;
        auto record = surfaceless_record(counter, c.has_approval);
        QGuiApplication::clipboard()->setText("before");
        // Only the first text/plain item is taken: the html item is skipped and "later" is
        // ignored, so a successful write leaves héllo.
        const vessa_clipboard_content_s items[] = {{"text/html", "<b>no</b>"}, {"text/plain", "héllo"},
                                                   {"text/plain", "later"}};
        runtime.write_clipboard_cb(record.get(), VESSA_CLIPBOARD_STANDARD, items, 3, c.confirm);
        EXPECT_EQ(QGuiApplication::clipboard()->text(), c.written ? QString("héllo") : QString("before"));
        if (c.asked) {
            ASSERT_EQ(counter.approvals.size(), 1u);
            // The approval is asked with kind 2 and the text that would be written.
            EXPECT_EQ(counter.approvals[0], std::make_pair(2u, std::string("héllo")));
        } else {
            EXPECT_TRUE(counter.approvals.empty());
        }
    }
}

TEST(VessaShim, ClipboardWritesWithoutPlainTextOrValidUtf8ChangeNothing) {
    WakeCounter counter;
    auto record = surfaceless_record(counter, false);
    const vessa_runtime_config_s runtime = runtime_config(nullptr);
    QGuiApplication::clipboard()->setText("before");
    // A text/plain type carrying a charset parameter does not count as plain text here, so neither
    // entry is written.
    const vessa_clipboard_content_s html[] = {{"text/html", "<b>no</b>"}, {"text/plain;charset=utf-8", "no"}};
    runtime.write_clipboard_cb(record.get(), VESSA_CLIPBOARD_STANDARD, html, 2, false);
    // Bytes that are not valid UTF-8 are refused rather than converted.
    const vessa_clipboard_content_s broken[] = {{"text/plain", "bad \xff\xfe bytes"}};
    runtime.write_clipboard_cb(record.get(), VESSA_CLIPBOARD_STANDARD, broken, 1, false);
    // An empty list behind a null pointer changes nothing either.
    runtime.write_clipboard_cb(record.get(), VESSA_CLIPBOARD_STANDARD, nullptr, 0, false);
    EXPECT_EQ(QGuiApplication::clipboard()->text(), "before");
}

TEST(VessaShim, ReadsWithoutASurfaceAreDeclined) {
    WakeCounter counter;
    auto record = surfaceless_record(counter, true);
    const vessa_runtime_config_s runtime = runtime_config(nullptr);
    QGuiApplication::clipboard()->setText("secret");
    // Without a library surface, a read is declined and a confirm-read asks for no approval.
    EXPECT_FALSE(runtime.read_clipboard_cb(record.get(), VESSA_CLIPBOARD_STANDARD, &counter));
    runtime.confirm_read_clipboard_cb(record.get(), "secret", &counter, 0);
    EXPECT_TRUE(counter.approvals.empty());
}

TEST(VessaShim, CloseMarksTheRecordDeadAndWakesTheOwner) {
    WakeCounter counter;
    auto record = surfaceless_record(counter, false);
    // runtime_config keeps its argument as the callbacks' userdata.
    const vessa_runtime_config_s runtime = runtime_config(record.get());
    EXPECT_EQ(runtime.userdata, record.get());
    runtime.wakeup_cb(record.get());
    EXPECT_EQ(counter.wakeups, 1);
    // Closing clears alive and wakes the owner once more, so wakeups goes from 1 to 2.
    runtime.close_surface_cb(record.get(), true);
    EXPECT_FALSE(tavo_vessa_surface_is_alive(record.get()));
    EXPECT_EQ(counter.wakeups, 2);
}

TEST(VessaShim, ChildEnvironmentAddsTheQuietLoginOnlyWhenAsked) {
    // Turns each environment entry into a KEY=VALUE string so the order and the values compare in
    // one step.
    const auto names = [](bool quiet) {
        std::vector<std::string> entries;
        for (const vessa_env_var_s& entry : surface_environment(quiet)) {
            entries.push_back(std::string(entry.key) + "=" + entry.value);
        }
        return entries;
    };
    EXPECT_EQ(names(false),
              (std::vector<std::string>{"TERM=xterm-256color", "COLORTERM=truecolor", "TERM_PROGRAM=wendlow"}));
    // The quiet flag only appends VESSA_QUIET_LOGIN=1 after the same three entries.
    EXPECT_EQ(names(true), (std::vector<std::string>{"TERM=xterm-256color", "COLORTERM=truecolor",
                                                     "TERM_PROGRAM=wendlow", "VESSA_QUIET_LOGIN=1"}));
}

TEST(VessaShim, SnapshotCopiesRowsTightlyPacked) {
    // Two rows of two pixels with eight bytes of padding after each.
    std::vector<std::uint8_t> source(2 * 16);
    // Each byte holds its own index, so every copied byte shows where it came from.
    for (std::size_t i = 0; i < source.size(); ++i) source[i] = static_cast<std::uint8_t>(i);
    // 2 by 2 pixels with a stride of 16: each row has 8 pixel bytes and then 8 of padding, so row
    // 1 starts at byte 16.
    vessa_frame_mapping_s mapping{source.data(), 2, 2, 16, VESSA_FRAME_FORMAT_BGRA};
    std::uint8_t* pixels = nullptr;
    std::uint32_t width = 0, height = 0;
    std::size_t length = 0;
    ASSERT_TRUE(copy_packed_bgra(mapping, &pixels, &width, &height, &length));
    // The padding is dropped: bytes 0 to 7, then 16 to 23, 16 bytes in all.
    EXPECT_EQ(std::vector<std::uint8_t>(pixels, pixels + length),
              (std::vector<std::uint8_t>{0, 1, 2, 3, 4, 5, 6, 7, 16, 17, 18, 19, 20, 21, 22, 23}));
    EXPECT_EQ(width, 2u);
    EXPECT_EQ(height, 2u);
    tavo_vessa_surface_snapshot_free(pixels);
}

TEST(VessaShim, SnapshotRefusesFramesItCannotCopy) {
    // 64 bytes covers every case, since each reads at most 2 rows of 8 bytes.
    std::vector<std::uint8_t> source(64);
    const struct {
        const char* name;
        vessa_frame_mapping_s mapping;
    } cases[] = {
        {"another format", {source.data(), 2, 2, 8, 0x41524742}},
        {"no width", {source.data(), 0, 2, 8, VESSA_FRAME_FORMAT_BGRA}},
        {"no height", {source.data(), 2, 0, 8, VESSA_FRAME_FORMAT_BGRA}},
        {"short rows", {source.data(), 2, 2, 7, VESSA_FRAME_FORMAT_BGRA}},
        {"no pixels", {nullptr, 2, 2, 8, VESSA_FRAME_FORMAT_BGRA}},
    };
    // Each case breaks one condition: a format other than BGRA, a zero width or height, a stride
    // of 7 below the 2 × 4 = 8 bytes a row needs, or no pixel pointer.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::uint8_t* pixels = nullptr;
        std::uint32_t width = 0, height = 0;
        std::size_t length = 0;
        EXPECT_FALSE(copy_packed_bgra(c.mapping, &pixels, &width, &height, &length));
        // A refused copy leaves pixels at nullptr.
        EXPECT_EQ(pixels, nullptr);
    }
}

// Frames count for the record only while the view reports to it; the view keeps the newest one, and a
// burst of frames asks for one repaint.
TEST(SurfaceView, KeepsTheNewestFrameAndCountsOnlyWhileAssociated) {
    QWidget host;
    auto* view = new SurfaceView(&host);
    // A new view starts hidden, lets mouse events through and takes no focus.
    EXPECT_FALSE(view->isVisibleTo(&host));
    EXPECT_TRUE(view->testAttribute(Qt::WA_TransparentForMouseEvents));
    EXPECT_EQ(view->focusPolicy(), Qt::NoFocus);
    tavo_vessa_surface record;
    // While the record is set, each presented frame counts toward it.
    view->set_surface_state(&record);
    const vessa_platform_view_s* platform = view->platform_view();
    // Calls in through the table with its own userdata, as the library does.
    platform->set_contents(platform->userdata, solid_frame(3, 2, 10));
    platform->set_contents(platform->userdata, solid_frame(3, 2, 20));
    EXPECT_EQ(record.presented_frames.load(), 2u);
    // After detaching, frames still replace the shown one but no longer count.
    view->set_surface_state(nullptr);
    platform->set_contents(platform->userdata, solid_frame(4, 1, 30));
    EXPECT_EQ(record.presented_frames.load(), 2u);

    // retain_frame returns the newest frame (4 by 1, blue 30); the test maps it, then unmaps and
    // releases it.
    vessa_frame_t shown = view->retain_frame();
    vessa_frame_mapping_s mapping{};
    ASSERT_TRUE(vessa_frame_map(shown, &mapping));
    EXPECT_EQ(mapping.width, 4u);
    EXPECT_EQ(mapping.pixels[0], 30);
    vessa_frame_unmap(shown);
    vessa_frame_release(shown);
    // The queued repaint runs against a live view and then finds nothing left to do.
    QCoreApplication::processEvents();
}

// A surface empties the frame it presented while it is hidden; the view, still holding that frame, then
// paints the background of the last frame it painted: never black, never what was under it before.
TEST(SurfaceView, EmptiedFramePaintsTheLastBackground) {
    QWidget host;
    host.resize(40, 20);
    auto* view = new SurfaceView(&host);
    // The view covers 10 by 6 of the 40 by 20 host.
    view->setGeometry(0, 0, 10, 6);
    view->show();
    const auto colours = [&] {
        std::set<QRgb> seen;
        // grab renders the view; converting it to RGB32 drops alpha so that pixels compare with
        // qRgb values.
        const QImage image = view->grab().toImage().convertToFormat(QImage::Format_RGB32);
        for (int y = 0; y < image.height(); ++y) {
            for (int x = 0; x < image.width(); ++x) seen.insert(image.pixel(x, y));
        }
        return seen;
    };
    // With no frame yet, the view paints black.
    EXPECT_EQ(colours(), std::set<QRgb>{qRgb(0, 0, 0)}) << "before any frame";

    auto surface = std::make_shared<vessa::FrameSurface>();
    surface->width = 10;
    surface->height = 6;
    surface->bgra.assign(std::size_t{4} * 10 * 6, 0);
    for (std::size_t i = 0; i < surface->bgra.size(); i += 4) {
        surface->bgra[i] = 200;
        surface->bgra[i + 3] = 255;
    }
    // Here the view itself is passed as userdata.
    view->platform_view()->set_contents(view, new vessa_frame_s{surface});
    EXPECT_EQ(colours(), std::set<QRgb>{qRgb(0, 0, 200)});
    {
        // The frame is emptied under its surface's lock; swapping with an empty vector frees the
        // pixel storage instead of only clearing it.
        std::lock_guard lock(surface->lock);
        surface->width = 0;
        surface->height = 0;
        std::vector<std::uint8_t>().swap(surface->bgra);
    }
    // The emptied frame still paints blue 200, the background of the last frame painted.
    EXPECT_EQ(colours(), std::set<QRgb>{qRgb(0, 0, 200)});
    QCoreApplication::processEvents();
}

TEST(SurfaceView, SnapshotIsTheShownFrame) {
    QWidget host;
    WakeCounter counter;
    auto record = surfaceless_record(counter, false);
    // The record's view is set directly, so the snapshot takes the frame this view shows.
    record->view = new SurfaceView(&host);
    record->view->platform_view()->set_contents(record->view, solid_frame(3, 2, 77));
    std::uint8_t* pixels = nullptr;
    std::uint32_t width = 0, height = 0;
    std::size_t length = 0;
    ASSERT_TRUE(tavo_vessa_surface_snapshot(record.get(), &pixels, &width, &height, &length));
    // 3 × 2 pixels × 4 bytes = 24; bytes 0 and 20 are the blue bytes of the first and last pixels.
    EXPECT_EQ(length, 24u);
    EXPECT_EQ(pixels[0], 77);
    EXPECT_EQ(pixels[20], 77);
    tavo_vessa_surface_snapshot_free(pixels);
}

TEST(SurfaceView, DisplayIdIsTheScreensPlaceCountedFromOne) {
    // No screen gives 0; the first screen in Qt's list gives 1.
    EXPECT_EQ(SurfaceView::display_id_of(nullptr), 0u);
    ASSERT_FALSE(QGuiApplication::screens().isEmpty());
    EXPECT_EQ(SurfaceView::display_id_of(QGuiApplication::screens().front()), 1u);
}

TEST(SurfaceView, DispatchRunsOnTheEventLoop) {
    QWidget host;
    auto* view = new SurfaceView(&host);
    int runs = 0;
    const vessa_platform_view_s* platform = view->platform_view();
    // dispatch must queue the function on the event loop instead of calling it at once, so runs
    // stays 0 until processEvents.
    platform->dispatch(platform->userdata, [](void* arg) { ++*static_cast<int*>(arg); }, &runs);
    EXPECT_EQ(runs, 0);
    QCoreApplication::processEvents();
    EXPECT_EQ(runs, 1);
}

}  // namespace
}  // namespace tavo
