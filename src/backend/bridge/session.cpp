/*
 * Runs the terminal bridge. RawMode switches the input terminal to raw and puts it back when the
 * bridge ends. Session repeatedly connects to the server, attaches as writer or read-only reader,
 * and relays keystrokes, resizes and server output. Each connection ends in an Outcome that run
 * turns into the next step: reconnect, retry as a reader, show a failure and wait, or stop. The
 * socket, the frame and input buffers, the last size sent and the last input time are
 * per-connection state that connect_and_relay resets.
 */
#include "backend/bridge/session.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <variant>

#include "backend/bridge/encode_input.h"
#include "backend/bridge/frame.h"
#include "backend/bridge/handshake.h"
#include "backend/bridge/input_buffer.h"
#include "backend/bridge/messages.h"
#include "backend/bridge/terminal_size.h"
#include "text/error_text.h"
#include "text/lossy_utf8.h"

namespace wendlow::backend::bridge {
namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// Written at each connect before any server output; kFinalRestore is written by RawMode when the
// bridge ends.
constexpr std::string_view kScreenStart = "\x1b[?1049h\x1b[2J\x1b[H\x1b[?2004h";
constexpr std::string_view kMouseOff = "\x1b[?1007l\x1b[?1000l\x1b[?1002l\x1b[?1006l";
// Chosen by handle for MouseMode messages; kMouseOff is also sent at each connect and on failure,
// so reports stay off until the server asks.
constexpr std::string_view kMouseOn = "\x1b[?1007l\x1b[?1000h\x1b[?1002h\x1b[?1006h";
constexpr std::string_view kWriterTitle = "\x1b]2;Fennet\x07";
constexpr std::string_view kReaderTitle = "\x1b]2;[Read-only: another Fennet writer]\x07";
constexpr std::string_view kFinalRestore = "\x1b[?2004l\x1b[?1000l\x1b[?1002l\x1b[?1006l\x1b[?1049l";
// Both the prefix of the failure screen and the reason used when the server closes without one or
// the socket reaches end of file.
constexpr std::string_view kDisconnected = "Fennet disconnected";

constexpr std::size_t kReadSize = 65536;
constexpr std::size_t kWaitReadSize = 4096;
// relay wakes at least this often even when idle, so size changes and stale keys are noticed
// without other input.
constexpr auto kPollInterval = 50ms;
// A key still held in input_ this long after the last read is sent on its own.
constexpr auto kStaleInput = 80ms;
constexpr auto kReconnectWait = 1s;
// The wait is polled in steps of at most this, so one second takes about ten polls.
constexpr auto kReconnectWaitStep = 100ms;

// A Closed reason containing either phrase makes the bridge attach again read-only instead of
// showing a failure.
bool is_reader_reason(std::string_view reason) {
    return reason.find("already has an attached client") != std::string_view::npos ||
           reason.find("taken over") != std::string_view::npos;
}

// The text without control characters (U+0000–U+001F, U+007F–U+009F), so a server's reason cannot move
// the cursor or change modes when it is shown.
std::string without_controls(std::string_view text) {
    // Made valid first, so every multi-byte sequence is whole and the byte checks below see only
    // real lead bytes.
    const std::string valid = text::lossy_utf8(text);
    std::string cleaned;
    for (std::size_t i = 0; i < valid.size(); ++i) {
        const auto byte = static_cast<std::uint8_t>(valid[i]);
        if (byte < 0x20 || byte == 0x7F) continue;
        // U+0080–U+009F are encoded as 0xC2 followed by 0x80–0x9F, and both bytes are dropped; a
        // lone control byte such as ESC is dropped by the check above.
        if (byte == 0xC2 && i + 1 < valid.size()) {
            const auto next = static_cast<std::uint8_t>(valid[i + 1]);
            if (next >= 0x80 && next <= 0x9F) {
                ++i;
                continue;
            }
        }
        cleaned.push_back(valid[i]);
    }
    return cleaned;
}

// How one connection ended:
// the input ended or hung up;
struct End {};
// the terminal itself failed;
struct Fatal {
    std::string error;
};
// something else failed: shown, then connect again after a second;
struct Failure {
    std::string text;
};
// another client holds the terminal: attach again as a reader;
struct BecomeReader {};
// the wait after a failure is over.
struct Reconnect {};
using Outcome = std::variant<End, Fatal, Failure, BecomeReader, Reconnect>;

// The saved modes of the input terminal, put back (with the final restore sequence) however the bridge ends.
class RawMode {
  public:
    // Fails without changing anything when the descriptor's modes cannot be read, for example when
    // it is not a terminal, or cannot be set; the saved modes are what the destructor puts back.
    static std::expected<RawMode, std::string> enter(const SessionChannels& channels) {
        termios saved{};
        if (::tcgetattr(channels.input, &saved) != 0) return std::unexpected(system_error());
        termios raw = saved;
        ::cfmakeraw(&raw);
        if (::tcsetattr(channels.input, TCSANOW, &raw) != 0) return std::unexpected(system_error());
        return RawMode(channels, saved);
    }
    // The moved-from object goes inactive, so only one destructor restores the terminal.
    RawMode(RawMode&& other) noexcept : channels_(other.channels_), saved_(other.saved_) {
        other.active_ = false;
    }
    RawMode(const RawMode&) = delete;
    RawMode& operator=(const RawMode&) = delete;
    RawMode& operator=(RawMode&&) = delete;
    ~RawMode() {
        if (!active_) return;
        // After a hang-up neither can succeed; there is nobody left to tell.
        ::tcsetattr(channels_.input, TCSANOW, &saved_);
        // Partial writes are continued and EINTR is retried; any other failure or a zero-byte
        // write stops the loop.
        std::string_view rest = kFinalRestore;
        while (!rest.empty()) {
            const ssize_t written = ::write(channels_.output, rest.data(), rest.size());
            if (written < 0 && errno == EINTR) continue;
            if (written <= 0) break;
            rest.remove_prefix(static_cast<std::size_t>(written));
        }
    }

