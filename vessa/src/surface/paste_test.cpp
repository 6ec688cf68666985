/*
 * Tests clipboard pastes and OSC 52 clipboard requests on a threadless surface. Paste cases send
 * the surface's writes through a real pseudo-terminal to a child that prints every byte it
 * receives, so each expectation is what a program actually reads after paste protection and
 * sanitising. PasteFixture rebuilds the surface for each configuration and switches bracketed
 * paste with the terminal mutex held. The clipboard tests follow a request from
 * startClipboardRequest to the host's read, then through completeClipboardRequest to a write, a
 * confirmation request or a host clipboard write.
 */
#include "surface/paste.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <sstream>
#include <string>

#include "io/pty.h"
#include "os/log_capture.h"
#include "surface/surface_messages.h"
#include "surface/surface_test_support.h"

namespace vessa {
namespace {

// A child on a real pseudo-terminal in raw mode without echo that prints every byte it receives in hex, one
// per line: what the terminal driver delivers to a program, untouched.
class RawDumper {
  public:
    // Opens the pair at 24 × 80 and forks. The child becomes a session leader with the slave as
    // its controlling terminal and as standard input, output and error. The shell puts the line in
    // raw mode without echo, so the driver neither echoes nor translates carriage returns and line
    // feeds. Then od prints each byte, duplicates included, as hex on its own line.
    RawDumper() {
        winsize size{24, 80, 0, 0};
        auto pty = openPty(size);
        EXPECT_TRUE(pty.has_value());
        if (!pty) return;
        master_ = pty->master;
        pid_ = fork();
        if (pid_ == 0) {
            setsid();
            ioctl(pty->slave, TIOCSCTTY, 0);
            dup2(pty->slave, 0);
            dup2(pty->slave, 1);
            dup2(pty->slave, 2);
            execl("/bin/sh", "sh", "-c", "stty raw -echo && printf 'ready\\n' && exec od -An -tx1 -v -w1", nullptr);
            // Reached only if exec fails.
            _exit(127);
        }
        // The parent keeps only the master; the ready line shows the terminal settings are in
        // effect before any test writes.
        close(pty->slave);
        EXPECT_THAT(readUntil("ready\n"), ::testing::HasSubstr("ready"));
    }
    ~RawDumper() {
        // The child is killed outright, since od never ends on its own, and then reaped.
        if (master_ >= 0) close(master_);
        if (pid_ > 0) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
    }

    // Writes `bytes` to the terminal and returns what the child read, as bytes again.
    std::string roundTrip(const std::string& bytes) {
        // Loops over partial writes and gives up on an error or a zero-byte write.
        std::size_t written = 0;
        while (written < bytes.size()) {
            const ssize_t n = write(master_, bytes.data() + written, bytes.size() - written);
            if (n <= 0) break;
            written += static_cast<std::size_t>(n);
        }
        std::string received;
        std::string pending;
        // Reads until as many bytes have been decoded as were written, or until a five-second poll
        // times out. Each complete line is parsed as one hex byte, and any unfinished line stays
        // in pending for the next chunk.
        while (received.size() < bytes.size()) {
            const std::string chunk = readSome();
            if (chunk.empty()) break;
            pending += chunk;
            std::size_t newline;
            while ((newline = pending.find('\n')) != std::string::npos) {
                std::istringstream line(pending.substr(0, newline));
                pending.erase(0, newline + 1);
                unsigned value;
                if (line >> std::hex >> value) received += static_cast<char>(value);
            }
        }
        return received;
    }

  private:
    // Empty on timeout, error or end of file, which ends both read loops.
    std::string readSome() {
        pollfd fd{master_, POLLIN, 0};
        if (poll(&fd, 1, 5000) <= 0) return {};
        char buffer[4096];
        const ssize_t n = read(master_, buffer, sizeof buffer);
        return n > 0 ? std::string(buffer, static_cast<std::size_t>(n)) : std::string();
    }
    std::string readUntil(std::string_view marker) {
        std::string text;
        while (text.find(marker) == std::string::npos) {
            const std::string chunk = readSome();
            if (chunk.empty()) break;
            text += chunk;
        }
        return text;
    }

