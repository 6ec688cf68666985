#pragma once

// Draws SVG colour glyphs through the helper program vessa-svg-glyph (font/svg_helper/), so that a hostile
// document can cost at most one helper process and a deadline, never the terminal. The client keeps a few
// helpers, each used by one request at a time, starts them on demand and kills one that crashes, hangs,
// answers nonsense or is abandoned.

#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <vector>

#include "font/grid/svg_glyph.h"

namespace vessa::font {

namespace svg_protocol {
struct Request;
}

// Lets a thread's owner abandon what the thread waits for: a renderer thread installs its own for its life,
// and stopping the thread cancels it, so a glyph in the helper never holds up a pane's teardown.
class RenderCancel {
  public:
    RenderCancel();
    ~RenderCancel();
    RenderCancel(const RenderCancel&) = delete;
    RenderCancel& operator=(const RenderCancel&) = delete;

    void cancel();
    // Before the thread starts again.
    void reset();
    bool cancelled() const { return cancelled_.load(std::memory_order_acquire); }
    // Readable once cancelled, for poll().
    int fd() const { return fd_; }

    // The token of the calling thread, or null.
    static RenderCancel* current();

  private:
    int fd_ = -1;
    std::atomic<bool> cancelled_{false};
};

// Installs a token as the calling thread's for the scope's life.
class RenderCancelScope {
  public:
    explicit RenderCancelScope(RenderCancel& cancel);
    ~RenderCancelScope();
    RenderCancelScope(const RenderCancelScope&) = delete;
    RenderCancelScope& operator=(const RenderCancelScope&) = delete;

  private:
    RenderCancel* previous_;
};

// A document for the helper: its bytes as the font stores them, and a key unique to its face and record.
struct SvgDocumentRef {
    std::uint64_t key = 0;
    std::span<const std::uint8_t> bytes;
};

struct SvgGlyphOutcome {
    enum class Kind {
        drawn,     // `pixels` holds the canvas
        measured,  // `ink` holds the glyph's box
        refused,   // the helper refused or could not draw the document: `error` says why
        failed,    // the helper crashed, hung past the deadline, answered nonsense or could not start
        canceled,  // the calling thread's token was cancelled: nothing is known about the glyph
    };
    Kind kind = Kind::failed;
    std::vector<std::uint8_t> pixels;
    SvgRect ink;
    std::string error;
};

class SvgGlyphClient {
  public:
    struct Options {
        // The helper program; a missing one makes every request fail with the reason.
        std::string helper_path;
        // Per request, from its first byte sent to its reply's last byte read.
        std::chrono::milliseconds deadline{2000};
        // Helpers at once: one hung glyph leaves the others to the rest of the panes.
        std::size_t max_helpers = 2;
    };

    explicit SvgGlyphClient(Options options);
    // Kills and reaps every helper.
    ~SvgGlyphClient();
    SvgGlyphClient(const SvgGlyphClient&) = delete;
    SvgGlyphClient& operator=(const SvgGlyphClient&) = delete;

    // vessa-svg-glyph beside the running program (/proc/self/exe).
    static std::string defaultHelperPath();

    // The glyph's element drawn onto a zeroed width × height canvas (at most kMaxCanvasSide a side) through the
    // transform. Waits at most the deadline, or until the calling thread's token is cancelled.
    SvgGlyphOutcome draw(const SvgDocumentRef& document, std::uint16_t glyph, double units_per_em,
                         const SvgCanvasTransform& transform, std::uint32_t width, std::uint32_t height);
    // The box the glyph's element paints.
    SvgGlyphOutcome measure(const SvgDocumentRef& document, std::uint16_t glyph, double units_per_em);

    // The helpers running now, for tests that look at them from outside.
    std::vector<pid_t> helperProcesses();
    // The largest resident memory a helper of this client reached, in KiB: the running ones, and those it
    // killed as they were when killed.
    long peakResidentKiB();

  private:
    struct Helper;
    class Spawner;

    SvgGlyphOutcome request(svg_protocol::Request request, std::span<const std::uint8_t> document);
    Helper* acquire(RenderCancel* cancel);
    void release(Helper* helper);

    Options options_;
    std::unique_ptr<Spawner> spawner_;
    std::mutex lock_;
    std::condition_variable idle_;
    std::vector<std::unique_ptr<Helper>> helpers_;
    std::atomic<long> peak_resident_kib_{0};
};

}  // namespace vessa::font
