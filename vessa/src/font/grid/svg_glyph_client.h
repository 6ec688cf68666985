#pragma once

// Draws SVG colour glyphs through the helper program vessa-svg-glyph (font/svg_helper/), so that a hostile
// document can cost at most one helper process and a deadline, never the terminal. The client keeps a few
// helpers, each used by one request at a time, starts them on demand and kills one that crashes, hangs,
// answers nonsense or is abandoned. A helper that a busy machine kept from the processor until the deadline is
// left to finish its glyph on the client's own thread, and the answer waits for the glyph to be asked again.
// It keeps each font's account of what its requests cost, which gives up a font that fails or keeps the helper
// busy, and the account of fonts given up that bounds what many cost.

#include <sys/types.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <unordered_map>
#include <unordered_set>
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

// What one frame may spend waiting on the helpers. A renderer installs one for each frame; once it is spent,
// a glyph that would ask a helper is shown by its outline for now (a provisional drawing), and the renderer
// draws again soon, so that a later frame asks for it.
class HelperWaitBudget {
  public:
    explicit HelperWaitBudget(std::chrono::nanoseconds allowance) : left_(allowance) {}

    bool spent() const { return left_ <= std::chrono::nanoseconds{0}; }
    std::chrono::nanoseconds left() const { return std::max(left_, std::chrono::nanoseconds{0}); }
    void charge(std::chrono::nanoseconds waited) {
        left_ -= waited;
        waited_ += waited;
    }
    // How long the frame waited in all, for the record.
    std::chrono::nanoseconds waited() const { return waited_; }

    // A provisional drawing was shown; asking again makes sense after `retry` (0 for the next frame).
    void noteProvisional(std::chrono::nanoseconds retry);
    std::size_t provisional() const { return provisional_; }
    // When a frame should ask again for the provisional drawings it showed; none when it showed none.
    std::optional<std::chrono::nanoseconds> retryAfter() const { return retry_; }

    // The calling thread's budget, or null (nothing limits its waits).
    static HelperWaitBudget* current();

  private:
    std::chrono::nanoseconds left_;
    std::chrono::nanoseconds waited_{0};
    std::size_t provisional_ = 0;
    std::optional<std::chrono::nanoseconds> retry_;
};

// Installs a budget as the calling thread's for the scope's life.
class HelperWaitScope {
  public:
    explicit HelperWaitScope(HelperWaitBudget& budget);
    ~HelperWaitScope();
    HelperWaitScope(const HelperWaitScope&) = delete;
    HelperWaitScope& operator=(const HelperWaitScope&) = delete;

  private:
    HelperWaitBudget* previous_;
};

// A document for the helper: its bytes as the font stores them, a key unique to its face and record, and the
// key of its font's account, which the client charges itself for a request it finished after its caller left.
struct SvgDocumentRef {
    std::uint64_t key = 0;
    std::span<const std::uint8_t> bytes;
    std::uint64_t font = 0;
};

struct SvgGlyphOutcome {
    enum class Kind {
        drawn,     // `pixels` holds the canvas
        measured,  // `ink` holds the glyph's box
        refused,   // the helper refused or could not draw the document: `error` says why
        failed,    // the helper crashed, hung past the deadline, answered nonsense or could not start
        canceled,  // the calling thread's token was cancelled: nothing is known about the glyph
        // The helper still works on the glyph (a busy machine gave it too little of the processor to answer by
        // the deadline), or every helper does on another: asked again later, the glyph gets its answer.
        pending,
    };
    Kind kind = Kind::failed;
    std::vector<std::uint8_t> pixels;
    SvgRect ink;
    std::string error;
    // How long the request held a helper, on the client's clock: what the caller waited.
    std::chrono::nanoseconds helper_time{0};
    // What the request is charged to its font: the helper's processor time for it (which a busy machine does
    // not inflate) when that reached kSlowRequest, else nothing; a failed request's whole wait.
    std::chrono::nanoseconds charged_time{0};
    // The client charged the font itself (the request was finished after its caller stopped waiting): the
    // caller charges nothing and counts no failure for it.
    bool accounted = false;
};

// A process's processor time so far, in nanoseconds; none once it cannot be read.
using ProcessCpuClock = std::function<std::optional<std::int64_t>(pid_t)>;
std::optional<std::int64_t> processCpuNanoseconds(pid_t pid);

class SvgGlyphClient {
  public:
    struct Options {
        // The helper program; a missing one makes every request fail with the reason.
        std::string helper_path;
        // How long a caller waits for a request, from its first byte sent to its reply's last byte read. At the
        // deadline a helper that sleeps, or that has had half of it in processor time, is killed; one that waits
        // for a processor with less was starved by the machine and finishes the request meanwhile.
        std::chrono::milliseconds deadline{2000};
        // Helpers at once: one hung glyph leaves the others to the rest of the panes.
        std::size_t max_helpers = 2;
        // Times the requests, their deadlines and the rest (tests give their own).
        MonotonicClock clock = monotonicNanoseconds;
        // The helper's processor time, read around each request (tests give their own).
        ProcessCpuClock helper_cpu_clock = processCpuNanoseconds;
    };

