// Fonts whose SVG documents attack the program that draws them, installed as a user installs a font and
// named as a fallback: the real program on a virtual X server survives each, draws the glyph from its outline,
// keeps drawing its other panes meanwhile, and closes or quits without waiting for the document.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "support/busy_cores.h"
#include "support/child_process.h"
#include "support/file_bytes.h"
#include "support/gui_program_fixture.h"
#include "support/process_list.h"

namespace wendlow {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;
using Clock = std::chrono::steady_clock;

// A process's peak resident size in kB (0 once it is gone).
long peak_kilobytes(pid_t pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(status, line);) {
        if (line.starts_with("VmHWM:")) return std::atol(line.c_str() + 6);
    }
    return 0;
}

// Watches the largest peak resident size of any process below the program (a helper that draws glyphs
// lives only as long as its render, so it is read while it runs), every 50 ms until destroyed.
class ChildPeakWatch {
public:
    explicit ChildPeakWatch(pid_t program)
        : thread_([this, program](std::stop_token stop) {
              while (!stop.stop_requested()) {
                  for (const auto& process : test_support::descendants(program)) {
                      const long peak = peak_kilobytes(process.pid);
                      std::lock_guard lock(mutex_);
                      if (peak > largest_) largest_ = peak, owner_ = process.argv.empty() ? "?" : process.argv[0];
                  }
                  std::this_thread::sleep_for(milliseconds(50));
              }
          }) {}
    std::pair<long, std::string> largest() const {
        std::lock_guard lock(mutex_);
        return {largest_, owner_};
    }

private:
    mutable std::mutex mutex_;
    long largest_ = 0;
    std::string owner_;
    std::jthread thread_;
};

// The glyphs along a strip of the screen: runs of columns that hold anything but the terminal's black, left
// to right, each as its columns of colours.
using Drawn = std::vector<std::vector<std::string>>;
std::vector<Drawn> glyphs_along(const ScreenColours& strip, int width, int height) {
    std::vector<Drawn> glyphs;
    bool inside = true;  // the pane's edge, left of its black, is no glyph
    for (int x = 0; x < width; ++x) {
        std::vector<std::string> column;
        bool ink = false;
        for (int y = 0; y < height; ++y) {
            column.push_back(strip.at(x, y));
            ink = ink || column.back() != "#000000";
        }
        if (ink && !inside) glyphs.emplace_back();
        if (ink && !glyphs.empty()) glyphs.back().push_back(std::move(column));
        inside = ink;
    }
    return glyphs;
}

// The share of pixels in which two drawn glyphs differ (1 when their widths differ).
double difference(const Drawn& a, const Drawn& b) {
    if (a.size() != b.size() || a.empty()) return 1.0;
    std::size_t differ = 0, all = 0;
    for (std::size_t x = 0; x < a.size(); ++x) {
        for (std::size_t y = 0; y < a[x].size() && y < b[x].size(); ++y, ++all) differ += a[x][y] != b[x][y];
    }
    return all == 0 ? 1.0 : static_cast<double>(differ) / static_cast<double>(all);
}

bool has_colour(const Drawn& glyph, bool (*wanted)(int, int, int)) {
    for (const auto& column : glyph) {
        for (const auto& pixel : column) {
            const auto [r, g, b] = rgb(pixel);
            if (wanted(r, g, b)) return true;
        }
    }
    return false;
}

// How the program's own growth and its children's peak are bounded while it draws a hostile font: a
// document may cost the program 300 MB at most (the atlases and the glyph's canvas are a few MB), and no
// child (the glyph helper; the shells are a few MB) may peak above 400 MB.
constexpr long kProgramGrowthKilobytes = 300 * 1024;
constexpr long kChildPeakKilobytes = 400 * 1024;

class GuiHostileFonts : public GuiTerminals {
protected:
    std::filesystem::path fonts = home / ".local" / "share" / "fonts";

    // A window of two panes side by side with the slowest document's font installed, both shells prompting;
    // the right pane has the focus.
    void open_split_window(ShellWindow& shell) {
        ASSERT_TRUE(install("amplified"));
        shell = open_shell_window();
        ASSERT_FALSE(shell.id.empty()) << shell.program->standard_error();
        ASSERT_TRUE(keys({"super+d"}));
        ASSERT_TRUE(prompt_at(shell.at.area_left() + shell.at.area_width() / 2, shell.at.area_top()));
        ASSERT_TRUE(shells_prompted(2));
    }

