#pragma once

// Draws SVG colour glyphs through the helper program vessa-svg-glyph (font/svg_helper/), so that a hostile
// document can cost at most one helper process and a deadline, never the terminal. The client keeps a few
// helpers, each used by one request at a time, starts them on demand and kills one that crashes, hangs,
// answers nonsense or is abandoned. It times each request, so that its callers can bound what a face costs,
// and keeps the account of faces given up that bounds what many faces cost together.

#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "font/grid/svg_glyph.h"
#include "os/clock.h"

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
    // How long the request held a helper, on the client's clock: what the glyph cost its face.
    std::chrono::nanoseconds helper_time{0};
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
        // Times the requests and the rest (tests give their own); the deadline runs on the kernel's time.
        MonotonicClock clock = monotonicNanoseconds;
    };

    // What the helpers may cost the panes, beyond each request's deadline. A face is given up (its SVG glyphs
    // drawn from their outlines from then on) after this many failed requests, each up to a deadline,
    static constexpr int kFailuresPerFace = 2;
    // or once its requests have held helpers this long: a face costs at most this and one deadline, about 7 s;
    static constexpr std::chrono::seconds kFaceBudget{5};
    // and once this many faces were given up within kRestWindow, every SVG glyph is drawn from its outline for
    // kRest: a directory of hostile fonts costs three faces, about 21 s at most, and then nothing for a minute.
    static constexpr int kFacesBeforeRest = 3;
    static constexpr std::chrono::seconds kRestWindow{60};
    static constexpr std::chrono::seconds kRest{60};

    explicit SvgGlyphClient(Options options);
    // Kills and reaps every helper.
    ~SvgGlyphClient();
    SvgGlyphClient(const SvgGlyphClient&) = delete;
    SvgGlyphClient& operator=(const SvgGlyphClient&) = delete;

    // vessa-svg-glyph beside the running program (/proc/self/exe).
    static std::string defaultHelperPath();
    // Larger documents are refused unread, and the refusal's words.
    static std::size_t maxDocumentBytes();
    static std::string documentTooLarge();

    // The glyph's element drawn onto a zeroed width × height canvas (at most kMaxCanvasSide a side) through the
    // transform. Waits at most the deadline, or until the calling thread's token is cancelled.
    SvgGlyphOutcome draw(const SvgDocumentRef& document, std::uint16_t glyph, double units_per_em,
                         const SvgCanvasTransform& transform, std::uint32_t width, std::uint32_t height);
    // The box the glyph's element paints.
    SvgGlyphOutcome measure(const SvgDocumentRef& document, std::uint16_t glyph, double units_per_em);

    // Counts a face given up; true when that begins a rest.
    bool faceGivenUp();
    // Whether SVG glyphs are drawn from their outlines now, without asking a helper.
    bool resting();

    // The helpers running now, for tests that look at them from outside.
    std::vector<pid_t> helperProcesses();
    // The largest resident memory a helper of this client reached, in KiB: the running ones, and those it
    // killed as they were when killed.
    long peakResidentKiB();

  private:
    struct Helper;
    class Spawner;

    SvgGlyphOutcome request(svg_protocol::Request request, std::span<const std::uint8_t> document);
    SvgGlyphOutcome exchange(Helper& helper, svg_protocol::Request request, std::span<const std::uint8_t> document,
                             RenderCancel* cancel);
    Helper* acquire(RenderCancel* cancel);
    void release(Helper* helper);
    std::chrono::nanoseconds now() const;

    Options options_;
    std::unique_ptr<Spawner> spawner_;
    std::mutex lock_;
    std::condition_variable idle_;
    std::vector<std::unique_ptr<Helper>> helpers_;
    std::atomic<long> peak_resident_kib_{0};
    std::mutex rest_lock_;
    std::vector<std::chrono::nanoseconds> faces_given_up_;  // when, within the last kRestWindow
    std::optional<std::chrono::nanoseconds> rest_until_;
};

}  // namespace vessa::font
