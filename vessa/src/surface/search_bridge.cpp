/*
 * Turns events from the search thread into messages for this surface's renderer and notices for
 * its host. `Surface::searchCallback` receives each event with the surface as userdata, and
 * `handleSearchEvent` dispatches on the event's variant. A total goes only to the host. A
 * selection or a viewport update is deep-copied into renderer-owned highlights, posted to the
 * renderer, and followed by a wake-up. Quit clears both the renderer and the host's counters.
 * Errors cannot travel back to the search thread, so they are logged.
 */
#include "surface/search_bridge.h"

#include <new>
#include <optional>
#include <variant>

#include "os/log.h"
#include "search/search_thread.h"
#include "surface/surface.h"

namespace vessa {

namespace {

constexpr LogScope kSearchBridgeLog{"surface"};

void pushSurfaceNotice(Surface& surface, SurfaceMessage message) {
    // With no mailbox the notice is dropped; otherwise the push waits without limit for room, and
    // its result is ignored.
    if (surface.mailbox != nullptr) (void)surface.mailbox->push(std::move(message), PushTimeout::forever());
}

// Without a renderer the message is dropped.
void postToRenderer(Surface& surface, RendererMessage message) {
    if (surface.renderer != nullptr) surface.renderer->post(std::move(message));
}

// A surface without a renderer counts as woken, so the event still completes without error.
std::expected<void, Error> wakeRendererFromSearch(Surface& surface) {
    if (surface.renderer == nullptr) return {};
    return surface.renderer->wake();
}

std::expected<void, Error> handleSearchEvent(Surface& surface, const SearchEvent& event) {
    using Event = SearchEvent;
    // Complete carries nothing to forward: neither the renderer nor the host hears of it, and
    // nothing is woken.
    if (std::holds_alternative<Event::Complete>(event.value)) return {};

    // The renderer does not draw the total, so only the host hears it and the renderer is not
    // woken.
    if (const auto* total = std::get_if<Event::Total>(&event.value)) {
        pushSurfaceNotice(surface, surface_message::SearchTotal{total->count});
        return {};
    }

    if (const auto* selected = std::get_if<Event::Selected>(&event.value)) {
        // A selection without a match, or without a highlight, clears the renderer's selected
        // match and sends the host an empty SearchSelected.
        if (!selected->match || selected->match->highlight == nullptr) {
            postToRenderer(surface, RendererMessage{renderer_message::SearchSelectedMatch{}});
            pushSurfaceNotice(surface, surface_message::SearchSelected{});
            return wakeRendererFromSearch(surface);
        }
        // The copy comes before anything is posted, so a failed allocation leaves both the
        // renderer and the host untouched.
        auto copy = copySearchHighlights({selected->match->highlight, 1});
        if (!copy) return std::unexpected(copy.error());
        postToRenderer(surface, RendererMessage{renderer_message::SearchSelectedMatch{std::move(copy->front())}});
        pushSurfaceNotice(surface, surface_message::SearchSelected{selected->match->index});
        return wakeRendererFromSearch(surface);
    }

    if (const auto* viewport = std::get_if<Event::Viewport>(&event.value)) {
        // An empty span yields an empty vector, which is still posted so that the renderer drops
        // the matches it was drawing.
        auto copy = copySearchHighlights(viewport->matches);
        if (!copy) return std::unexpected(copy.error());
        postToRenderer(surface, RendererMessage{renderer_message::SearchViewportMatches{std::move(*copy)}});
        return wakeRendererFromSearch(surface);
    }

    // Quit: the renderer shows no highlights and the host's counters go back to absent.
    postToRenderer(surface, RendererMessage{renderer_message::SearchSelectedMatch{}});
    postToRenderer(surface, RendererMessage{renderer_message::SearchViewportMatches{}});
    // The wake-up comes before the host notices, so a failed wake-up leaves the host's counters as
    // they were while the renderer is already cleared.
    if (auto woken = wakeRendererFromSearch(surface); !woken) return woken;
    pushSurfaceNotice(surface, surface_message::SearchTotal{});
    pushSurfaceNotice(surface, surface_message::SearchSelected{});
    return {};
}

}  // namespace

// Each element is copied into the new vector, chunk list included, so the renderer's highlights do
// not share storage with the search thread's. Only bad_alloc is turned into OutOfMemory.
std::expected<std::vector<MatchHighlight>, Error> copySearchHighlights(std::span<const MatchHighlight> highlights) {
    try {
        return std::vector<MatchHighlight>(highlights.begin(), highlights.end());
    } catch (const std::bad_alloc&) {
        return std::unexpected(Error::OutOfMemory);
    }
}

void Surface::searchCallback(const SearchEvent& event, void* userdata) {
    // The userdata must be the Surface this callback was registered for.
    auto& surface = *static_cast<Surface*>(userdata);
    if (auto handled = handleSearchEvent(surface, event); !handled) {
        kSearchBridgeLog.warning("error in search callback err={}", handled.error());
    }
}

}  // namespace vessa
