#include "search/search_thread.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>

#include "screen/screen_test_support.h"
#include "search/search_test_support.h"

namespace vessa {
namespace {

using namespace std::chrono_literals;

// What the surface would keep of each event.
struct Seen {
    enum Kind { Quit, Complete, Total, Selected, Viewport } kind;
    std::uint64_t value = 0;  // total; selected index; viewport match count
    bool present = false;     // selected: a match was given
};

class Recorder {
public:
    static void callback(const SearchEvent& event, void* userdata) {
        auto& self = *static_cast<Recorder*>(userdata);
        Seen seen{Seen::Quit};
        if (std::holds_alternative<SearchEvent::Complete>(event.value)) seen = {Seen::Complete};
        if (auto* total = std::get_if<SearchEvent::Total>(&event.value)) seen = {Seen::Total, total->count};
        if (auto* viewport = std::get_if<SearchEvent::Viewport>(&event.value)) {
            seen = {Seen::Viewport, viewport->matches.size()};
        }
        if (auto* selected = std::get_if<SearchEvent::Selected>(&event.value)) {
            seen = {Seen::Selected, selected->match ? selected->match->index : 0, selected->match.has_value()};
        }
        std::lock_guard lock(self.mutex_);
        self.events_.push_back(seen);
        self.changed_.notify_all();
    }

    // Waits (with a generous hang guard) until an event of the kind arrives; returns every event
    // up to and including it, and forgets them.
    std::vector<Seen> until(Seen::Kind kind) {
        std::unique_lock lock(mutex_);
        std::vector<Seen> taken;
        const bool arrived = changed_.wait_for(lock, 20s, [&] {
            for (std::size_t i = 0; i < events_.size(); ++i) {
                if (events_[i].kind != kind) continue;
                taken.assign(events_.begin(), events_.begin() + static_cast<std::ptrdiff_t>(i) + 1);
                events_.erase(events_.begin(), events_.begin() + static_cast<std::ptrdiff_t>(i) + 1);
                return true;
            }
            return false;
        });
        EXPECT_TRUE(arrived) << "no event of kind " << kind;
        return taken;
    }

    std::vector<Seen> all() {
        std::lock_guard lock(mutex_);
        return events_;
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<Seen> events_;
};

std::vector<Seen::Kind> kinds(const std::vector<Seen>& events) {
    std::vector<Seen::Kind> result;
    for (const Seen& seen : events) result.push_back(seen.kind);
    return result;
}

struct ThreadFixture {
    std::unique_ptr<TerminalState> owner;
    TerminalState& terminal;
    Screen* screen;
    std::mutex lock;
    Recorder recorder;
    std::unique_ptr<SearchThread> thread;

