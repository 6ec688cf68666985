// Feeds a file of terminal output to a stream-driven terminal and reports how fast it went:
//
//   vt_feed FILE [--cols N] [--rows N] [--dump] [--images] [--live]
//
// The file is read in 64 KiB pieces, each handed to the stream as a pseudo-terminal read would
// be. --live feeds through a live surface's stream handler (replies and notices dropped) instead of
// the terminal-side one. The throughput (MB = 10^6 bytes, counting only the time spent in the terminal) goes to
// standard error; --dump prints the final active screen to standard output, one line per row.
// --images gives the terminal cells of 10 x 20 pixels and prints, after the screen, the stored
// images (id, number, size, FNV-1a 64 digest of their RGBA pixels), their placements (anchor cell
// in the screen's coordinates, grid size, z) and the cursor, sorted, one per line.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <fmt/format.h>

#include "feed_arguments.h"
#include "io/terminal_io.h"
#include "screen/page_memory.h"
#include "stream/stream.h"
#include "stream/terminal_stream_handler.h"
#include "support/screen_text_dump.h"
#include "terminal/terminal_state.h"

namespace {

constexpr std::size_t kReadSize = 64 * 1024;
constexpr std::string_view kUsage = "usage: vt_feed FILE [--cols N] [--rows N] [--dump] [--images] [--live]";
constexpr std::uint32_t kCellWidth = 10;
constexpr std::uint32_t kCellHeight = 20;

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

std::uint64_t fnv1a64(std::span<const std::uint8_t> bytes) {
    std::uint64_t hash = 0xCBF29CE484222325ull;
    for (const std::uint8_t b : bytes) hash = (hash ^ b) * 0x100000001B3ull;
    return hash;
}

std::string describeImages(vessa::TerminalState& terminal) {
    vessa::Screen& screen = terminal.screen();
    const vessa::ImageStorage& storage = screen.images;
    std::vector<std::string> lines;
    for (const auto& [id, image] : storage.images) {
        std::vector<std::uint8_t> rgba = image.data;
        if (image.format == vessa::ImageFormat::Rgb) {
            rgba.clear();
            for (std::size_t i = 0; i + 2 < image.data.size(); i += 3)
                rgba.insert(rgba.end(), {image.data[i], image.data[i + 1], image.data[i + 2], 255});
        }
        lines.push_back(fmt::format("image id={} number={} size={}x{} frames={} rgba={:016x}", id, image.number,
                                    image.width, image.height,
                                    1 + (image.animation ? image.animation->frames.size() : 0), fnv1a64(rgba)));
    }
    for (const auto& [key, placement] : storage.placements) {
        std::string where = "virtual";
        if (const vessa::Pin* pin = placement.pin()) {
            const auto point = screen.pages().pointFromPin(vessa::PointTag::Screen, *pin);
            where = point ? fmt::format("{},{}", point->x, point->y) : "gone";
        } else if (const auto* parent = std::get_if<vessa::ParentLocation>(&placement.location)) {
            where = fmt::format("parent={}", parent->imageId);
        }
        const vessa::GridSize grid = placement.gridSize(storage.imageOf(key), terminal.imageGrid());
        lines.push_back(fmt::format("placement image={} id={}{} at={} grid={}x{} z={}", key.imageId,
                                    key.placementId.id, key.placementId.external ? "" : "(internal)", where, grid.cols,
                                    grid.rows, placement.z));
    }
    std::sort(lines.begin(), lines.end());
    std::string out;
    for (const std::string& line : lines) out += line + "\n";
    out += fmt::format("cursor {},{}\n", screen.cursor.x, screen.cursor.y);
    return out;
}

int feed(const wendlow::bench::FeedArguments& arguments) {
    FileDescriptor file(::open(arguments.file.c_str(), O_RDONLY | O_CLOEXEC));
    if (file.get() < 0) {
        fmt::print(stderr, "vt_feed: cannot open {}: {}\n", arguments.file, std::strerror(errno));
        return 1;
    }
    auto terminal =
        vessa::TerminalState::init(vessa::PageMemory::system(), wendlow::bench::feed_terminal_options(arguments));
    if (!terminal) {
        fmt::print(stderr, "vt_feed: cannot create a {}x{} terminal: {}\n", arguments.cols, arguments.rows,
                   terminal.error());
        return 1;
    }
    const bool images = arguments.has("--images");
    if (images) {
        (*terminal)->widthPx = arguments.cols * kCellWidth;
        (*terminal)->heightPx = arguments.rows * kCellHeight;
    }
    vessa::Stream<vessa::TerminalStreamHandler> stream{vessa::TerminalStreamHandler{**terminal}};
    stream.setOscAllocator((*terminal)->memory());
    // The live handler runs inside the surface's terminal I/O, as the reader thread drives it.
    std::mutex terminalMutex;
    vessa::NullRendererSink renderer;
    auto ioWakeup = vessa::LoopWakeup::init();
    auto rendererWakeup = vessa::LoopWakeup::init();
    if (!ioWakeup || !rendererWakeup) {
        fmt::print(stderr, "vt_feed: cannot create wake-ups\n");
        return 1;
    }
    vessa::TerminalIo io(**terminal, terminalMutex, renderer, *ioWakeup, *rendererWakeup);
    io.ptyWrite = [](std::string_view) {};
    const bool live = arguments.has("--live");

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
        const std::span<const std::uint8_t> slice(buffer.data(), static_cast<std::size_t>(length));
        if (live) {
            std::lock_guard lock(terminalMutex);
            io.stream.nextSlice(slice);
        } else {
            stream.nextSlice(slice);
        }
        busy += std::chrono::steady_clock::now() - start;
        total += static_cast<std::uint64_t>(length);
    }

    const double seconds = std::chrono::duration<double>(busy).count();
    const double megabytesPerSecond = seconds > 0 ? static_cast<double>(total) / 1e6 / seconds : 0.0;
    if (arguments.dump) {
        const std::string text = wendlow::test_support::screen_text_dump((*terminal)->screen());
        std::fwrite(text.data(), 1, text.size(), stdout);
        std::fflush(stdout);
    }
    if (images) {
        const std::string text = describeImages(**terminal);
        std::fwrite(text.data(), 1, text.size(), stdout);
        std::fflush(stdout);
    }
    fmt::print(stderr, "{:.1f} MB/s\n", megabytesPerSecond);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    auto arguments = wendlow::bench::parse_feed_arguments("vt_feed", kUsage, {"--images", "--live"}, argc, argv);
    if (const int* status = std::get_if<int>(&arguments)) return *status;
    return feed(std::get<wendlow::bench::FeedArguments>(arguments));
}