  private:
    RawMode(const SessionChannels& channels, const termios& saved) : channels_(channels), saved_(saved) {}
    SessionChannels channels_;
    termios saved_;
    bool active_ = true;
};

class Session {
  public:
    Session(std::string_view api_socket_path, std::string_view terminal_id, bool takeover,
            SessionChannels channels)
        : api_socket_path_(api_socket_path),
          terminal_id_(terminal_id),
          takeover_(takeover),
          channels_(channels) {}

    std::expected<void, std::string> run() {
        while (true) {
            // Taken before connecting, so a BecomeReader can tell whether the refusal came to a
            // writer or to a reader.
            const bool was_reader = !writer_;
            Outcome outcome = connect_and_relay();
            if (std::holds_alternative<BecomeReader>(outcome)) {
                writer_ = false;
                takeover_ = false;
                // The first refusal is answered at once; a server that keeps closing even the reader
                // would otherwise be asked again in a tight loop.
                if (!was_reader) continue;
                outcome = wait_before_reconnect();
            } else if (const auto* failure = std::get_if<Failure>(&outcome)) {
                outcome = show_failure(failure->text);
                // After any failure the next attempt is again a writer, but without takeover.
                writer_ = true;
                takeover_ = false;
            }
            // Reconnect and an immediate reader retry fall through to the next pass.
            if (std::holds_alternative<End>(outcome)) return {};
            if (auto* fatal = std::get_if<Fatal>(&outcome)) return std::unexpected(std::move(fatal->error));
        }
    }

  private:
    Outcome connect_and_relay() {
        const WindowSize size = read_window_size(channels_.input);
        auto connected = handshake(api_socket_path_, size, channels_.input);
        // kHungUp means the pane went away while the handshake waited for the server, which ends
        // the session instead of retrying.
        if (!connected && connected.error() == kHungUp) return End{};
        if (!connected) return Failure{connected.error()};
        socket_ = std::move(*connected);

        const std::string attach =
            writer_ ? encode_attach(terminal_id_, takeover_) : encode_attach_read_only(terminal_id_);
        if (auto sent = send_payload(socket_.fd(), attach); !sent) return Failure{sent.error()};
        // Reads happen only once poll reports data, so they may wait without limit; sends keep their limit.
        const timeval no_timeout{0, 0};
        // A zero timeval disables the receive timeout.
        if (::setsockopt(socket_.fd(), SOL_SOCKET, SO_RCVTIMEO, &no_timeout, sizeof no_timeout) != 0) {
            return Failure{system_error()};
        }

        last_input_ = Clock::now();
        // Fresh buffers, so a partial frame or key from the previous connection cannot mix into
        // this one.
        frames_ = FrameBuffer{};
        input_ = InputBuffer{};
        std::string start(kScreenStart);
        start += kMouseOff;
        start += writer_ ? kWriterTitle : kReaderTitle;
        if (auto written = write_output(start); !written) return Failure{written.error()};
        // Set to the size sent in the handshake, so relay sends a resize only after it changes.
        last_size_ = size;

        Outcome outcome = relay();
        socket_.close();
        return outcome;
    }