    // What the helpers may cost the panes, beyond each request's deadline. A font is given up (its SVG glyphs
    // drawn from their outlines from then on, at every size) after this many failed requests, each up to a
    // deadline,
    static constexpr int kFailuresPerFace = 2;
    // or once its slow requests (each kept the helper's processor busy at least kSlowRequest) add up to this:
    // a font costs at most this and a request in each helper, about 7 s. An honest font's glyphs take the
    // helper milliseconds each and never count, however many it draws and however busy the machine is.
    static constexpr std::chrono::seconds kFaceBudget{5};
    static constexpr std::chrono::milliseconds kSlowRequest{250};
    // And once this many fonts were given up within kRestWindow, every SVG glyph is drawn from its outline for
    // kRest: a directory of hostile fonts costs three fonts, about 21 s at most, and then nothing for a minute.
    static constexpr int kFacesBeforeRest = 3;
    static constexpr std::chrono::seconds kRestWindow{60};
    static constexpr std::chrono::seconds kRest{60};

    explicit SvgGlyphClient(Options options);
    // Joins the thread that finishes starved requests, and kills and reaps every helper.
    ~SvgGlyphClient();
    SvgGlyphClient(const SvgGlyphClient&) = delete;
    SvgGlyphClient& operator=(const SvgGlyphClient&) = delete;

    // vessa-svg-glyph beside the running program (/proc/self/exe).
    static std::string defaultHelperPath();
    // Larger documents are refused unread, and the refusal's words.
    static std::size_t maxDocumentBytes();
    static std::string documentTooLarge();

    // The glyph's element drawn onto a zeroed width × height canvas (at most kMaxCanvasSide a side) through the
    // transform. Waits at most the deadline, or until the calling thread's token is cancelled; a request still
    // pending answers at once.
    SvgGlyphOutcome draw(const SvgDocumentRef& document, std::uint16_t glyph, double units_per_em,
                         const SvgCanvasTransform& transform, std::uint32_t width, std::uint32_t height);
    // The box the glyph's element paints.
    SvgGlyphOutcome measure(const SvgDocumentRef& document, std::uint16_t glyph, double units_per_em);

    // A font's account, by a key of the font that every face of it shares at every size.
    struct FontAccount {
        int failures = 0;
        std::chrono::nanoseconds charged{0};
        bool logged = false;  // its one log line was written
    };
    bool fontGivenUp(std::uint64_t font);
    // What the font may still be charged before it is given up.
    std::chrono::nanoseconds fontTimeLeft(std::uint64_t font);
    // Charges a font a glyph's requests (`failed`: the helper crashed, hung or answered nonsense). True when
    // this gave the font up and that began a rest, which it logs.
    bool chargeFont(std::uint64_t font, std::chrono::nanoseconds charged, bool failed);
    // True once per font: whether to write its one log line.
    bool firstFontLine(std::uint64_t font);
    FontAccount fontAccount(std::uint64_t font);

    // Counts a font given up; true when that begins a rest.
    bool faceGivenUp();
    // Whether SVG glyphs are drawn from their outlines now, without asking a helper.
    bool resting();
    // How long the rest lasts still (0 when none).
    std::chrono::nanoseconds restLeft();
    // The time on the client's clock.
    std::chrono::nanoseconds now() const;

    // The helpers running now, for tests that look at them from outside.
    std::vector<pid_t> helperProcesses();
    // The largest resident memory a helper of this client reached, in KiB: the running ones, and those it
    // killed as they were when killed.
    long peakResidentKiB();

  private:
    struct Helper;
    class Spawner;
    struct Pending;
    class Finisher;
    struct Asked;

    SvgGlyphOutcome request(svg_protocol::Request request, const SvgDocumentRef& document);
    SvgGlyphOutcome exchange(Helper& helper, svg_protocol::Request request, std::span<const std::uint8_t> document,
                             const Asked& asked, RenderCancel* cancel);
    // A helper to itself; none when cancelled, or at once when every helper finishes a starved request.
    Helper* acquire(RenderCancel* cancel);
    void release(Helper* helper);
    // Kills a helper that failed and forgets its process and documents; says how it had ended, if it had.
    std::string retire(Helper& helper);
    static bool givenUp(const FontAccount& account);
    // At the deadline: whether the machine, not the document, kept the helper from answering.
    bool starved(pid_t pid, std::optional<std::int64_t> cpu_before);
    std::chrono::nanoseconds processorBudget() const { return options_.deadline / 2; }
    // The answer of a request finished after its caller left, once; none while it is pending or unknown.
    std::optional<SvgGlyphOutcome> claim(const std::string& identity);
    void finished(Pending& pending, std::optional<SvgGlyphOutcome> outcome);

    Options options_;
    std::unique_ptr<Spawner> spawner_;
    std::mutex lock_;
    std::condition_variable idle_;
    std::vector<std::unique_ptr<Helper>> helpers_;
    // Under lock_: the requests the finisher takes further, by the request's frame without its document, and
    // the answers of those finished, oldest first, until asked for again.
    std::unordered_multiset<std::string> pending_;  // two panes may have asked for one glyph at once
    std::vector<std::pair<std::string, SvgGlyphOutcome>> answers_;
    std::unique_ptr<Finisher> finisher_;
    std::atomic<long> peak_resident_kib_{0};
    std::mutex rest_lock_;
    std::vector<std::chrono::nanoseconds> faces_given_up_;  // when, within the last kRestWindow
    std::optional<std::chrono::nanoseconds> rest_until_;
    std::unordered_map<std::uint64_t, FontAccount> fonts_;  // under rest_lock_
};

}  // namespace vessa::font