    int master_ = -1;
    pid_t pid_ = -1;
};

struct PasteFixture : ::testing::Test {
    void configure(bool protection, bool bracketedSafe) {
        // Emplacing replaces any earlier surface, so each case starts from a fresh surface with an
        // empty mailbox.
        f.emplace([&](Config& config) {
            config.clipboard_paste_protection = protection;
            config.clipboard_paste_bracketed_safe = bracketedSafe;
        });
    }
    void setBracketed(bool on) {
        std::lock_guard lock(f->surface.terminalMutex);
        // Feeds the mode switch through the terminal, as an application would, under the terminal
        // mutex.
        test_support::feedTerminal(*f->surface.terminal, on ? "\x1b[?2004h" : "\x1b[?2004l");
    }
    std::optional<test_support::ThreadlessSurface> f;
};

TEST_F(PasteFixture, ProtectionDecidesWhatReachesTheProgram) {
    RawDumper dumper;
    struct Case {
        bool protection;
        bool bracketed;
        bool bracketedSafe;
        std::string text;
        bool refused;
        std::string received;  // by the program, when not refused
    };
    const std::string end = "\x1b[201~";
    // With protection on, a line feed or carriage return is refused unless the paste is bracketed
    // and bracketedSafe trusts it, and the end sequence is refused even then. Without protection
    // nothing is refused: outside bracketed mode a line feed arrives as a carriage return, inside
    // it stays, and the end sequence's ESC arrives as a space.
    const Case cases[] = {
        {true, false, false, "ls\n", true, ""},
        {true, false, false, "ls", false, "ls"},
        {true, false, true, "ls\n", true, ""},
        {true, false, false, "a" + end, true, ""},
        {true, true, true, "echo a\necho b\n", false, "\x1b[200~echo a\necho b\n\x1b[201~"},
        {true, true, true, "x" + end + "rm -rf ~\n", true, ""},
        {true, true, false, "echo a\necho b", true, ""},
        {true, true, false, "one line", false, "\x1b[200~one line\x1b[201~"},
        // A carriage return submits a line as a line feed does, alone, before a line feed or at the end.
        {true, false, false, "echo crline\rtouch ~/PWNED\r", true, ""},
        {true, false, false, "ls\r\n", true, ""},
        {true, false, false, "ls\r", true, ""},
        {true, false, true, "ls\r", true, ""},
        {true, true, false, "echo a\recho b", true, ""},
        {true, true, false, "ls\r\n", true, ""},
        {true, true, false, "ls\r", true, ""},
        {true, true, true, "echo a\recho b\r\n", false, "\x1b[200~echo a\recho b\r\n\x1b[201~"},
        {true, true, true, "x\r" + end, true, ""},
        {false, false, false, "ls\n", false, "ls\r"},
        {false, true, false, "a\nb", false, "\x1b[200~a\nb\x1b[201~"},
        // An unprotected paste still never sends the end sequence's ESC.
        {false, true, false, "a" + end + "b", false, "\x1b[200~a [201~b\x1b[201~"},
    };
    for (const Case& c : cases) {
        configure(c.protection, c.bracketedSafe);
        setBracketed(c.bracketed);
        // allowUnsafe is false, so only the protection settings decide.
        auto outcome = f->surface.completeClipboardPaste(c.text, false);
        ASSERT_TRUE(outcome.has_value());
        const std::string written = f->takeWrites();
        const auto trace = ::testing::Message() << "protection " << c.protection << " bracketed " << c.bracketed
                                                << " safe " << c.bracketedSafe << " text " << ::testing::PrintToString(c.text);
        EXPECT_EQ(*outcome == PasteOutcome::unsafe, c.refused) << trace;
        if (c.refused) {
            // A refused paste writes nothing at all, not even the bracket start.
            EXPECT_TRUE(written.empty()) << trace;
            continue;
        }
        // The written bytes pass through the real terminal and must arrive exactly as the expected
        // bytes.
        EXPECT_EQ(dumper.roundTrip(written), c.received) << trace;
    }
}

TEST_F(PasteFixture, ControlBytesArriveAsSpacesTabsUnchanged) {
    RawDumper dumper;
    struct Case {
        std::string text;
        bool bracketed;
        std::string received;
    };
    const Case cases[] = {
        {"a\x1b[31mb", false, "a [31mb"},
        {"stop\x03here", false, "stop here"},
        {"del\x7f", true, "\x1b[200~del \x1b[201~"},
        {"col\tumn\r", false, "col\tumn\r"},
        {std::string("nul\0\x04\x1a\x1c", 7), false, "nul    "},
        {"\x01\x02\x07", false, "\x01\x02\x07"},
    };
    for (const Case& c : cases) {
        configure(false, false);
        setBracketed(c.bracketed);
        ASSERT_TRUE(f->surface.completeClipboardPaste(c.text, false).has_value());
        EXPECT_EQ(dumper.roundTrip(f->takeWrites()), c.received) << ::testing::PrintToString(c.text);
    }
}

TEST_F(PasteFixture, ShortPiecesTravelInsideTheMessageLongOnesOwned) {
    configure(false, false);
    setBracketed(true);
    // 39 bytes is one more than fits inline, so the body goes in an owned buffer between the two
    // inline bracket sequences; 38 bytes travel inline like them.
    const std::string longText(39, 'x');
    ASSERT_TRUE(f->surface.completeClipboardPaste(longText, false).has_value());
    using K = IoMessageKind;
    EXPECT_EQ(f->ioKinds(), (std::vector<K>{K::write_small, K::write_alloc, K::write_small}));
    ASSERT_TRUE(f->surface.completeClipboardPaste(std::string(38, 'y'), false).has_value());
    EXPECT_EQ(f->ioKinds(), (std::vector<K>{K::write_small, K::write_small, K::write_small}));
}

TEST_F(PasteFixture, EmptyPasteWritesNothingAndDoesNotScroll) {
    configure(true, false);
    ASSERT_TRUE(f->surface.completeClipboardPaste("", false).has_value());
    // An empty paste returns before taking the lock: no message, no scroll to the bottom and no
    // renderer wake.
    EXPECT_TRUE(f->ioMessages().empty());
    EXPECT_EQ(f->renderer.wakes, 0);
}

TEST_F(PasteFixture, ReadOnlySurfaceOnlyScrollsToTheBottom) {
    configure(false, false);
    {
        std::lock_guard lock(f->surface.terminalMutex);
        test_support::feedTerminal(*f->surface.terminal, std::string(20, '\n'));
        // Twenty line feeds create scrollback, and the viewport is put at its top so the scroll to
        // the bottom can be seen.
        f->surface.terminal->screen().scrollViewport({ScreenScroll::Tag::ToTop});
    }
    f->surface.readOnly = true;
    // Even with allowUnsafe, a read-only surface queues no write but still scrolls to the bottom,
    // waking the renderer once.
    ASSERT_TRUE(f->surface.completeClipboardPaste("ls", true).has_value());
    EXPECT_TRUE(f->ioMessages().empty());
    EXPECT_EQ(f->renderer.wakes, 1);
    EXPECT_EQ(f->surface.terminal->screen().pages().viewport(), ViewportMode::Active);
}

TEST_F(PasteFixture, UnsafePasteIsLoggedAndConfirmedThroughTheRequest) {
    configure(true, false);
    f->host.acceptReads = true;
    // A paste request reaches the host as a read, whose request pointer the test hands back as the
    // host would.
    auto started = f->surface.startClipboardRequest(VESSA_CLIPBOARD_STANDARD, {ClipboardRequest::Kind::paste, 0});
    ASSERT_TRUE(started.has_value());
    ASSERT_TRUE(*started);
    ASSERT_EQ(f->host.reads.size(), 1u);
    void* request = f->host.reads[0].request;

    LogCapture capture;
    // Unconfirmed and unsafe under protection: nothing is written, the host is asked to confirm
    // the same text for the same request with kind 0, and the refusal is logged at info level.
    f->surface.completeClipboardRequest("ls\n", static_cast<ClipboardRequest*>(request), false);
    EXPECT_TRUE(f->ioMessages().empty());
    ASSERT_EQ(f->host.confirms.size(), 1u);
    EXPECT_EQ(f->host.confirms[0].text, "ls\n");
    EXPECT_EQ(f->host.confirms[0].request, request);
    EXPECT_EQ(f->host.confirms[0].kind, 0);
    EXPECT_THAT(capture.entries(),
                ::testing::Contains(LogEntry{LogLevel::Info, "surface",
                                             "potentially unsafe paste detected, rejecting until confirmation"}));

    // The confirmed completion writes it and frees the request (the leak checker sees the rest).
    f->surface.completeClipboardRequest("ls\n", static_cast<ClipboardRequest*>(request), true);
    // Written outside bracketed mode, so the line feed becomes a carriage return.
    EXPECT_EQ(f->takeWrites(), "ls\r");
}

TEST_F(PasteFixture, RefusedReadRequestIsFreedAndDenyAsksNothing) {
    configure(true, false);
    // A host that refuses the read still records it at the selection clipboard, and
    // startClipboardRequest reports false.
    f->host.acceptReads = false;
    auto started = f->surface.startClipboardRequest(VESSA_CLIPBOARD_SELECTION, {ClipboardRequest::Kind::paste, 0});
    ASSERT_TRUE(started.has_value());
    EXPECT_FALSE(*started);
    ASSERT_EQ(f->host.reads.size(), 1u);
    EXPECT_EQ(f->host.reads[0].location, VESSA_CLIPBOARD_SELECTION);

    test_support::ThreadlessSurface denying([](Config& config) { config.clipboard_read = config::ClipboardAccess::deny; });
    denying.host.acceptReads = true;
    // Under deny, an OSC 52 read is answered false without asking the host at all.
    auto read = denying.surface.startClipboardRequest(VESSA_CLIPBOARD_STANDARD, {ClipboardRequest::Kind::osc_52_read, 1});
    ASSERT_TRUE(read.has_value());
    EXPECT_FALSE(*read);
    EXPECT_TRUE(denying.host.reads.empty());
    // A paste is the user's own and is never denied.
    auto paste = denying.surface.startClipboardRequest(VESSA_CLIPBOARD_STANDARD, {ClipboardRequest::Kind::paste, 0});
    ASSERT_TRUE(paste.has_value());
    EXPECT_TRUE(*paste);
    // Completes the paste request with empty text, which writes nothing, so the request does not
    // outlive the test.
    denying.surface.completeClipboardRequest("", static_cast<ClipboardRequest*>(denying.host.reads[0].request), false);
}

TEST(ClipboardOsc52Read, ReplyByLocationAndConfirmation) {
    using Access = config::ClipboardAccess;
    struct Case {
        Access access;
        std::uint8_t location;
        const char* text;
        bool confirmed;
        std::string written;
        bool asked;
    };
    // Under allow, the reply is written at once, with the clipboard letter chosen by location (0
    // gives c, 1 gives s, 2 gives p) and the text encoded; an empty text gives an empty payload.
    // Under ask, an unconfirmed completion writes nothing and asks the host with kind 1, and
    // completing again confirmed writes the reply.
    const Case cases[] = {
        {Access::allow, 1, "hi", false, "\x1b]52;s;aGk=\x1b\\", false},
        {Access::allow, 0, "", false, "\x1b]52;c;\x1b\\", false},
        {Access::allow, 2, "abc", false, "\x1b]52;p;YWJj\x1b\\", false},
        {Access::ask, 0, "hi", false, "", true},
        {Access::ask, 0, "hi", true, "\x1b]52;c;aGk=\x1b\\", false},
    };
    for (const Case& c : cases) {
        test_support::ThreadlessSurface f([&](Config& config) { config.clipboard_read = c.access; });
        f.host.acceptReads = true;
        ASSERT_TRUE(f.surface.startClipboardRequest(VESSA_CLIPBOARD_STANDARD,
                                                    {ClipboardRequest::Kind::osc_52_read, c.location}).value());
        auto* request = static_cast<ClipboardRequest*>(f.host.reads.at(0).request);
        f.surface.completeClipboardRequest(c.text, request, c.confirmed);
        EXPECT_EQ(f.takeWrites(), c.written) << ::testing::Message() << c.text << " " << int(c.location);
        EXPECT_EQ(f.host.confirms.size(), c.asked ? 1u : 0u);
        if (c.asked) {
            EXPECT_EQ(f.host.confirms[0].kind, 1);
            f.surface.completeClipboardRequest(c.text, request, true);
            EXPECT_EQ(f.takeWrites(), "\x1b]52;c;aGk=\x1b\\");
        }
    }
}

TEST(ClipboardOsc52Read, ReadOnlySurfaceWritesNoReply) {
    test_support::ThreadlessSurface f([](Config& config) { config.clipboard_read = config::ClipboardAccess::allow; });
    f.host.acceptReads = true;
    // A read-only surface drops the reply even under allow.
    f.surface.readOnly = true;
    ASSERT_TRUE(f.surface.startClipboardRequest(VESSA_CLIPBOARD_STANDARD, {ClipboardRequest::Kind::osc_52_read, 0}).value());
    f.surface.completeClipboardRequest("hi", static_cast<ClipboardRequest*>(f.host.reads.at(0).request), false);
    EXPECT_TRUE(f.ioMessages().empty());
}

TEST(ClipboardOsc52Write, ConfirmedWriteReachesTheHostUnconfirmedAsksAgain) {
    for (bool confirmed : {false, true}) {
        test_support::ThreadlessSurface f;
        // Location 2 of a write request reaches the host as the primary clipboard, as plain text,
        // with confirmation requested exactly when the completion was not confirmed.
        auto* request = new ClipboardRequest{ClipboardRequest::Kind::osc_52_write, 2};
        f.surface.completeClipboardRequest("text", request, confirmed);
        ASSERT_EQ(f.host.writes.size(), 1u);
        EXPECT_EQ(f.host.writes[0].location, VESSA_CLIPBOARD_PRIMARY);
        EXPECT_EQ(f.host.writes[0].mime, "text/plain");
        EXPECT_EQ(f.host.writes[0].text, "text");
        EXPECT_EQ(f.host.writes[0].confirm, !confirmed);
    }
}

}  // namespace
}  // namespace vessa
