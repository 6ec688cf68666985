/*
 * Plays the terminal-stream side of a fennet server for tests, speaking 4-byte little-endian
 * length-prefixed frames whose payloads start with a varint tag. A background thread polls a wake
 * pipe, the listener and every open connection, buffers each connection's bytes and hands complete
 * frames to on_frame. The first frame on a connection gets the hello answer, and later tag 7 or 8
 * frames are recorded as attaches that the attach policy may answer with a closed frame. Every
 * recorded change bumps generation_ and notifies changed_, which is how wait_until lets a test
 * block until a predicate holds, while send_* push frames to the newest connection.
 */
#include "support/fake_fennet_terminal_server.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

namespace wendlow::test_support {
namespace {

// The wire encoding, written out here on its own so the double does not share the bridge's code.
void put_varint(std::string& out, std::uint64_t value) {
    // Writes the low `size` bytes, least significant first: 0x1234 with size 2 gives 0x34 then
    // 0x12.
    auto put_le = [&out](std::uint64_t v, int size) {
        for (int i = 0; i < size; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
    };
    // Values below 251 are the marker byte itself, and markers 251, 252 and 253 announce a 2-, 4-
    // or 8-byte value; for example 300 becomes 251, 0x2C, 0x01.
    if (value < 251) {
        out.push_back(static_cast<char>(value));
    } else if (value <= 0xFFFF) {
        out.push_back(static_cast<char>(251));
        put_le(value, 2);
    } else if (value <= 0xFFFFFFFF) {
        out.push_back(static_cast<char>(252));
        put_le(value, 4);
    } else {
        out.push_back(static_cast<char>(253));
        put_le(value, 8);
    }
}

// Byte strings are a varint length then the raw bytes, so "abc" becomes 3, 'a', 'b', 'c'.
void put_bytes(std::string& out, std::string_view bytes) {
    put_varint(out, bytes.size());
    out.append(bytes);
}

// Yields nullopt on empty input, on a marker above 253, or when too few bytes follow; by then the
// marker byte has already been consumed.
std::optional<std::uint64_t> take_varint(std::string_view& in) {
    if (in.empty()) return std::nullopt;
    const auto marker = static_cast<std::uint8_t>(in[0]);
    in.remove_prefix(1);
    if (marker < 251) return marker;
    const std::size_t size = marker == 251 ? 2 : marker == 252 ? 4 : marker == 253 ? 8 : 0;
    if (size == 0 || in.size() < size) return std::nullopt;
    std::uint64_t value = 0;
    for (std::size_t i = 0; i < size; ++i)
        value |= std::uint64_t{static_cast<std::uint8_t>(in[i])} << (8 * i);
    in.remove_prefix(size);
    return value;
}

// Fails when the length cannot be read or claims more bytes than remain, leaving the caller to
// drop the frame.
std::optional<std::string> take_bytes(std::string_view& in) {
    const auto length = take_varint(in);
    if (!length || *length > in.size()) return std::nullopt;
    std::string bytes(in.substr(0, *length));
    in.remove_prefix(*length);
    return bytes;
}

// A 5-byte payload is sent as 05 00 00 00 followed by the payload.
std::string framed(std::string_view payload) {
    std::string out;
    const auto length = static_cast<std::uint32_t>(payload.size());
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((length >> (8 * i)) & 0xFF));
    out.append(payload);
    return out;
}

}  // namespace

// The fd is closed only when the last shared_ptr is released, so a thread still holding a
// connection removed from open_ can keep using it. `received` holds a partial frame between reads,
// and write_mutex keeps concurrent writers from interleaving frames.
struct FakeFennetTerminalServer::Connection {
    explicit Connection(int fd_, int number_) : fd(fd_), number(number_) {}
    ~Connection() { ::close(fd); }
    const int fd;
    const int number;
    std::string received;
    bool greeted = false;
    std::mutex write_mutex;
};

// Each server gets its own fresh directory under TMPDIR (or /tmp when that is unset or empty);
// start binds only path_.
FakeFennetTerminalServer::FakeFennetTerminalServer() {
    const char* base = std::getenv("TMPDIR");
    std::string pattern =
        std::string(base != nullptr && *base != '\0' ? base : "/tmp") + "/wendlow-fennet-XXXXXX";
    if (::mkdtemp(pattern.data()) == nullptr) {
        throw std::runtime_error(std::string("fake fennet server: mkdtemp: ") + std::strerror(errno));
    }
    directory_ = pattern;
    api_path_ = directory_ + "/fennet.sock";
    path_ = directory_ + "/fennet-client.sock";
    start();
}

// stop unlinks the client socket first, so the directory can be removed when nothing else is left
// in it.
FakeFennetTerminalServer::~FakeFennetTerminalServer() {
    stop();
    ::rmdir(directory_.c_str());
}

// Does nothing while the thread runs. sun_path needs room for the terminating NUL, hence the >=
// check, and a stale file at the path is removed before bind.
void FakeFennetTerminalServer::start() {
    if (thread_.joinable()) return;
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (path_.size() >= sizeof address.sun_path) throw std::runtime_error("socket path too long: " + path_);
    std::memcpy(address.sun_path, path_.data(), path_.size());
    ::unlink(path_.c_str());
    listener_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (listener_ < 0 || ::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(listener_, 16) != 0 || ::pipe2(wake_, O_CLOEXEC) != 0) {
        throw std::runtime_error(std::string("fake fennet server: ") + std::strerror(errno));
    }
    // The read end is captured by value, so the thread never reads wake_ itself.
    thread_ = std::thread([this, wake = wake_[0]] { serve(wake); });
}

// One byte on the wake pipe ends serve; writing is retried on EINTR, and the thread is joined
// before the descriptors it polls are closed.
void FakeFennetTerminalServer::stop() {
    if (!thread_.joinable()) return;
    const char byte = 0;
    while (::write(wake_[1], &byte, 1) < 0 && errno == EINTR) {
    }
    thread_.join();
    ::close(wake_[0]);
    ::close(wake_[1]);
    ::close(listener_);
    listener_ = -1;
    ::unlink(path_.c_str());
    // Shutting down the remaining connections gives their peers end-of-file, and the generation
    // bump lets waiters re-check.
    std::lock_guard lock(mutex_);
    for (const auto& connection : open_) ::shutdown(connection->fd, SHUT_RDWR);
    open_.clear();
    ++generation_;
    changed_.notify_all();
}

// open_ is copied under the lock so poll runs unlocked; index 0 is the wake pipe, 1 the listener,
// and i + 2 connection i of the copy.
void FakeFennetTerminalServer::serve(int wake_fd) {
    while (true) {
        std::vector<std::shared_ptr<Connection>> watched;
        {
            std::lock_guard lock(mutex_);
            watched = open_;
        }
        std::vector<pollfd> fds{{wake_fd, POLLIN, 0}, {listener_, POLLIN, 0}};
        for (const auto& connection : watched) fds.push_back({connection->fd, POLLIN, 0});
        if (::poll(fds.data(), fds.size(), -1) < 0) {
            if (errno == EINTR) continue;
            return;
        }
        // Any event on the wake pipe, readable or error, ends the thread.
        if (fds[0].revents != 0) return;
        if (fds[1].revents & POLLIN) {
            const int fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd >= 0) {
                std::lock_guard lock(mutex_);
                // Connection numbers start at 1 and count every accept; the new connection is only
                // polled from the next round.
                open_.push_back(std::make_shared<Connection>(fd, ++accepted_));
                ++generation_;
                changed_.notify_all();
            }
        }
        for (std::size_t i = 0; i < watched.size(); ++i) {
            if (fds[i + 2].revents == 0) continue;
            const auto& connection = watched[i];
            char buffer[65536];
            const ssize_t got = ::recv(connection->fd, buffer, sizeof buffer, 0);
            if (got < 0 && errno == EINTR) continue;
            // End-of-file or a receive error drops the connection from open_.
            if (got <= 0) {
                std::lock_guard lock(mutex_);
                std::erase(open_, connection);
                ++generation_;
                changed_.notify_all();
                continue;
            }
            connection->received.append(buffer, static_cast<std::size_t>(got));
            // A partial frame stays in `received` until more bytes arrive; one read may hold
            // several frames.
            while (connection->received.size() >= 4) {
                std::uint32_t length = 0;
                for (int b = 0; b < 4; ++b) {
                    length |= std::uint32_t{static_cast<std::uint8_t>(connection->received[b])} << (8 * b);
                }
                if (connection->received.size() < 4 + std::size_t{length}) break;
                std::string payload = connection->received.substr(4, length);
                connection->received.erase(0, 4 + std::size_t{length});
                on_frame(connection, std::move(payload));
            }
        }
    }
}