    Outcome relay() {
        while (true) {
            const WindowSize size = read_window_size(channels_.input);
            // The size is checked on every pass, so a resize reaches the server within about one
            // poll interval.
            if (size != last_size_) {
                if (auto sent = send_payload(socket_.fd(), encode_resize(size)); !sent)
                    return Failure{sent.error()};
                last_size_ = size;
            }

            pollfd fds[2] = {{channels_.input, POLLIN, 0}, {socket_.fd(), POLLIN, 0}};
            if (::poll(fds, 2, static_cast<int>(kPollInterval.count())) < 0) {
                if (errno == EINTR) continue;
                return Failure{system_error()};
            }
            // Input errors and hang-ups end the session before any pending input is read.
            if (fds[0].revents & (POLLERR | POLLHUP | POLLNVAL)) return End{};
            if (fds[0].revents & POLLIN) {
                if (auto outcome = read_input()) return *outcome;
            }
            // Only a writer feeds input_, so only a writer has keys to flush.
            if (writer_ && Clock::now() - last_input_ > kStaleInput) {
                if (const auto key = input_.flush_key()) {
                    if (auto failure = send_chunk(*key)) return *failure;
                }
            }
            // Socket errors and hang-ups go to read_socket as well, where recv reports them as a
            // failure or as end of file.
            if (fds[1].revents & (POLLIN | POLLERR | POLLHUP | POLLNVAL)) {
                if (auto outcome = read_socket()) return *outcome;
            }
        }
    }

    std::optional<Outcome> read_input() {
        char buffer[kReadSize];
        const ssize_t got = ::read(channels_.input, buffer, sizeof buffer);
        if (got < 0) {
            if (errno == EINTR || errno == EAGAIN) return std::nullopt;
            return Failure{system_error()};
        }
        if (got == 0) return End{};
        // Recorded for readers too, though only a writer's flush compares against it.
        last_input_ = Clock::now();
        if (!writer_) return std::nullopt;  // a reader's keystrokes go nowhere
        auto chunks = input_.feed(std::string_view(buffer, static_cast<std::size_t>(got)));
        if (!chunks) return Failure{chunks.error()};
        // The first failed send ends the connection, and any later chunks from this read are not
        // sent.
        for (const auto& chunk : *chunks) {
            if (auto failure = send_chunk(chunk)) return *failure;
        }
        return std::nullopt;
    }

    std::optional<Outcome> send_chunk(std::string_view chunk) {
        auto payload = encode_input(chunk);
        if (!payload) return Failure{payload.error()};
        if (auto sent = send_payload(socket_.fd(), *payload); !sent) return Failure{sent.error()};
        return std::nullopt;
    }

    std::optional<Outcome> read_socket() {
        char buffer[kReadSize];
        const ssize_t got = ::recv(socket_.fd(), buffer, sizeof buffer, 0);
        if (got < 0) {
            if (errno == EINTR || errno == EAGAIN) return std::nullopt;
            return Failure{system_error()};
        }
        if (got == 0) return Failure{std::string(kDisconnected)};
        frames_.append(std::string_view(buffer, static_cast<std::size_t>(got)));
        // Drains every complete frame: next yields an empty optional when only part of a frame is
        // buffered, and an error for a malformed one.
        while (true) {
            const auto next = frames_.next();
            if (!next) return Failure{next.error()};
            if (!*next) return std::nullopt;
            if (auto outcome = handle(**next)) return *outcome;
        }
    }

