#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <variant>
#include <vector>

#include "io/io_message.h"
#include "io/renderer_sink.h"
#include "os/blocking_queue.h"
#include "renderer/renderer_derived_config.h"
#include "search/sliding_window.h"

namespace vessa {

namespace font {
class SharedGrid;
class SharedGridSet;
struct SharedGridKey;
}  // namespace font

// What other threads tell a renderer thread. The kinds, in tag order (the index of each payload in
// RendererMessage::Payload).
enum class RendererMessageKind : std::uint8_t {
    Crash = 0,
    Focus = 1,
    Visible = 2,
    ResetCursorBlink = 3,
    FontGrid = 4,
    Resize = 5,
    ChangeConfig = 6,
    SearchViewportMatches = 7,
    SearchSelectedMatch = 8,
    Inspector = 9,
    DisplayId = 10,
};

namespace renderer_message {
// Stops the process on the renderer thread (a key binding's crash action).
struct Crash {};
struct Focus {
    bool focused = false;
};
struct Visible {
    bool visible = false;
};
struct ResetCursorBlink {};
// The surface's font grid after a size or scale change. The grids belong to the set; the renderer drops
// the surface's reference to the old one (under `oldKey`) once it no longer uses it.
struct FontGrid {
    font::SharedGrid* grid = nullptr;
    font::SharedGridSet* set = nullptr;
    const font::SharedGridKey* oldKey = nullptr;
};
struct Resize {
    SurfaceSize size;
};
// A new configuration: the renderer takes it over when it pops the message.
struct ChangeConfig {
    bool scrollbackCompression = true;
    std::unique_ptr<RendererDerivedConfig> config;
};
// The search thread's matches in the viewport; the renderer keeps them until the next ones.
struct SearchViewportMatches {
    std::vector<MatchHighlight> matches;
};
// The selected match; none clears the selection.
struct SearchSelectedMatch {
    std::optional<MatchHighlight> match;
};
struct Inspector {
    bool shown = false;
};
struct DisplayId {
    std::uint32_t id = 0;
};
}  // namespace renderer_message

// One message. Kinds 6, 7 and 8 own memory, which goes with the message: to the renderer when it pops it,
// and back to the heap when the message ends unsent.
struct RendererMessage {
    using Payload =
        std::variant<renderer_message::Crash, renderer_message::Focus, renderer_message::Visible,
                     renderer_message::ResetCursorBlink, renderer_message::FontGrid, renderer_message::Resize,
                     renderer_message::ChangeConfig, renderer_message::SearchViewportMatches,
                     renderer_message::SearchSelectedMatch, renderer_message::Inspector,
                     renderer_message::DisplayId>;
    Payload payload;

    RendererMessageKind kind() const { return static_cast<RendererMessageKind>(payload.index()); }

    // Releases a change of configuration that its sender prepared but did not send: the configuration is
    // freed at once (not when the message goes). Other kinds are left alone. Safe to call twice.
    void deinit();
};

static_assert(std::variant_size_v<RendererMessage::Payload> == 11);

// The renderer thread's mailbox. Senders push (waiting while it is full) and then notify the renderer
// thread's wake-up; the renderer thread pops without waiting.
using RendererMailbox = BlockingQueue<RendererMessage>;

// Connects the terminal's I/O to a renderer mailbox: the cursor-blink reset never waits (dropped when
// the mailbox is full), a new size waits for room.
class RendererMailboxSink final : public RendererSink {
  public:
    explicit RendererMailboxSink(RendererMailbox& mailbox) : mailbox_(mailbox) {}
    bool resetCursorBlink() override;
    void resize(const SurfaceSize& size) override;

  private:
    RendererMailbox& mailbox_;
};

}  // namespace vessa