    // Installs the hostile font of `kind` (the only one: the previous one goes) beside the SVG fixture font,
    // whose broken U+E001 shows what a glyph drawn from its outline looks like, and names both after the
    // default family.
    ::testing::AssertionResult install(const std::string& kind) const {
        std::filesystem::create_directories(fonts);
        for (const auto& entry : std::filesystem::directory_iterator(fonts)) {
            if (entry.path().filename().string().starts_with("hostile-")) std::filesystem::remove(entry.path());
        }
        if (!std::filesystem::exists(fonts / "svg_fixture.ttf")) {
            const auto made = x11({"/usr/bin/python3", SVG_FIXTURE_FONT_SCRIPT, (fonts / "svg_fixture.ttf").string()});
            if (made.status != 0) return ::testing::AssertionFailure() << made.err;
        }
        const auto made = x11({"/usr/bin/python3", HOSTILE_SVG_FONT_SCRIPT, kind,
                               (fonts / ("hostile-" + kind + ".ttf")).string()});
        if (made.status != 0) return ::testing::AssertionFailure() << made.err;
        std::filesystem::create_directories(config / "wendlow");
        std::ofstream(config / "wendlow" / "vessa.conf")
            << "font-family = JetBrains Mono\nfont-family = SVG Fixture\nfont-family = Hostile " << kind << "\n";
        return ::testing::AssertionSuccess();
    }

    // How many log lines say that a glyph of the family was drawn from its outline.
    static std::size_t outline_lines(const std::string& log, const std::string& family) {
        const std::string line = "SVG glyph drawn from its outline instead: font=" + family + " ";
        std::size_t count = 0;
        for (std::size_t at = log.find(line); at != std::string::npos; at = log.find(line, at + 1)) ++count;
        return count;
    }

    // A shell command that waits for the file `name` in the home directory, then runs `then`: the test types
    // it ahead and sets it off at a moment of its choosing.
    std::string when_touched(const std::string& name, const std::string& then) const {
        return "until [ -e ~/" + name + " ]; do sleep 0.02; done; " + then;
    }
    void touch(const std::string& name) const { std::ofstream(home / name) << ""; }

    // Ends the processes of `started` that still run (the same id and arguments), by their ids.
    static void kill_still_running(const std::vector<test_support::ProcessInfo>& started) {
        for (const auto& now : test_support::list_processes()) {
            for (const auto& process : started) {
                if (now.pid == process.pid && now.running() && now.argv == process.argv) ::kill(now.pid, SIGKILL);
            }
        }
    }
    // Ends the program and every process below it that still runs (a helper stuck in a render among them).
    static void kill_all(test_support::BackgroundProgram& program) {
        const auto below = test_support::descendants(program.pid());
        if (!program.wait(milliseconds(0))) ::kill(program.pid(), SIGKILL);
        kill_still_running(below);
        program.wait(test_support::hang_guard);
    }

    // A shell typed into the focused pane answers: its output reaches the screen's text.
    bool answers(const std::string& word) const {
        return type("echo " + word + "-$((6*7))") && keys({"Return"}) && screen_copy_holds(word + "-42");
    }
};