    std::optional<Outcome> handle(std::string_view payload) {
        auto message = decode_server_message(payload);
        if (!message) return Failure{message.error()};
        if (const auto* output = std::get_if<Output>(&*message)) {
            if (auto written = write_output(output->bytes); !written) return Failure{written.error()};
        } else if (const auto* closed = std::get_if<Closed>(&*message)) {
            const std::string reason = closed->reason.value_or(std::string(kDisconnected));
            // A refusal because another client holds the terminal is not shown; run attaches again
            // read-only.
            if (is_reader_reason(reason)) return BecomeReader{};
            return Failure{reason};
        } else if (const auto* mode = std::get_if<MouseMode>(&*message)) {
            // A reader never turns reports on, since read_input discards whatever a reader types.
            const bool on = mode->wants_reports && writer_;
            if (auto written = write_output(on ? kMouseOn : kMouseOff); !written)
                return Failure{written.error()};
        }
        return std::nullopt;
    }

    Outcome show_failure(std::string_view text) {
        socket_.close();
        std::string display(kMouseOff);
        display += "\x1b[0m\x1b[2J\x1b[H";
        display += kDisconnected;
        display += ": ";
        display += without_controls(text);
        display += "\r\nReconnecting\xE2\x80\xA6";
        if (auto written = write_output(display); !written) {
            // Writing to a terminal that has hung up fails; that is the end of the session, not a fault.
            pollfd input{channels_.input, 0, 0};
            if (::poll(&input, 1, 0) == 1 && (input.revents & (POLLHUP | POLLERR | POLLNVAL)) != 0) return End{};
            return Fatal{written.error()};
        }
        return wait_before_reconnect();
    }

    // Waits a second while still noticing the pane going away; typed bytes are dropped meanwhile.
    Outcome wait_before_reconnect() {
        const auto deadline = Clock::now() + kReconnectWait;
        while (true) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
            // Example: with 1000 ms left the poll waits 100 ms, with 40 ms left it waits 40 ms,
            // and at zero or below the wait ends.
            if (left <= 0ms) return Reconnect{};
            pollfd input{channels_.input, POLLIN, 0};
            const int ready = ::poll(&input, 1, static_cast<int>(std::min(left, kReconnectWaitStep).count()));
            if (ready < 0) {
                if (errno == EINTR) continue;
                return Fatal{system_error()};
            }
            if (input.revents & (POLLERR | POLLHUP | POLLNVAL)) return End{};
            if (input.revents & POLLIN) {
                char buffer[kWaitReadSize];
                const ssize_t got = ::read(channels_.input, buffer, sizeof buffer);
                if (got == 0) return End{};
                // End of file ends the session; EINTR and EAGAIN keep waiting.
                if (got < 0 && errno != EINTR && errno != EAGAIN) return Fatal{system_error()};
            }
        }
    }

    std::expected<void, std::string> write_output(std::string_view bytes) {
        while (!bytes.empty()) {
            const ssize_t written = ::write(channels_.output, bytes.data(), bytes.size());
            if (written < 0) {
                if (errno == EINTR) continue;
                // A full non-blocking output is waited on without limit, then the write is
                // retried.
                if (errno == EAGAIN) {
                    pollfd output{channels_.output, POLLOUT, 0};
                    ::poll(&output, 1, -1);
                    continue;
                }
                return std::unexpected(system_error());
            }
            bytes.remove_prefix(static_cast<std::size_t>(written));
        }
        return {};
    }

    const std::string api_socket_path_;
    const std::string terminal_id_;
    // Used only by the first writer attach; cleared once the bridge becomes a reader or after any
    // failure.
    bool takeover_;
    const SessionChannels channels_;
    // False after a reader refusal until the next failure.
    bool writer_ = true;

    files::Descriptor socket_;
    FrameBuffer frames_;
    InputBuffer input_;
    WindowSize last_size_;
    Clock::time_point last_input_;
};

}  // namespace

std::expected<void, std::string> session(std::string_view api_socket_path, std::string_view terminal_id,
                                         bool takeover, SessionChannels channels) {
    // Entered before the Session is built, so the terminal is restored when raw goes out of scope,
    // whether run succeeds or fails.
    auto raw = RawMode::enter(channels);
    if (!raw) return std::unexpected(raw.error());
    return Session(api_socket_path, terminal_id, takeover, channels).run();
}

}  // namespace wendlow::backend::bridge
