#include "font/grid/svg_glyph_client.h"

#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "font/svg_helper/svg_test_support.h"
#include "support/busy_cores.h"
#include "support/hang_guard.h"

namespace vessa::font::svg_client_test {
namespace {

using Clock = std::chrono::steady_clock;
using Kind = SvgGlyphOutcome::Kind;

std::string svg(const std::string& body) {
    return "<svg xmlns=\"http://www.w3.org/2000/svg\" xmlns:xlink=\"http://www.w3.org/1999/xlink\">" + body + "</svg>";
}

const std::string kRedSquare = svg("<rect id=\"glyph1\" y=\"-1000\" width=\"1000\" height=\"1000\" fill=\"#ff0000\"/>");

// The em square of 1000 units above the baseline onto a 20 × 20 canvas.
constexpr SvgCanvasTransform kEmOnCanvas{.xx = 0.02, .yx = 0, .xy = 0, .yy = 0.02, .x0 = 0, .y0 = 20};
constexpr std::uint32_t kCanvas = 20;

SvgDocumentRef refOf(std::uint64_t key, const std::string& document) {
    return {key, {reinterpret_cast<const std::uint8_t*>(document.data()), document.size()}};
}

SvgGlyphClient::Options helperOptions(const char* path, std::chrono::milliseconds deadline = std::chrono::seconds(2)) {
    SvgGlyphClient::Options options;
    options.helper_path = path;
    options.deadline = deadline;
    return options;
}

bool processGone(pid_t pid) { return ::kill(pid, 0) != 0 && errno == ESRCH; }

using svg_test_support::gzip;

std::string repeated(const std::string& piece, std::size_t count) {
    std::string out;
    out.reserve(piece.size() * count);
    for (std::size_t i = 0; i < count; ++i) out += piece;
    return out;
}

TEST(SvgGlyphClient, DrawsAndMeasuresThroughTheHelper) {
    SvgGlyphClient client(helperOptions(VESSA_SVG_GLYPH_HELPER));
    const std::string document =
        svg("<rect id=\"glyph1\" y=\"-1000\" width=\"1000\" height=\"500\" fill=\"#ff0000\"/>"
            "<rect id=\"glyph2\" y=\"-500\" width=\"1000\" height=\"500\" fill=\"#00ff00\"/>");
    const SvgDocumentRef ref = refOf(1, document);
    const SvgGlyphOutcome first = client.draw(ref, 1, 1000, kEmOnCanvas, kCanvas, kCanvas);
    ASSERT_EQ(first.kind, Kind::drawn) << first.error;
    ASSERT_EQ(first.pixels.size(), kCanvas * kCanvas * 4);
    const auto pixel = [](const SvgGlyphOutcome& outcome, std::uint32_t x, std::uint32_t y) {
        const std::uint8_t* p = &outcome.pixels[(y * kCanvas + x) * 4];
        return std::vector<int>{p[0], p[1], p[2], p[3]};
    };
    EXPECT_EQ(pixel(first, 10, 5), (std::vector<int>{0, 0, 255, 255}));
    EXPECT_EQ(pixel(first, 10, 15), (std::vector<int>{0, 0, 0, 0}));
    // The second glyph of the document the helper holds already.
    const SvgGlyphOutcome second = client.draw(ref, 2, 1000, kEmOnCanvas, kCanvas, kCanvas);
    ASSERT_EQ(second.kind, Kind::drawn) << second.error;
    EXPECT_EQ(pixel(second, 10, 15), (std::vector<int>{0, 255, 0, 255}));
    const SvgGlyphOutcome box = client.measure(ref, 2, 1000);
    ASSERT_EQ(box.kind, Kind::measured) << box.error;
    EXPECT_NEAR(box.ink.y, -500, 1e-6);
    EXPECT_NEAR(box.ink.width, 1000, 1e-6);
    const SvgGlyphOutcome missing = client.draw(ref, 3, 1000, kEmOnCanvas, kCanvas, kCanvas);
    EXPECT_EQ(missing.kind, Kind::refused);
    EXPECT_NE(missing.error.find("#glyph3"), std::string::npos) << missing.error;
}

// A glyph asked for again, as later frames ask for one that was pending, until it is not; `pended` says
// whether it was.
SvgGlyphOutcome settled(SvgGlyphClient& client, const SvgDocumentRef& ref, std::uint16_t glyph,
                        bool* pended = nullptr) {
    SvgGlyphOutcome outcome = client.draw(ref, glyph, 1000, kEmOnCanvas, kCanvas, kCanvas);
    if (pended != nullptr) *pended = outcome.kind == Kind::pending;
    for (const auto hang = Clock::now() + wendlow::test_support::hang_guard;
         outcome.kind == Kind::pending && Clock::now() < hang;) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        outcome = client.draw(ref, glyph, 1000, kEmOnCanvas, kCanvas, kCanvas);
    }
    return outcome;
}

// Hostile documents of fonts: each is refused or ends in the deadline (or, pending while a loaded machine
// starves its helper, once the helper has had its processor time), costs at most its helper, and a benign
// glyph is drawn after them. Their times and the helpers' peak memory are printed for the record.
TEST(SvgGlyphClient, HostileDocumentsCostOnlyTheirGlyph) {
    constexpr auto kDeadline = std::chrono::seconds(2);
    SvgGlyphClient client(helperOptions(VESSA_SVG_GLYPH_HELPER, kDeadline));
    const std::string square = "<rect id=\"glyph1\" y=\"-800\" width=\"800\" height=\"800\" filter=\"url(#f)\"/>";
    std::string dashed = "<path id=\"glyph1\" stroke=\"red\" stroke-dasharray=\"0.001\" d=\"M0 0";
    for (int i = 0; i < 20'000; ++i) dashed += i % 2 ? " L1e38 -1e38" : " L-1e38 1e38";
    dashed += "\"/>";
    // A PNG header of 12000 × 12000 pixels and a little of its data.
    const std::string hugePng =
        "iVBORw0KGgoAAAANSUhEUgAALuAAAC7gCAYAAABRRYzxAAAJLUlEQVR4nO3BMQEAAADCoPVPbQ0PoAAAAAAAAAAA";
    // Each level uses the one below ten times: a billion rectangles from a hundred elements.
    std::string uses = "<defs><rect id=\"l0\" width=\"1\" height=\"1\"/>";
    for (int level = 1; level <= 9; ++level) {
        uses += "<g id=\"l" + std::to_string(level) + "\">";
        for (int i = 0; i < 10; ++i) uses += "<use href=\"#l" + std::to_string(level - 1) + "\"/>";
        uses += "</g>";
    }
    uses += "</defs><use id=\"glyph1\" href=\"#l9\"/>";
    struct Case {
        std::string name;
        std::string document;
    };
    const Case cases[] = {
        {"a 25 x 25 convolution (it aborts librsvg)",
         svg("<filter id=\"f\"><feConvolveMatrix order=\"25\" kernelMatrix=\"" + repeated("1 ", 625) + "\"/></filter>" + square)},
        {"turbulence of a billion octaves",
         svg("<filter id=\"f\"><feTurbulence baseFrequency=\"0.5\" numOctaves=\"1000000000\"/></filter>" + square)},
        {"tiny dashes along a long path of huge coordinates", svg(dashed)},
        {"an embedded PNG of 12000 x 12000 pixels",
         svg("<image id=\"glyph1\" width=\"800\" height=\"800\" href=\"data:image/png;base64," + hugePng + "\"/>")},
        {"a document past the size limit", svg(repeated("<rect width=\"1\" height=\"1\"/>", 340'000))},
        {"a document of too many elements", svg(repeated("<rect width=\"1\" height=\"1\"/>", 200'000))},
        {"a compressed document of a million elements",
         gzip(svg(repeated("<rect width=\"1\" height=\"1\"/>", 1'050'000)))},
        {"a script", svg("<script>alert(1)</script>" + kRedSquare.substr(kRedSquare.find("<rect")))},
        {"text", svg("<text id=\"glyph1\">A</text>")},
        {"an external reference", svg("<use id=\"glyph1\" href=\"file:///etc/passwd#x\"/>")},
        {"a billion rectangles through uses", svg(uses)},
        // Nothing a screen would refuse: the address-space limit stops its 1.6 GB tile.
        {"a pattern tile of 20000 x 20000 pixels",
         svg("<pattern id=\"p\" width=\"1000000\" height=\"1000000\" patternUnits=\"userSpaceOnUse\">"
             "<rect width=\"1000000\" height=\"1000000\" fill=\"red\"/></pattern>"
             "<rect id=\"glyph1\" y=\"-800\" width=\"800\" height=\"800\" fill=\"url(#p)\"/>")},
    };
    std::uint64_t key = 100;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto start = Clock::now();
        const SvgGlyphOutcome outcome = settled(client, refOf(++key, c.document), 1);
        const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start);
        EXPECT_TRUE(outcome.kind == Kind::refused || outcome.kind == Kind::failed) << static_cast<int>(outcome.kind);
        EXPECT_FALSE(outcome.error.empty());
        // A client that let the helper run past the deadline would see its processor limit end it (SIGXCPU
        // at 4 s of processor time).
        EXPECT_EQ(outcome.error.find("signal 24"), std::string::npos) << outcome.error;
        std::printf("%-50s %6lld ms  %s\n", c.name.c_str(), static_cast<long long>(took.count()), outcome.error.c_str());
    }
    const long peak = client.peakResidentKiB();
    std::printf("peak resident memory of a helper: %ld KiB\n", peak);
    // The helper's address space is limited to 512 MiB.
    EXPECT_LE(peak, 512 * 1024);

    const SvgGlyphOutcome after = client.draw(refOf(1, kRedSquare), 1, 1000, kEmOnCanvas, kCanvas, kCanvas);
    EXPECT_EQ(after.kind, Kind::drawn) << after.error;
}

// The stand-in hangs on glyph 1, crashes on glyph 2, answers a canvas of the wrong size on glyph 3 and spins
// on glyph 4: each time its process is killed and reaped, and the next glyph is drawn by a new one. A client
// that waited out its deadline would find the stand-in ended by its own alarm, not timed out. On a core shared
// with twenty threads the helper is runnable but has too little of the processor by the deadline: the glyph is
// pending, nothing is charged, and the helper is kept. Once the threads stop, the spinning one is ended when
// it has had its processor time, its failure counted against its font although no one asked for the glyph
// meanwhile; and glyph 13, which takes 60 ms of processor time, is drawn by the same helper, and the glyph
// asked again gets that answer, charged to nothing either.
TEST(SvgGlyphClient, AHelperThatHangsCrashesOrLiesIsReplaced) {
    constexpr auto kDeadline = std::chrono::milliseconds(400);
    SvgGlyphClient client(helperOptions(VESSA_MISBEHAVING_SVG_HELPER, kDeadline));
    struct Case {
        std::uint16_t glyph;
        bool busy;          // on the shared core
        std::string error;  // empty: drawn
    };
    const Case cases[] = {{1, false, "timed out"}, {2, false, "on signal 11"}, {3, false, "size asked for"},
                          {4, false, "timed out"}, {4, true, "timed out"},     {13, true, ""}};
    std::uint64_t font = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.glyph << (c.busy ? " on the shared core" : ""));
        SvgDocumentRef ref = refOf(1, kRedSquare);
        ref.font = ++font;
        ASSERT_EQ(client.draw(ref, 9, 1000, kEmOnCanvas, kCanvas, kCanvas).kind, Kind::drawn);
        const std::vector<pid_t> before = client.helperProcesses();
        ASSERT_EQ(before.size(), 1u);
        SvgGlyphOutcome outcome;
        if (c.busy) {
            // One core shared with twenty spinners: the helper held there stays runnable with little of it.
            wendlow::test_support::BusyCores busy(1, 20);
            ASSERT_TRUE(busy.hold_process(before[0]));
            const SvgGlyphOutcome pending = client.draw(ref, c.glyph, 1000, kEmOnCanvas, kCanvas, kCanvas);
            EXPECT_EQ(pending.kind, Kind::pending) << pending.error;
            EXPECT_EQ(pending.charged_time, std::chrono::nanoseconds{0});
            EXPECT_EQ(client.helperProcesses(), before);
            // Asked again while the helper still has too little of the processor: still pending.
            EXPECT_EQ(client.draw(ref, c.glyph, 1000, kEmOnCanvas, kCanvas, kCanvas).kind, Kind::pending);
            busy.stop();
            if (!c.error.empty()) {
                // Not asked again until its helper has been ended.
                for (const auto hang = Clock::now() + wendlow::test_support::hang_guard;
                     !client.helperProcesses().empty() && Clock::now() < hang;)
                    std::this_thread::sleep_for(std::chrono::milliseconds(20));
                EXPECT_EQ(client.fontAccount(ref.font).failures, 1);
                EXPECT_GT(client.fontAccount(ref.font).charged, std::chrono::nanoseconds{0});
            }
        }
        // A machine busy with other work starves even the helper of a row off the shared core.
        bool pended = false;
        outcome = settled(client, ref, c.glyph, &pended);
        if (c.error.empty()) {
            ASSERT_EQ(outcome.kind, Kind::drawn) << outcome.error;
            EXPECT_EQ(outcome.pixels[1], 0xFF);
            EXPECT_EQ(outcome.charged_time, std::chrono::nanoseconds{0});
            EXPECT_EQ(client.fontAccount(ref.font).failures, 0);
            EXPECT_EQ(client.fontAccount(ref.font).charged, std::chrono::nanoseconds{0});
            EXPECT_EQ(client.helperProcesses(), before) << "the starved helper was killed";
            continue;
        }
        EXPECT_EQ(outcome.kind, Kind::failed);
        EXPECT_NE(outcome.error.find(c.error), std::string::npos) << outcome.error;
        // Counted once: by the client when it ended a starved request, else by the caller.
        EXPECT_EQ(outcome.accounted, c.busy || pended);
        EXPECT_EQ(client.fontAccount(ref.font).failures, outcome.accounted ? 1 : 0);
        EXPECT_TRUE(client.helperProcesses().empty());
        EXPECT_TRUE(processGone(before[0])) << "the helper was left running or unreaped";
        const SvgGlyphOutcome next = client.draw(ref, 9, 1000, kEmOnCanvas, kCanvas, kCanvas);
        ASSERT_EQ(next.kind, Kind::drawn) << next.error;
        EXPECT_EQ(next.pixels[1], 0xFF);
    }
}

TEST(SvgGlyphClient, CancelingAbandonsAPendingGlyphAtOnce) {
    SvgGlyphClient client(helperOptions(VESSA_MISBEHAVING_SVG_HELPER, std::chrono::seconds(60)));
    RenderCancel cancel;
    SvgGlyphOutcome outcome;
    std::atomic<bool> started{false};
    std::thread renderer([&] {
        RenderCancelScope scope(cancel);
        started = true;
        outcome = client.draw(refOf(1, kRedSquare), 1, 1000, kEmOnCanvas, kCanvas, kCanvas);
    });
    while (!started || client.helperProcesses().empty()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    const pid_t helper = client.helperProcesses()[0];
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    cancel.cancel();
    renderer.join();
    // A draw that waited for the hung helper would end with it (its alarm) as a failure.
    EXPECT_EQ(outcome.kind, Kind::canceled);
    EXPECT_TRUE(processGone(helper));
    // A cancelled token refuses at once, before a helper is even asked.
    RenderCancelScope scope(cancel);
    EXPECT_EQ(client.draw(refOf(1, kRedSquare), 9, 1000, kEmOnCanvas, kCanvas, kCanvas).kind, Kind::canceled);
    cancel.reset();
    EXPECT_EQ(client.draw(refOf(1, kRedSquare), 9, 1000, kEmOnCanvas, kCanvas, kCanvas).kind, Kind::drawn);
}

// The helper holds its socket as standard input and output, /dev/null as standard error, and nothing else,
// even a descriptor this process left open across exec.
TEST(SvgGlyphClient, TheHelperInheritsOnlyItsSocket) {
    const int leaked = ::open("/dev/null", O_RDONLY);
    ASSERT_GE(leaked, 0);
    SvgGlyphClient client(helperOptions(VESSA_SVG_GLYPH_HELPER));
    ASSERT_EQ(client.draw(refOf(1, kRedSquare), 1, 1000, kEmOnCanvas, kCanvas, kCanvas).kind, Kind::drawn);
    const std::vector<pid_t> helpers = client.helperProcesses();
    ASSERT_EQ(helpers.size(), 1u);
    const std::string dir = "/proc/" + std::to_string(helpers[0]) + "/fd";
    std::set<std::string> fds;
    std::vector<std::string> targets;
    DIR* listing = ::opendir(dir.c_str());
    ASSERT_NE(listing, nullptr);
    while (const dirent* entry = ::readdir(listing)) {
        const std::string name = entry->d_name;
        if (name == "." || name == "..") continue;
        fds.insert(name);
        char target[256] = {};
        (void)!::readlink((dir + "/" + name).c_str(), target, sizeof target - 1);
        targets.push_back(name + " -> " + target);
    }
    ::closedir(listing);
    ::close(leaked);
    EXPECT_EQ(fds, (std::set<std::string>{"0", "1", "2"})) << ::testing::PrintToString(targets);
    for (const std::string& target : targets) {
        if (target.starts_with("2 ")) EXPECT_EQ(target, "2 -> /dev/null");
        else EXPECT_NE(target.find("socket:"), std::string::npos) << target;
    }
}

TEST(SvgGlyphClient, AMissingHelperFailsEachGlyphWithTheReason) {
    SvgGlyphClient client(helperOptions("/nonexistent/vessa-svg-glyph"));
    const SvgGlyphOutcome outcome = client.draw(refOf(1, kRedSquare), 1, 1000, kEmOnCanvas, kCanvas, kCanvas);
    EXPECT_EQ(outcome.kind, Kind::failed);
    EXPECT_NE(outcome.error.find("cannot start"), std::string::npos) << outcome.error;
    EXPECT_TRUE(client.helperProcesses().empty());
}

// A helper keeps a bounded number of documents and may end while idle: the client sends a document again
// when the helper no longer holds it, and replaces a helper that ended between glyphs without a failure.
TEST(SvgGlyphClient, DocumentsAreSentAgainWhenTheHelperLostThem) {
    SvgGlyphClient client(helperOptions(VESSA_SVG_GLYPH_HELPER));
    std::vector<std::string> documents;
    for (int i = 0; i < 20; ++i)
        documents.push_back(svg("<rect id=\"glyph1\" y=\"-1000\" width=\"" + std::to_string(100 + i) +
                                "\" height=\"1000\" fill=\"#ff0000\"/>"));
    for (std::size_t i = 0; i < documents.size(); ++i)
        ASSERT_EQ(client.draw(refOf(i + 1, documents[i]), 1, 1000, kEmOnCanvas, kCanvas, kCanvas).kind, Kind::drawn);
    // Drawn again, whether the helper still holds the document or let it go.
    EXPECT_EQ(client.draw(refOf(1, documents[0]), 1, 1000, kEmOnCanvas, kCanvas, kCanvas).kind, Kind::drawn);

    const std::vector<pid_t> helpers = client.helperProcesses();
    ASSERT_EQ(helpers.size(), 1u);
    ::kill(helpers[0], SIGKILL);
    // Until it is a zombie, which only the client can reap.
    const auto state = [&] {
        std::ifstream stat("/proc/" + std::to_string(helpers[0]) + "/stat");
        std::string pid, name, letter;
        stat >> pid >> name >> letter;
        return letter;
    };
    while (state() != "Z") std::this_thread::sleep_for(std::chrono::milliseconds(5));
    const SvgGlyphOutcome after = client.draw(refOf(2, documents[1]), 1, 1000, kEmOnCanvas, kCanvas, kCanvas);
    EXPECT_EQ(after.kind, Kind::drawn) << after.error;
    EXPECT_TRUE(processGone(helpers[0]));
}

// The rest begins at the third face given up within a minute and lasts a minute; faces given up further apart,
// or while it lasts, begin none.
TEST(SvgGlyphClient, RestsOnceSeveralFacesAreGivenUpInAShortTime) {
    struct Case {
        std::string name;
        std::vector<int> given_up;  // seconds
        std::vector<int> rests;     // the seconds at which a rest begins
    };
    const Case cases[] = {
        {"three at once", {0, 0, 0}, {0}},
        {"three within the window", {0, 30, 59}, {59}},
        {"the first has left the window", {0, 30, 60}, {}},
        {"the window slides", {0, 10, 65, 69}, {69}},
        {"faces given up while it rests count for nothing", {0, 0, 0, 30, 30, 30, 61, 62}, {0}},
        {"three more after a rest", {0, 0, 0, 60, 70, 80}, {0, 80}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::atomic<std::int64_t> now{0};
        SvgGlyphClient::Options options = helperOptions("/nonexistent/vessa-svg-glyph");
        options.clock = [&]() -> std::optional<std::int64_t> { return now.load(); };
        SvgGlyphClient client(options);
        const auto at = [&](std::chrono::nanoseconds time) { now = time.count(); };
        std::vector<int> rests;
        for (const int second : c.given_up) {
            at(std::chrono::seconds(second));
            if (client.faceGivenUp()) rests.push_back(second);
        }
        EXPECT_EQ(rests, c.rests);
        const std::chrono::nanoseconds restEnds =
            rests.empty() ? std::chrono::nanoseconds(0) : std::chrono::seconds(rests.back()) + SvgGlyphClient::kRest;
        at(restEnds - std::chrono::nanoseconds(1));
        EXPECT_EQ(client.resting(), !rests.empty());
        at(restEnds);
        EXPECT_FALSE(client.resting());
    }
}

// Which fonts are given up by what their requests cost: only a request that kept the helper's processor busy
// for a quarter of a second counts, so an honest font keeps its colour however many glyphs it draws, and a
// busy machine, which stretches the wall clock but not the processor time, changes nothing. The stand-in
// answers at once; the clocks say what each request took.
TEST(SvgGlyphClient, OnlySlowRequestsCountTowardsGivingAFontUp) {
    constexpr std::int64_t kMs = 1'000'000;
    struct Case {
        std::string name;
        int requests;
        std::int64_t cpu;   // the helper's processor time per request; 0: its own
        std::int64_t wall;  // the wall clock's step at each reading (two per request)
        std::optional<int> given_up_after;
    };
    const Case cases[] = {
        {"10,000 requests of 2 ms over minutes", 10'000, 2 * kMs, 10 * kMs, std::nullopt},
        {"200 requests of 1.3 s", 200, 1300 * kMs, 650 * kMs, 4},
        {"cheap requests on the clock of a busy machine", 200, 0, 650 * kMs, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::atomic<std::int64_t> wall{0}, cpu{0};
        SvgGlyphClient::Options options = helperOptions(VESSA_MISBEHAVING_SVG_HELPER);
        options.clock = [&]() -> std::optional<std::int64_t> { return wall.fetch_add(c.wall) + c.wall; };
        if (c.cpu != 0)
            options.helper_cpu_clock = [&](pid_t) -> std::optional<std::int64_t> { return cpu.fetch_add(c.cpu); };
        SvgGlyphClient client(options);
        constexpr std::uint64_t kFont = 7;
        std::chrono::nanoseconds charged{0};
        std::optional<int> givenUpAfter;
        for (int request = 0; request < c.requests && !givenUpAfter; ++request) {
            const SvgGlyphOutcome outcome = client.draw(refOf(1, kRedSquare), 9, 1000, kEmOnCanvas, kCanvas, kCanvas);
            ASSERT_EQ(outcome.kind, Kind::drawn) << outcome.error;
            charged += outcome.charged_time;
            EXPECT_FALSE(client.chargeFont(kFont, outcome.charged_time, false));
            if (client.fontGivenUp(kFont)) givenUpAfter = request + 1;
        }
        EXPECT_EQ(givenUpAfter, c.given_up_after);
        // A hostile font costs its pane a few seconds at once.
        EXPECT_LE(charged, SvgGlyphClient::kFaceBudget + std::chrono::seconds(2));
        EXPECT_FALSE(client.resting());
    }
}

}  // namespace
}  // namespace vessa::font::svg_client_test
