// Feeds what real programs wrote in a 100 x 30 tmux pane to a stream-driven terminal of the same
// size and compares its screen text with the screen tmux showed for the same bytes: at the end,
// while a full-screen program runs and after it quit, and after a resize of the pane.
// The recordings and the script that makes them: tests/testdata/recordings, record_in_tmux.sh.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "screen/screen_invariants.h"
#include "stream/stream.h"
#include "stream/terminal_stream_handler.h"
#include "support/screen_text_dump.h"
#include "terminal/terminal_test_support.h"

namespace wendlow {
namespace {

constexpr std::uint16_t kCols = 100;
constexpr std::uint16_t kRows = 30;

std::string read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    EXPECT_TRUE(in.good()) << "cannot read " << path;
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        lines.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return lines;
}

// A row (1-based, as tmux counts them) where our screen is expected to differ from tmux's.
struct ExpectedDifference {
    std::size_t row;
    const char* why;
};

struct Recording {
    const char* name;
    std::vector<ExpectedDifference> differences;
};

struct Cursor {
    std::uint16_t x = 0;
    std::uint16_t y = 0;
    bool operator==(const Cursor&) const = default;
};

std::ostream& operator<<(std::ostream& out, const Cursor& cursor) {
    return out << "(" << cursor.x << ", " << cursor.y << ")";
}

struct Fed {
    std::string text;
    Cursor cursor;
};

// Where the terminal is resized while the output is fed: after `offset` bytes.
struct ResizeAt {
    std::size_t offset = 0;
    std::uint16_t cols = 0;
    std::uint16_t rows = 0;
};

// The screen text and cursor after feeding `bytes` in pieces of `piece` bytes, as reads from a
// pseudo-terminal would split them; both screens must be sound afterwards.
Fed feed(std::string_view bytes, std::size_t piece, const std::string& context,
         std::optional<ResizeAt> resize = std::nullopt) {
    auto terminal = vessa::test_support::makeTerminal(kCols, kRows);
    {
        vessa::Stream<vessa::TerminalStreamHandler> stream{vessa::TerminalStreamHandler{*terminal}};
        stream.setOscAllocator(terminal->memory());
        auto feedRange = [&](std::string_view range) {
            for (std::size_t i = 0; i < range.size(); i += piece) stream.nextSlice(range.substr(i, piece));
        };
        const std::size_t split = resize ? std::min(resize->offset, bytes.size()) : bytes.size();
        feedRange(bytes.substr(0, split));
        if (resize) {
            EXPECT_TRUE(terminal->resize(vessa::PageMemory::system(), {resize->cols, resize->rows, std::nullopt}));
        }
        feedRange(bytes.substr(split));
        EXPECT_FALSE(stream.handler().actionFailed) << context;
    }
    for (vessa::ScreenKey key : {vessa::ScreenKey::Primary, vessa::ScreenKey::Alternate}) {
        if (vessa::TerminalScreen* entry = terminal->screenFor(key)) {
            for (const std::string& violation : vessa::screenInvariantViolations(*entry->screen)) {
                ADD_FAILURE() << context << ": " << violation;
            }
        }
    }
    return {test_support::screen_text_dump(terminal->screen()), {terminal->cursor().x, terminal->cursor().y}};
}

Cursor read_cursor(const std::string& path) {
    std::ifstream in(path);
    Cursor cursor;
    in >> cursor.x >> cursor.y;
    EXPECT_TRUE(in) << "cannot read the cursor position in " << path;
    return cursor;
}

const std::vector<Recording>& recordings() {
    static const std::vector<Recording> all = {
        {"ls", {}},
        {"ls_hyperlink", {}},
        {"git_log", {}},
        {"vim", {}},
        {"less", {}},
        {"top", {}},
    };
    return all;
}

std::string recording_path(const std::string& name, const std::string& suffix) {
    return std::string(RECORDINGS_DIR) + "/" + name + suffix;
}

std::size_t read_number(const std::string& path) {
    std::ifstream in(path);
    std::size_t value = 0;
    in >> value;
    EXPECT_TRUE(in) << "cannot read a number in " << path;
    return value;
}

// Compares our screen with tmux's capture (NAME + suffix + ".screen" and ".cursor"), row by row
// except where a listed difference says why they differ.
void expect_matches_tmux(const Fed& fed, const std::string& name, const char* suffix,
                         const std::vector<ExpectedDifference>& differences, std::size_t rows) {
    SCOPED_TRACE(name + suffix);
    const std::vector<std::string> expected = lines_of(read_file(recording_path(name, std::string(suffix) + ".screen")));
    const std::vector<std::string> actual = lines_of(fed.text);
    EXPECT_EQ(fed.cursor, read_cursor(recording_path(name, std::string(suffix) + ".cursor"))) << "cursor";
    ASSERT_EQ(expected.size(), rows) << "the capture holds one line per row";
    ASSERT_EQ(actual.size(), rows);

    std::map<std::size_t, const char*> listed;
    for (const ExpectedDifference& difference : differences) {
        ASSERT_TRUE(listed.emplace(difference.row, difference.why).second)
            << "row " << difference.row << " listed twice";
        ASSERT_GE(difference.row, 1u);
        ASSERT_LE(difference.row, rows);
    }
    for (std::size_t row = 1; row <= rows; ++row) {
        const std::string& theirs = expected[row - 1];
        const std::string& ours = actual[row - 1];
        if (const auto entry = listed.find(row); entry != listed.end()) {
            // Once the difference is gone the entry must go too, so the list stays true.
            EXPECT_NE(ours, theirs) << "row " << row << " now matches tmux: remove its entry (" << entry->second
                                    << ")";
        } else {
            EXPECT_EQ(ours, theirs) << "row " << row;
        }
    }
}

TEST(RecordedOutput, ScreenTextAndCursorMatchTmuxExceptTheListedRows) {
    for (const Recording& recording : recordings()) {
        const std::string bytes = read_file(recording_path(recording.name, ".out"));
        ASSERT_FALSE(bytes.empty()) << recording.name;
        expect_matches_tmux(feed(bytes, 64 * 1024, recording.name), recording.name, "", recording.differences, kRows);
    }
}

// A full-screen program started after some shell output: while it runs (on the alternate
// screen) and after it quit (the shell's screen and cursor back).
struct Session {
    const char* name;
    std::vector<ExpectedDifference> during;
    std::vector<ExpectedDifference> after;
};

TEST(RecordedOutput, FullScreenProgramsAndTheScreenTheyLeave) {
    const Session sessions[] = {
        {"vim_session", {}, {}},
        {"less_session", {}, {}},
        {"htop_session", {}, {}},
    };
    for (const Session& session : sessions) {
        const std::string bytes = read_file(recording_path(session.name, ".out"));
        const std::size_t running = read_number(recording_path(session.name, ".during.bytes"));
        ASSERT_LT(running, bytes.size()) << session.name;
        const Fed during = feed(std::string_view(bytes).substr(0, running), 64 * 1024, session.name);
        expect_matches_tmux(during, session.name, ".during", session.during, kRows);
        expect_matches_tmux(feed(bytes, 64 * 1024, session.name), session.name, "", session.after, kRows);
    }
}

// tmux resized the pane while the shell idled after long wrapped lines; the terminal is resized
// at the same byte and must reflow the same way.
TEST(RecordedOutput, ResizeReflowsLikeTmux) {
    const std::string name = "resize_idle";
    const std::string bytes = read_file(recording_path(name, ".out"));
    std::ifstream in(recording_path(name, ".resize"));
    ResizeAt resize;
    in >> resize.offset >> resize.cols >> resize.rows;
    ASSERT_TRUE(in) << "cannot read " << name << ".resize";
    for (const std::size_t piece : {std::size_t{1}, std::size_t{64 * 1024}}) {
        SCOPED_TRACE(piece);
        expect_matches_tmux(feed(bytes, piece, name, resize), name, "", {}, resize.rows);
    }
}

// Reads split the output anywhere: inside escape sequences, UTF-8 sequences and text runs.
// Every split must leave the same screen as one large read.
TEST(RecordedOutput, ScreenDoesNotDependOnHowReadsSplitTheOutput) {
    for (const Recording& recording : recordings()) {
        SCOPED_TRACE(recording.name);
        const std::string bytes = read_file(recording_path(recording.name, ".out"));
        const Fed whole = feed(bytes, bytes.size(), recording.name);
        for (const std::size_t piece : {1, 2, 3, 7, 64, 4095}) {
            const Fed split = feed(bytes, piece, recording.name);
            EXPECT_EQ(split.text, whole.text) << "pieces of " << piece << " bytes";
            EXPECT_EQ(split.cursor, whole.cursor) << "pieces of " << piece << " bytes";
        }
    }
}

// ls --hyperlink=always -R links every name it prints to the file's URL (a symbolic link to its
// target's), percent-encoded. Each name's cells, and only they, must carry its link, one
// link per name.
TEST(RecordedOutput, LsLinksEveryFileNameAndNothingElse) {
    struct Linked {
        std::string text;
        std::string uriEnd;
    };
    const std::vector<Linked> expected = {
        {"tree", "/tree"},
        {"archive.tar.gz", "/tree/archive.tar.gz"},
        {"bin", "/tree/bin"},
        {"broken-link", "/tree/does-not-exist"},
        {"docs", "/tree/docs"},
        {"empty dir", "/tree/empty%20dir"},
        {"main-link", "/tree/src/main.cpp"},
        {"picture.png", "/tree/picture.png"},
        {"src", "/tree/src"},
        {"tree/bin", "/tree/bin"},
        {"run.sh", "/tree/bin/run.sh"},
        {"tree/docs", "/tree/docs"},
        {"README.md", "/tree/docs/README.md"},
        {"notes.txt", "/tree/docs/notes.txt"},
        {"'tree/empty dir'", "/tree/empty%20dir"},
        {"tree/src", "/tree/src"},
        {"main.cpp", "/tree/src/main.cpp"},
        {"parser", "/tree/src/parser"},
        {"tree/src/parser", "/tree/src/parser"},
        {"parser.cpp", "/tree/src/parser/parser.cpp"},
        {"parser.h", "/tree/src/parser/parser.h"},
    };
    const std::string bytes = read_file(recording_path("ls_hyperlink", ".out"));
    auto terminal = vessa::test_support::makeTerminal(kCols, kRows);
    vessa::Stream<vessa::TerminalStreamHandler> stream{vessa::TerminalStreamHandler{*terminal}};
    stream.setOscAllocator(terminal->memory());
    stream.nextSlice(bytes);
    ASSERT_FALSE(stream.handler().actionFailed);

    // Runs of neighbouring cells with one link, in screen order.
    std::vector<Linked> runs;
    std::vector<std::string> links;
    for (std::uint16_t y = 0; y < kRows; ++y) {
        std::optional<std::string> previous;
        const auto pin = terminal->screen().pages().pin(vessa::Point{vessa::PointTag::Active, 0, y});
        vessa::Page& page = pin->node->page();
        const vessa::Cell* cells = page.cells(page.row(pin->y));
        for (std::uint16_t x = 0; x < kCols; ++x) {
            const std::optional<std::string> link = vessa::test_support::cellLinkAt(*terminal, x, y);
            // The recording is ASCII.
            const char c = cells[x].hasText() ? static_cast<char>(cells[x].codepoint()) : ' ';
            if (link && link == previous) {
                runs.back().text += c;
            } else if (link) {
                runs.push_back({std::string(1, c), link->substr(0, link->find(' '))});
                links.push_back(*link);
            }
            previous = link;
        }
    }
    ASSERT_EQ(runs.size(), expected.size());
    for (std::size_t i = 0; i < runs.size(); ++i) {
        EXPECT_EQ(runs[i].text, expected[i].text);
        EXPECT_TRUE(runs[i].uriEnd.starts_with("file://")) << runs[i].uriEnd;
        EXPECT_TRUE(runs[i].uriEnd.ends_with(expected[i].uriEnd)) << runs[i].uriEnd;
    }
    // Each name is its own link, even where two names share a URL.
    std::sort(links.begin(), links.end());
    EXPECT_EQ(std::adjacent_find(links.begin(), links.end()), links.end());
}

}  // namespace
}  // namespace wendlow