// Every frame is recorded, the hello included. The lock is released before each write so a slow
// peer cannot block the accessors.
void FakeFennetTerminalServer::on_frame(const std::shared_ptr<Connection>& connection, std::string payload) {
    std::unique_lock lock(mutex_);
    frames_.push_back({connection->number, payload});
    ++generation_;
    changed_.notify_all();
    if (!connection->greeted) {
        connection->greeted = true;
        if (hello_.raw) {
            const std::string raw = *hello_.raw;
            lock.unlock();
            write_all(connection, raw);
            return;
        }
        // Hello reply: tag 0, the protocol, 1, then a flag byte, 1 followed by the refusal text or
        // 0 alone.
        std::string reply;
        put_varint(reply, 0);
        put_varint(reply, hello_.protocol);
        put_varint(reply, 1);
        if (hello_.refusal) {
            reply.push_back(1);
            put_bytes(reply, *hello_.refusal);
        } else {
            reply.push_back(0);
        }
        lock.unlock();
        write_all(connection, framed(reply));
        return;
    }
    std::string_view rest = payload;
    const auto tag = take_varint(rest);
    // Only tags 7 (read-only) and 8 count as attaches; other frames are just recorded.
    if (!tag || (*tag != 7 && *tag != 8)) return;
    Attach attach;
    attach.connection = connection->number;
    attach.read_only = *tag == 7;
    attach.received = std::chrono::steady_clock::now();
    auto id = take_bytes(rest);
    if (!id) return;
    attach.terminal_id = std::move(*id);
    // A writable attach takes over only when a trailing byte equal to 1 follows the id.
    if (!attach.read_only && !rest.empty()) attach.takeover = rest[0] == 1;
    attaches_.push_back(attach);
    ++generation_;
    changed_.notify_all();
    // The policy is copied under the lock and called unlocked, so it may use the accessors.
    const AttachPolicy policy = policy_;
    lock.unlock();
    if (!policy) return;
    if (const auto reason = policy(attach)) write_all(connection, framed(closed_payload(*reason)));
}

