/*
 * Checks how `Surface::searchCallback` routes search events, using a threadless surface whose
 * recording renderer and own mailbox capture everything that is sent. A table covers each event
 * kind and lists the expected renderer messages, wake-ups and notice kinds. Injected failures
 * cover a failed allocation and a failed wake-up. A final test runs a real search through binding
 * actions and polls the surface's mailbox and renderer until a deadline, then ends the search and
 * checks that the host's counters return to absent.
 */
#include "surface/search_bridge.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "os/log_capture.h"
#include "search/search_thread.h"
#include "support/allocation_counter.h"
#include "surface/surface_messages.h"
#include "surface/surface_test_support.h"

namespace vessa {
namespace {

using test_support::ThreadlessSurface;

// A surface whose notices stay in its own mailbox, as its app's mailbox would hold them.
struct SearchSurface {
    // Without a mailbox, pushSurfaceNotice would drop every notice; the empty callback lets pushes
    // simply queue.
    SearchSurface() { f.surface.mailbox = std::make_unique<SurfaceMailbox>([] {}); }
    // Drains every queued notice in push order, so each call returns only what arrived since the
    // previous one.
    std::vector<SurfaceMessage> notices() {
        std::vector<SurfaceMessage> out;
        while (auto message = f.surface.mailbox->pop()) out.push_back(std::move(*message));
        return out;
    }
    // The counts the host hears for `notices`: -1 when absent.
    std::vector<std::int64_t> hostCounts(std::vector<SurfaceMessage>& notices) {
        // Clearing first means only the actions caused by `notices` are counted.
        f.host.sent.clear();
        for (SurfaceMessage& notice : notices) EXPECT_TRUE(handleMessage(f.surface, notice));
        std::vector<std::int64_t> counts;
        for (const RecordingHost::Sent& sent : f.host.sent) {
            const auto count = sent.action.as<action::OptionalCount>();
            // A notice without a count, such as the SearchTotal that quit pushes, reads as -1.
            counts.push_back(count.present ? count.value : -1);
        }
        return counts;
    }
    ThreadlessSurface f;
};

TEST(SearchCallback, EachEventReachesTheRendererAndTheHostAsItShould) {
    MatchHighlight highlight;
    // A single chunk gives the copy a non-empty list whose storage can be compared with the
    // original's.
    highlight.chunks.push_back({nullptr, 7, 0, 1});
    highlight.firstX = 2;
    highlight.lastX = 4;
    // Two equal highlights let the viewport case check that every element is copied, not just the
    // first.
    const MatchHighlight highlights[] = {highlight, highlight};
    using K = RendererMessageKind;
    struct Case {
        std::string_view name;
        SearchEvent event;
        std::vector<K> renderer;
        int wakes;
        std::vector<std::uint8_t> notices;  // surface message kinds
    };
    // Notice kinds follow what handleSearchEvent pushes: the total case has one kind, the selected
    // cases another, and quit has both in that order; only complete and total leave the renderer
    // unwoken.
    const Case cases[] = {
        {"complete", {SearchEvent::Complete{}}, {}, 0, {}},
        {"total", {SearchEvent::Total{3}}, {}, 0, {20}},
        {"no selected match", {SearchEvent::Selected{}}, {K::SearchSelectedMatch}, 1, {21}},
        {"selected match", {SearchEvent::Selected{SearchEvent::Selected::Match{1, &highlight}}},
         {K::SearchSelectedMatch}, 1, {21}},
        {"viewport matches", {SearchEvent::Viewport{highlights}}, {K::SearchViewportMatches}, 1, {}},
        {"no viewport matches", {SearchEvent::Viewport{}}, {K::SearchViewportMatches}, 1, {}},
        {"quit", {SearchEvent::Quit{}}, {K::SearchSelectedMatch, K::SearchViewportMatches}, 1, {20, 21}},
    };
    for (const Case& c : cases) {
        // A fresh surface per case keeps the recorded messages and wake counts from piling up
        // across cases.
        SearchSurface s;
        Surface::searchCallback(c.event, &s.f.surface);
        EXPECT_EQ(s.f.renderer.postedKinds(), c.renderer) << c.name;
        EXPECT_EQ(s.f.renderer.wakes, c.wakes) << c.name;
        std::vector<std::uint8_t> kinds;
        for (const SurfaceMessage& notice : s.notices()) kinds.push_back(surfaceMessageKind(notice));
        EXPECT_EQ(kinds, c.notices) << c.name;
    }

    // The renderer's copies are its own.
    SearchSurface s;
    Surface::searchCallback({SearchEvent::Viewport{highlights}}, &s.f.surface);
    // A viewport event posts exactly one message, so index 0 is its SearchViewportMatches.
    const auto& copied = std::get<renderer_message::SearchViewportMatches>(s.f.renderer.posted[0].payload).matches;
    ASSERT_EQ(copied.size(), 2u);
    // Different storage shows the chunk list was copied rather than shared; equal contents show
    // that the values survived the copy.
    EXPECT_NE(copied[0].chunks.data(), highlight.chunks.data());
    EXPECT_EQ(copied[1].chunks, highlight.chunks);
    EXPECT_EQ(copied[1].lastX, 4);
}

TEST(SearchCallback, AFailedCopyOrWakeUpIsLoggedAndSendsNoMore) {
    MatchHighlight highlight;
    highlight.chunks.push_back({nullptr, 7, 0, 1});
    {
        SearchSurface s;
        LogCapture log;
        wendlow::test_support::start_counting_allocations();
        // The selected match's highlight copy allocates while counting is on, so the injected
        // failure makes it report OutOfMemory before anything is posted or pushed.
        wendlow::test_support::fail_allocation_at(1);
        Surface::searchCallback({SearchEvent::Selected{SearchEvent::Selected::Match{0, &highlight}}}, &s.f.surface);
        wendlow::test_support::stop_counting_allocations();
        EXPECT_TRUE(s.f.renderer.postedKinds().empty());
        EXPECT_TRUE(s.notices().empty());
        ASSERT_FALSE(log.entries().empty());
        EXPECT_EQ(log.entries().back().message, "error in search callback err=error.OutOfMemory");
    }
    {
        // Quit whose wake-up fails: the renderer is cleared, the host's counters stay.
        SearchSurface s;
        LogCapture log;
        // A failed wake-up makes quit return after its two renderer posts but before its host
        // notices.
        s.f.renderer.wakeError = Error::OutOfMemory;
        Surface::searchCallback({SearchEvent::Quit{}}, &s.f.surface);
        EXPECT_EQ(s.f.renderer.postedKinds().size(), 2u);
        EXPECT_TRUE(s.notices().empty());
        EXPECT_EQ(log.entries().back().message, "error in search callback err=error.OutOfMemory");
    }
}

TEST(SearchCallback, ASearchOverTheScreenCountsItsMatchesAndItsEndResetsTheHostsCounters) {
    SearchSurface s;
    // Two occurrences of the search term give the total of 2 that is waited for below.
    ASSERT_TRUE(s.f.surface.terminal->printString("foo bar foo"));
    ASSERT_TRUE(s.f.surface.performBindingAction(*BindingAction::parse("search:foo")).value());
    std::vector<SurfaceMessage> notices;
    // The search runs on its own thread; the deadline keeps a search that never reports from
    // hanging the test.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    const auto hasTotal = [&] {
        for (const SurfaceMessage& notice : notices) {
            if (const auto* total = std::get_if<surface_message::SearchTotal>(&notice); total && total->count == 2u) {
                return true;
            }
        }
        return false;
    };
    // The search thread reports the viewport's matches after the total: both are waited for.
    const auto hasViewportMatches = [&] {
        const auto kinds = s.f.renderer.postedKinds();
        return std::count(kinds.begin(), kinds.end(), RendererMessageKind::SearchViewportMatches) != 0;
    };
    while (!(hasTotal() && hasViewportMatches()) && std::chrono::steady_clock::now() < deadline) {
        // Because notices() drains the mailbox, notices seen in earlier rounds are kept in
        // `notices`.
        for (SurfaceMessage& notice : s.notices()) notices.push_back(std::move(notice));
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    ASSERT_TRUE(hasTotal());
    EXPECT_TRUE(hasViewportMatches());

    // Navigating selects a match; ending the search clears everything.
    ASSERT_TRUE(s.f.surface.performBindingAction(*BindingAction::parse("navigate_search:next")).value());
    EXPECT_TRUE(s.f.surface.performBindingAction(*BindingAction::parse("end_search")).value());
    EXPECT_FALSE(s.f.surface.search.active);
    // Navigation may leave notices of its own; only the last two come from ending the search.
    std::vector<SurfaceMessage> last = s.notices();
    ASSERT_GE(last.size(), 2u);
    std::vector<SurfaceMessage> tail;
    tail.push_back(std::move(last[last.size() - 2]));
    tail.push_back(std::move(last.back()));
    // Quit's SearchTotal and SearchSelected carry no count, so the host hears both counters as
    // absent.
    EXPECT_EQ(s.hostCounts(tail), (std::vector<std::int64_t>{-1, -1}));
    const auto after = s.f.renderer.postedKinds();
    EXPECT_EQ(std::vector<RendererMessageKind>(after.end() - 2, after.end()),
              (std::vector<RendererMessageKind>{RendererMessageKind::SearchSelectedMatch,
                                                RendererMessageKind::SearchViewportMatches}));
    // A second end finds no search, yet the host hears it.
    s.f.host.sent.clear();
    // With no active search the action reports false, yet the host still receives end_search.
    EXPECT_FALSE(s.f.surface.performBindingAction(*BindingAction::parse("end_search")).value());
    EXPECT_EQ(s.f.host.tags(), std::vector<RuntimeActionTag>{RuntimeActionTag::end_search});
}

}  // namespace
}  // namespace vessa