// Each font's glyphs are printed in a pane of a fresh program, beside the fixture's U+E001 (a broken document,
// drawn from its outline). The program survives; each hostile glyph is drawn as that outline, with one log
// line for its face; a shell still answers; its memory stays within the bounds above; and it quits at once.
// The benign row draws in its colours and logs nothing.
TEST_F(GuiHostileFonts, HostileSvgDocumentsFallBackToTheirOutlines) {
    const struct {
        const char* kind;
        int glyphs;  // how many of the font's code points the pane prints, from U+E100 on
        bool hostile;
    } rows[] = {
        {"convolve", 2, true},
        {"turbulence", 2, true},
        {"amplified", 2, true},
        {"dashed", 2, true},
        {"image", 2, true},
        // Six of the forty glyphs that share one document.
        {"shared", 6, true},
        {"gzip", 2, true},
        {"benign", 2, false},
    };
    // HOSTILE_FONT_ROW=<kind> runs one row alone, when a row's failure is looked into.
    const char* only = std::getenv("HOSTILE_FONT_ROW");
    for (const auto& row : rows) {
        if (only != nullptr && only != std::string(row.kind)) continue;
        SCOPED_TRACE(row.kind);
        const std::string family = std::string("Hostile ") + row.kind;
        ASSERT_TRUE(install(row.kind));
        clear_prompts();
        ShellWindow shell = open_shell_window();
        auto& program = *shell.program;
        if (shell.id.empty()) {
            ADD_FAILURE() << "no window with a prompt: " << program.standard_error();
            kill_all(program);
            continue;
        }
        const Geometry at = shell.at;
        ASSERT_TRUE(shells_prompted(1));
        const long program_before = peak_kilobytes(program.pid());
        ChildPeakWatch children(program.pid());

        // The glyphs on the first row, two spaces apart (a colour glyph takes two cells); the prompt four rows
        // below, out of the strip.
        std::string printed;
        for (int i = 0; i < row.glyphs; ++i) printed += fmt::format("\\u{:04x}  ", 0xE100 + i);
        ASSERT_TRUE(type("clear; printf '" + printed + "\\ue001\\n\\n\\n\\n'"));
        ASSERT_TRUE(keys({"Return"}));
        const std::size_t expected = static_cast<std::size_t>(row.glyphs) + 1;
        const int width = 400, height = 40;
        std::vector<Drawn> drawn;
        const bool shown = eventually(
            [&] {
                if (program.wait(milliseconds(0))) return true;
                // Inside the pane's 3-pixel inset.
                drawn = glyphs_along(grab(at.area_left() + 3, at.area_top() + 3, width, height), width, height);
                if (drawn.size() != expected) return false;
                for (std::size_t i = 0; i + 1 < drawn.size(); ++i) {
                    const bool outline = difference(drawn[i], drawn.back()) < 0.05;
                    const bool coloured = has_colour(drawn[i], [](int r, int g, int b) {
                        return r > 200 && g < 60 && b < 60;
                    }) && has_colour(drawn[i], [](int r, int g, int b) {
                        return b > 200 && r < 60 && g < 60;
                    });
                    if (row.hostile ? !outline : !coloured) return false;
                }
                // An outline shown while the helper still works on a glyph the machine starved is provisional:
                // the face is given up, with its line, once the helper is judged.
                return !row.hostile || outline_lines(program.standard_error(), family) > 0;
            });
        const auto ended_early = program.wait(milliseconds(0));
        EXPECT_FALSE(ended_early.has_value()) << "the program ended with status " << ended_early.value_or(0) << ": "
                                              << program.standard_error();
        if (ended_early) continue;
        EXPECT_TRUE(shown) << drawn.size() << " glyphs drawn, " << expected << " expected; "
                           << (drawn.size() == expected ? "they are not the outline's, or the face is not given up" : "");
        EXPECT_TRUE(answers("alive")) << clipboard();

        EXPECT_EQ(outline_lines(program.standard_error(), family), row.hostile ? 1u : 0u) << program.standard_error();
        const long program_growth = peak_kilobytes(program.pid()) - program_before;
        EXPECT_LE(program_growth, kProgramGrowthKilobytes) << "the program's peak grew by " << program_growth << " kB";
        const auto [child_peak, child] = children.largest();
        EXPECT_LE(child_peak, kChildPeakKilobytes) << child << " peaked at " << child_peak << " kB";
        RecordProperty(std::string(row.kind) + "_program_growth_kB", std::to_string(program_growth));
        RecordProperty(std::string(row.kind) + "_child_peak_kB", std::to_string(child_peak));
        const std::string log = program.standard_error();
        const std::size_t logged = log.find("SVG glyph drawn from its outline instead: font=" + family + " ");
        if (logged != std::string::npos) {
            RecordProperty(std::string(row.kind) + "_log", log.substr(logged, log.find('\n', logged) - logged));
        }

        // A glyph still pending would hold the quit too (a later test shows that): only a drawn row quits.
        if (shown) {
            ASSERT_TRUE(keys({"super+q"}));
            EXPECT_EQ(ended(program), 0) << program.standard_error();
        }
        kill_all(program);
    }
}