// The most recently accepted connection still open, or null when none is.
std::shared_ptr<FakeFennetTerminalServer::Connection> FakeFennetTerminalServer::newest() const {
    std::lock_guard lock(mutex_);
    return open_.empty() ? nullptr : open_.back();
}

// Loops over partial sends; MSG_NOSIGNAL turns a closed peer into a false return instead of
// SIGPIPE.
bool FakeFennetTerminalServer::write_all(const std::shared_ptr<Connection>& connection,
                                         std::string_view bytes) {
    if (!connection) return false;
    std::lock_guard lock(connection->write_mutex);
    while (!bytes.empty()) {
        const ssize_t sent = ::send(connection->fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (sent < 0 && errno == EINTR) continue;
        if (sent <= 0) return false;
        bytes.remove_prefix(static_cast<std::size_t>(sent));
    }
    return true;
}

void FakeFennetTerminalServer::set_hello_answer(HelloAnswer answer) {
    std::lock_guard lock(mutex_);
    hello_ = std::move(answer);
}

void FakeFennetTerminalServer::set_attach_policy(AttachPolicy policy) {
    std::lock_guard lock(mutex_);
    policy_ = std::move(policy);
}

// Output payload: tag 1, three zero varints, a zero byte, then the bytes with their length.
std::string FakeFennetTerminalServer::output_payload(std::string_view bytes) {
    std::string payload;
    put_varint(payload, 1);
    put_varint(payload, 0);  // sequence
    put_varint(payload, 0);
    put_varint(payload, 0);
    payload.push_back(0);
    put_bytes(payload, bytes);
    return payload;
}

// Closed payload: tag 3, then flag 1 and the reason, or flag 0 alone.
std::string FakeFennetTerminalServer::closed_payload(std::optional<std::string_view> reason) {
    std::string payload;
    put_varint(payload, 3);
    if (reason) {
        payload.push_back(1);
        put_bytes(payload, *reason);
    } else {
        payload.push_back(0);
    }
    return payload;
}

bool FakeFennetTerminalServer::send_output(std::string_view bytes) {
    return send_payload(output_payload(bytes));
}

bool FakeFennetTerminalServer::send_closed(std::optional<std::string_view> reason) {
    return send_payload(closed_payload(reason));
}

bool FakeFennetTerminalServer::send_mouse_mode(bool wants_reports) {
    // Tag 8, a 0 or 1 flag and a zero byte; each is below 251, so each is a one-byte varint.
    return send_payload(std::string{8, static_cast<char>(wants_reports ? 1 : 0), 0});
}

bool FakeFennetTerminalServer::send_payload(std::string_view payload) {
    return send_raw(framed(payload));
}

// Goes only to the newest open connection and returns false when none is open.
bool FakeFennetTerminalServer::send_raw(std::string_view bytes) {
    return write_all(newest(), bytes);
}

std::vector<FakeFennetTerminalServer::ReceivedFrame> FakeFennetTerminalServer::frames() const {
    std::lock_guard lock(mutex_);
    return frames_;
}

std::vector<FakeFennetTerminalServer::Attach> FakeFennetTerminalServer::attaches() const {
    std::lock_guard lock(mutex_);
    return attaches_;
}

// Counts every accepted connection, closed ones included, unlike open_connections.
int FakeFennetTerminalServer::connections() const {
    std::lock_guard lock(mutex_);
    return accepted_;
}

int FakeFennetTerminalServer::open_connections() const {
    std::lock_guard lock(mutex_);
    return static_cast<int>(open_.size());
}

// Joins the byte payloads of all tag 1 frames, in arrival order across every connection.
std::string FakeFennetTerminalServer::input() const {
    std::lock_guard lock(mutex_);
    std::string bytes;
    for (const auto& frame : frames_) {
        std::string_view rest = frame.payload;
        if (take_varint(rest) != 1u) continue;
        if (auto chunk = take_bytes(rest)) bytes += *chunk;
    }
    return bytes;
}

bool FakeFennetTerminalServer::wait_until(const std::function<bool()>& predicate,
                                          std::chrono::milliseconds timeout) const {
    // The predicate runs without the lock, so it may call the accessors above.
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    std::unique_lock lock(mutex_);
    while (true) {
        // Reading the generation before the predicate runs means a change made during the
        // predicate ends the wait at once instead of being missed; the result is false once the
        // deadline passes with no change.
        const std::uint64_t seen = generation_;
        lock.unlock();
        if (predicate()) return true;
        lock.lock();
        if (!changed_.wait_until(lock, deadline, [&] { return generation_ != seen; })) return false;
    }
}

}  // namespace wendlow::test_support