    ThreadFixture(std::uint16_t cols, std::uint16_t rows)
        : owner(makeSearchTerminal(cols, rows)), terminal(*owner), screen(&terminal.screen()) {}
    void start() {
        thread = SearchThread::init(lock, terminal, &Recorder::callback, &recorder).value();
        thread->start();
    }
    void needle(std::string_view text) { thread->send({SearchMessage::ChangeNeedle{SearchNeedle::copyOf(text)}}); }
    ~ThreadFixture() {
        if (thread) thread->stop();
    }
};

TEST(SearchThread, ReportsTotalViewportAndCompletionInOrder) {
    ThreadFixture f(20, 4);
    for (const char* line : {"foo", "bar FOO", "x", "fOo"}) writeLine(*f.screen, line);
    f.start();
    f.needle("foo");
    auto events = f.recorder.until(Seen::Complete);
    ASSERT_EQ(kinds(events), (std::vector<Seen::Kind>{Seen::Total, Seen::Viewport, Seen::Complete}));
    EXPECT_EQ(events[0].value, 3u);
    EXPECT_EQ(events[1].value, 3u);

    // The same needle, in any letter case, changes nothing: the next events are the selection's.
    f.needle("FOO");
    f.thread->send({SearchMessage::Select{false}});
    events = f.recorder.until(Seen::Selected);
    ASSERT_EQ(kinds(events), std::vector<Seen::Kind>{Seen::Selected});
    EXPECT_TRUE(events[0].present);
    EXPECT_EQ(events[0].value, 0u);

    // New output is picked up by the refresh timer, and only a changed count is sent again.
    {
        std::lock_guard lock(f.lock);
        writeLine(*f.screen, "foofoo");
        f.terminal.flags.set(TerminalFlags::kSearchViewportDirty, true);
    }
    events = f.recorder.until(Seen::Total);
    EXPECT_EQ(events.back().value, 5u);
    // The new text is in view as well.
    events = f.recorder.until(Seen::Viewport);
    EXPECT_EQ(kinds(events), std::vector<Seen::Kind>{Seen::Viewport});
    EXPECT_EQ(events.back().value, 5u);
    // The selected match keeps its place on the screen, so its index grows by the two new ones.
    events = f.recorder.until(Seen::Selected);
    EXPECT_EQ(kinds(events), std::vector<Seen::Kind>{Seen::Selected});
    EXPECT_EQ(events.back().value, 2u);

    // An empty needle clears everything and the thread goes idle.
    f.needle("");
    const std::vector<Seen> cleared = f.recorder.until(Seen::Viewport);
    ASSERT_EQ(kinds(cleared), (std::vector<Seen::Kind>{Seen::Total, Seen::Selected, Seen::Viewport}));
    EXPECT_EQ(cleared[0].value, 0u);
    EXPECT_FALSE(cleared[1].present);
    EXPECT_EQ(cleared[2].value, 0u);

    f.thread->stop();
    events = f.recorder.until(Seen::Quit);
    EXPECT_EQ(kinds(events), std::vector<Seen::Kind>{Seen::Quit});
    EXPECT_TRUE(f.recorder.all().empty());
}

TEST(SearchThread, StoppingWhileBusySendsQuitOnceAndDropsTheQueue) {
    ThreadFixture f(40, 5);
    for (int i = 0; i < 400; ++i) writeLine(*f.screen, i % 7 ? "some text" : "a long needle");
    f.start();
    const std::string longNeedle(300, 'n');
    for (int i = 0; i < 40; ++i) {
        // Owned needles left in the mailbox must be freed with it.
        f.needle(i % 2 ? "needle" : std::string_view(longNeedle));
    }
    f.thread->stop();
    const auto events = f.recorder.all();
    std::size_t quits = 0;
    for (const Seen& seen : events) quits += seen.kind == Seen::Quit;
    EXPECT_EQ(quits, 1u);
    EXPECT_EQ(events.back().kind, Seen::Quit);
    f.thread.reset();
    EXPECT_LE(f.screen->pages().trackedPins().size(), 2u);  // the search's pins are gone
}

TEST(SearchThread, SelectingScrollsToMatchesOutsideTheViewport) {
    ThreadFixture f(20, 4);
    writeLine(*f.screen, "target up here");
    for (int i = 0; i < 30; ++i) writeLine(*f.screen, "filler");
    writeLine(*f.screen, "target");
    f.start();
    f.needle("target");
    f.recorder.until(Seen::Complete);
    PageList& list = f.screen->pages();

    // Index 0 is the bottom match, inside the viewport: no scrolling.
    f.thread->send({SearchMessage::Select{false}});
    f.recorder.until(Seen::Selected);
    {
        std::lock_guard lock(f.lock);
        EXPECT_EQ(list.viewport(), ViewportMode::Active);
    }
    f.thread->send({SearchMessage::Select{false}});
    auto events = f.recorder.until(Seen::Selected);
    EXPECT_EQ(events.back().value, 1u);
    std::lock_guard lock(f.lock);
    EXPECT_NE(list.viewport(), ViewportMode::Active);
    EXPECT_TRUE(f.screen->images.dirty);
    const Pin top = list.topLeft(PointTag::Viewport);
    EXPECT_EQ(rowText(*f.screen, PointTag::Viewport, 0), "target up here");
    EXPECT_EQ(top.x, 0);
}

TEST(SearchThread, NeedleForms) {
    const std::string longText(256, 'q');
    struct Case {
        std::string_view text;
        std::size_t kind;
    };
    const Case cases[] = {{"", 0}, {std::string_view(longText).substr(0, 255), 0}, {longText, 2}};
    for (const Case& c : cases) {
        SearchNeedle needle = SearchNeedle::copyOf(c.text);
        EXPECT_EQ(needle.value.index(), c.kind) << c.text.size();
        EXPECT_EQ(needle.view(), c.text);
    }
    EXPECT_EQ(SearchNeedle::borrow(longText).view().data(), longText.data());
}

}  // namespace
}  // namespace vessa