// While a pane's glyph is pending in a document that takes librsvg tens of seconds (and that nothing in it
// marks as hostile before it is drawn), the pane beside it prints ASCII and its pixels reach the screen
// before the render could have ended. The face logs its fallback only once the render is given up: at the
// helper's deadline, or, when a busy machine starved the helper until then, once it has had half the
// deadline's processor time.
TEST_F(GuiHostileFonts, APaneDrawsWhileAnotherPanesSvgGlyphIsPending) {
    ShellWindow shell;
    ASSERT_NO_FATAL_FAILURE(open_split_window(shell));
    auto& program = *shell.program;
    const Geometry at = shell.at;

    // The right pane has the focus: it waits to print the glyphs; the left one waits to print ASCII.
    ASSERT_TRUE(type("clear; " + when_touched("go-hostile", "printf '\\ue100\\ue101\\n'")));
    ASSERT_TRUE(keys({"Return", "super+alt+Left"}));
    ASSERT_TRUE(type("clear; " + when_touched("go-ascii", "printf 'ASCII drawn while a glyph is pending\\n'")));
    ASSERT_TRUE(keys({"Return"}));
    // The left pane's first text row (2 inset, 1 border, 23 header, 8 padding), right of where the cursor
    // waits: blank once `clear` has run.
    const int left_text = at.area_left() + 2 + 1 + 10 + 2;
    const auto ascii_shown = [&] { return shows_text(left_text + 40, at.area_top() + 34, 200, 12); };
    ASSERT_TRUE(eventually([&] { return !ascii_shown(); })) << "the left pane is not cleared";
    ::usleep(500'000);

    touch("go-hostile");
    ::usleep(300'000);
    const auto asked = Clock::now();
    touch("go-ascii");
    std::optional<Clock::duration> drawn, logged;
    const std::string family = "Hostile amplified";
    while (Clock::now() - asked < test_support::hang_guard && !drawn) {
        if (!logged && outline_lines(program.standard_error(), family) > 0) logged = Clock::now() - asked;
        if (ascii_shown()) drawn = Clock::now() - asked;
    }
    using std::chrono::duration_cast;
    ASSERT_TRUE(drawn.has_value()) << "the left pane drew nothing: " << program.standard_error();
    RecordProperty("ascii_drawn_ms", std::to_string(duration_cast<milliseconds>(*drawn).count()));
    EXPECT_FALSE(logged.has_value()) << "the glyph was given up " << duration_cast<milliseconds>(*logged).count()
                                     << " ms after the ASCII was printed, before it was drawn ("
                                     << duration_cast<milliseconds>(*drawn).count() << " ms)";
    EXPECT_TRUE(program.wait(milliseconds(0)) == std::nullopt) << program.standard_error();
    kill_all(program);
}

// Super+W on the pane whose glyph is pending closes it at once, without waiting for the glyph: its shell
// ends, and the other pane's shell answers.
TEST_F(GuiHostileFonts, ClosingThePaneOfAPendingSvgGlyphIsImmediate) {
    ShellWindow shell;
    ASSERT_NO_FATAL_FAILURE(open_split_window(shell));
    auto& program = *shell.program;

    std::filesystem::remove(home / "hostile-shell");
    ASSERT_TRUE(type("echo $$ > ~/hostile-shell; clear; " + when_touched("go", "printf '\\ue100\\ue101\\n'")));
    ASSERT_TRUE(keys({"Return"}));
    ASSERT_TRUE(eventually([&] { return !test_support::read_bytes(home / "hostile-shell").empty(); }));
    const pid_t hostile_shell = std::stoi(test_support::read_bytes(home / "hostile-shell"));
    clear_prompts();
    touch("go");
    // The output is read (the shell prompts after it) and the renderer has taken the glyph up.
    ASSERT_TRUE(shells_prompted(1));
    ::usleep(300'000);
    ASSERT_EQ(outline_lines(program.standard_error(), "Hostile amplified"), 0u) << "the render is not pending";

    const auto pressed = Clock::now();
    ASSERT_TRUE(keys({"super+w"}));
    const auto shell_ended = [&] {
        for (const auto& process : test_support::descendants(program.pid())) {
            if (process.pid == hostile_shell) return !process.running();
        }
        return true;
    };
    // The sanitizer build on a busy machine takes its time, so the time tells little. A close that waited
    // for the render would sit out the helper's deadline, which gives the face up with its log line; an
    // abandoned glyph logs nothing.
    const bool shell_gone = eventually(shell_ended);
    const auto closed = std::chrono::duration_cast<milliseconds>(Clock::now() - pressed);
    EXPECT_TRUE(shell_gone) << "the pane's shell still runs " << closed.count() << " ms after Super+W";
    EXPECT_EQ(outline_lines(program.standard_error(), "Hostile amplified"), 0u)
        << "the close waited for the render: " << program.standard_error();
    RecordProperty("close_ms", std::to_string(closed.count()));
    if (shell_gone) {
        EXPECT_TRUE(answers("alive")) << clipboard();
    }
    EXPECT_TRUE(program.wait(milliseconds(0)) == std::nullopt) << program.standard_error();
    kill_all(program);
}

// SIGTERM while a glyph is pending quits at once, with status 0, leaving TMPDIR empty and no helper behind.
TEST_F(GuiHostileFonts, TerminationDuringAPendingSvgGlyphQuitsAtOnce) {
    ASSERT_TRUE(install("amplified"));
    const auto temporary = dir.path() / "tmp";
    std::filesystem::create_directories(temporary);
    auto program = start({"--backend", "shell"}, {{"TMPDIR", temporary.string()}});
    const std::string id = std::to_string(window(*program));
    ASSERT_NE(id, "0");
    ASSERT_EQ(x11({"/usr/bin/xdotool", "windowfocus", "--sync", id}).status, 0);
    ASSERT_TRUE(shells_prompted(1));
    ASSERT_TRUE(type("clear; " + when_touched("go", "printf '\\ue100\\ue101\\n'")));
    ASSERT_TRUE(keys({"Return"}));
    ::usleep(500'000);
    clear_prompts();
    touch("go");
    ASSERT_TRUE(shells_prompted(1));
    ::usleep(300'000);
    ASSERT_EQ(outline_lines(program->standard_error(), "Hostile amplified"), 0u) << "the render is not pending";
    const auto below = test_support::descendants(program->pid());

    const auto signalled = Clock::now();
    ASSERT_EQ(::kill(program->pid(), SIGTERM), 0);
    // The sanitizer build's ordinary quit takes seconds on a busy machine, so the time tells little. A quit
    // that waited for the render would sit out the render's tens of seconds or its deadline, and a deadline
    // gives the face up with its log line; an abandoned glyph logs nothing.
    const auto status = ended(*program);
    const auto quit = std::chrono::duration_cast<milliseconds>(Clock::now() - signalled);
    EXPECT_EQ(status, 0) << program->standard_error();
    EXPECT_EQ(outline_lines(program->standard_error(), "Hostile amplified"), 0u)
        << "the quit waited for the render: " << program->standard_error();
    RecordProperty("quit_ms", std::to_string(quit.count()));
    if (status) {
        std::vector<std::string> left;
        for (const auto& entry : std::filesystem::directory_iterator(temporary)) {
            left.push_back(entry.path().filename().string());
        }
        EXPECT_EQ(left, std::vector<std::string>{});
        // Nothing the program started but its shells (which the hang-up ends in their own time) outlives it.
        const auto outlived = [&] {
            std::string running;
            for (const auto& still : test_support::list_processes()) {
                for (const auto& process : below) {
                    if (still.pid == process.pid && still.running() && still.argv == process.argv &&
                        !process.argv.empty() && !process.argv[0].ends_with("bash")) {
                        running += process.argv[0] + " ";
                    }
                }
            }
            return running;
        };
        EXPECT_TRUE(eventually([&] { return outlived().empty(); })) << outlived();
    }
    kill_all(*program);
}

// An honest SVG font of thousands of glyphs (each its own small document, as an emoji font's), named after the
// default family and printed page by page two points larger than the default and four more, with the program on
// two cores kept busy: each page ends up all in the documents' colours with no key pressed (a glyph a frame could not
// wait for is shown by its white outline only until a later frame draws it), and the font is never given up.
class GuiHonestSvgFont : public GuiTerminals {};

TEST_F(GuiHonestSvgFont, ThousandsOfGlyphsKeepTheirColourOnABusyMachine) {
    constexpr int kGlyphs = 3000, kPerLine = 20, kPage = 300;
    const std::filesystem::path fonts = home / ".local" / "share" / "fonts";
    std::filesystem::create_directories(fonts);
    const auto made = x11({"/usr/bin/python3", MANY_SVG_FONT_SCRIPT, (fonts / "svg_many.ttf").string(),
                           std::to_string(kGlyphs)});
    ASSERT_EQ(made.status, 0) << made.err;
    std::filesystem::create_directories(config / "wendlow");
    std::ofstream(config / "wendlow" / "vessa.conf") << "font-family = JetBrains Mono\nfont-family = SVG Many\n";
    // Prints the font's glyphs a page at a time, the cursor hidden, and waits for ~/next-<size>-<page> before
    // the next; ~/printed-<size>-<page> says a page is out, ~/done-<size> that all are.
    std::ofstream(home / "pages.sh") << fmt::format(
        "size=$1\n"
        "printf '\\e[?25l'\n"
        "for ((page = 0; page < {0}; page += {1})); do\n"
        "  clear\n"
        "  for ((i = page; i < page + {1} && i < {0}; i++)); do\n"
        "    printf -v hex '%08x' $((0x100000 + i))\n"
        "    printf \"\\U$hex\"\n"
        "    (( (i + 1) % {2} == 0 )) && printf '\\n'\n"
        "  done\n"
        "  touch ~/printed-$size-$page\n"
        "  until [ -e ~/next-$size-$page ]; do sleep 0.05; done\n"
        "done\n"
        "printf '\\e[?25h'\n"
        "touch ~/done-$size\n",
        kGlyphs, kPage, kPerLine);

    ShellWindow shell = open_shell_window();
    auto& program = *shell.program;
    ASSERT_FALSE(shell.id.empty()) << program.standard_error();
    const Geometry at = shell.at;
    ASSERT_TRUE(shells_prompted(1));

    // Two cores busy, the program held on them, for the length of this case.
    test_support::BusyCores busy;
    busy.hold_process(program.pid());

    // The pane's text area holds the page alone: no white outline pixel, the documents' red, and the same
    // pixels twice in a row (the frame is complete). Grabbed as raw bytes: a text line a pixel would cost the
    // sanitizer build more than the program's frames.
    const int left = at.area_left() + 3, top = at.area_top() + 3;
    const int width = at.area_width() - 6, height = at.area_height() - 6;
    const std::string crop = fmt::format("{}x{}+{}+{}", width, height, left, top);
    std::optional<std::string> last;
    std::size_t white = 0, red = 0;
    const auto page_coloured = [&] {
        std::string pixels = x11({"/usr/bin/import", "-window", "root", "-crop", crop, "-depth", "8", "rgb:-"}).out;
        if (pixels.size() != static_cast<std::size_t>(width) * height * 3) return false;
        white = red = 0;
        for (std::size_t at = 0; at < pixels.size(); at += 3) {
            const auto r = static_cast<unsigned char>(pixels[at]), g = static_cast<unsigned char>(pixels[at + 1]),
                       b = static_cast<unsigned char>(pixels[at + 2]);
            white += r == 0xFF && g == 0xFF && b == 0xFF;
            red += r == 0xFF && g == 0 && b == 0;
        }
        const bool same = last == pixels;
        last = std::move(pixels);
        return white == 0 && red > 0 && same;
    };
    int points = 0;
    for (const int size : {2, 6}) {
        SCOPED_TRACE(size);
        for (; points < size; ++points) ASSERT_TRUE(keys({"super+equal"}));
        clear_prompts();
        ASSERT_TRUE(type("bash ~/pages.sh " + std::to_string(size)));
        ASSERT_TRUE(keys({"Return"}));
        for (int page = 0; page < kGlyphs; page += kPage) {
            SCOPED_TRACE(page);
            const std::string suffix = std::to_string(size) + "-" + std::to_string(page);
            ASSERT_TRUE(eventually([&] { return std::filesystem::exists(home / ("printed-" + suffix)); }))
                << program.standard_error();
            last.reset();
            EXPECT_TRUE(eventually(page_coloured))
                << white << " white pixels, " << red << " red; " << program.standard_error();
            std::ofstream(home / ("next-" + suffix)) << "";
        }
        ASSERT_TRUE(eventually([&] { return std::filesystem::exists(home / ("done-" + std::to_string(size))); }));
    }
    const std::string log = program.standard_error();
    EXPECT_EQ(log.find("SVG glyph drawn from its outline instead: font=SVG Many"), std::string::npos) << log;
    // The script's last file comes before its end: quitting while it runs would ask first.
    ASSERT_TRUE(shells_prompted(1));
    ASSERT_TRUE(keys({"super+q"}));
    // The sanitizer build's exit is mostly its own work, the leak checker's scan of the glyph caches: seconds
    // on this test's busy cores, more with other work beside them.
    EXPECT_EQ(ended(program), 0) << program.standard_error();
}

}  // namespace
}  // namespace wendlow
