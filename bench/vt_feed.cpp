// Feeds a file of terminal output to a stream-driven terminal and reports how fast it went:
//
//   vt_feed FILE [--cols N] [--rows N] [--dump]
//
// The file is read in 64 KiB pieces, each handed to the stream as a pseudo-terminal read would
// be. The throughput (MB = 10^6 bytes, counting only the time spent in the terminal) goes to
// standard error; --dump prints the final active screen to standard output, one line per row.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <fmt/format.h>

#include "default_scrollback.h"
#include "screen/page_memory.h"
#include "stream/stream.h"
#include "stream/terminal_stream_handler.h"
#include "support/screen_text_dump.h"
#include "terminal/terminal_state.h"

namespace {

constexpr std::size_t kReadSize = 64 * 1024;
constexpr std::string_view kUsage = "usage: vt_feed FILE [--cols N] [--rows N] [--dump]";

struct Arguments {
    std::string file;
    std::uint16_t cols = 200;
    std::uint16_t rows = 50;
    bool dump = false;
};

int bad_arguments(const std::string& message) {
    fmt::print(stderr, "vt_feed: {} ({})\n", message, kUsage);
    return 2;
}

bool parse_size(std::string_view text, std::uint16_t& value) {
    unsigned parsed = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), parsed);
    if (error != std::errc{} || end != text.data() + text.size() || parsed == 0 || parsed > 0xFFFF) return false;
    value = static_cast<std::uint16_t>(parsed);
    return true;
}

// The arguments, or the exit status of a bad command line after its message.
std::variant<Arguments, int> parse_arguments(int argc, char** argv) {
    Arguments arguments;
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        if (arg == "--cols" || arg == "--rows") {
            if (i + 1 == argc) return bad_arguments(fmt::format("{} needs a number", arg));
            const std::string_view value = argv[++i];
            if (!parse_size(value, arg == "--cols" ? arguments.cols : arguments.rows)) {
                return bad_arguments(fmt::format("{} needs a number from 1 to 65535, got '{}'", arg, value));
            }
        } else if (arg == "--dump") {
            arguments.dump = true;
        } else if (arg.starts_with("-")) {
            return bad_arguments(fmt::format("unknown option '{}'", arg));
        } else if (arguments.file.empty()) {
            arguments.file = arg;
        } else {
            return bad_arguments(fmt::format("only one file can be fed, got '{}' and '{}'", arguments.file, arg));
        }
    }
    if (arguments.file.empty()) return bad_arguments("no file given");
    return arguments;
}

class FileDescriptor {
public:
    explicit FileDescriptor(int fd) : fd_(fd) {}
    ~FileDescriptor() {
        if (fd_ >= 0) ::close(fd_);
    }
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;
    int get() const { return fd_; }

private:
    int fd_;
};

int feed(const Arguments& arguments) {
    FileDescriptor file(::open(arguments.file.c_str(), O_RDONLY | O_CLOEXEC));
    if (file.get() < 0) {
        fmt::print(stderr, "vt_feed: cannot open {}: {}\n", arguments.file, std::strerror(errno));
        return 1;
    }
    const wendlow::bench::ScrollbackLimits scrollback = wendlow::bench::default_scrollback_limits();
    vessa::TerminalOptions options;
    options.cols = arguments.cols;
    options.rows = arguments.rows;
    options.maxScrollbackBytes = scrollback.bytes;
    options.maxScrollbackLines = scrollback.lines;
    auto terminal = vessa::TerminalState::init(vessa::PageMemory::system(), options);
    if (!terminal) {
        fmt::print(stderr, "vt_feed: cannot create a {}x{} terminal: {}\n", arguments.cols, arguments.rows,
                   terminal.error());
        return 1;
    }
    vessa::Stream<vessa::TerminalStreamHandler> stream{vessa::TerminalStreamHandler{**terminal}};
    stream.setOscAllocator((*terminal)->memory());

    std::vector<std::uint8_t> buffer(kReadSize);
    std::uint64_t total = 0;
    std::chrono::steady_clock::duration busy{};
    for (;;) {
        const ssize_t length = ::read(file.get(), buffer.data(), buffer.size());
        if (length < 0) {
            if (errno == EINTR) continue;
            fmt::print(stderr, "vt_feed: cannot read {}: {}\n", arguments.file, std::strerror(errno));
            return 1;
        }
        if (length == 0) break;
        const auto start = std::chrono::steady_clock::now();
        stream.nextSlice(std::span<const std::uint8_t>(buffer.data(), static_cast<std::size_t>(length)));
        busy += std::chrono::steady_clock::now() - start;
        total += static_cast<std::uint64_t>(length);
    }

    const double seconds = std::chrono::duration<double>(busy).count();
    const double megabytesPerSecond = seconds > 0 ? static_cast<double>(total) / 1e6 / seconds : 0.0;
    if (arguments.dump) {
        const std::string text = wendlow::testing::screen_text_dump((*terminal)->screen());
        std::fwrite(text.data(), 1, text.size(), stdout);
        std::fflush(stdout);
    }
    fmt::print(stderr, "{:.1f} MB/s\n", megabytesPerSecond);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    auto arguments = parse_arguments(argc, argv);
    if (const int* status = std::get_if<int>(&arguments)) return *status;
    return feed(std::get<Arguments>(arguments));
}
