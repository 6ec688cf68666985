// Runs `cat FILE` in a pseudo-terminal through the terminal's whole output path (the io thread, the
// gather and reader threads and the stream) and reports how fast it went:
//
//   pty_feed FILE [--cols N] [--rows N] [--dump] [--null] [--renderer-stub]
//
// The child turns output post-processing and echo off first, so that the terminal receives the file's own
// bytes, then prints a title and waits for a line; the time runs from writing that line (a Return, as a
// person or the widget benchmark gives it) until the last byte of the file was parsed, so the start of the
// io thread and the shell stay out of it. The time, the throughput (MB = 10^6 bytes) and the peak resident
// set go to standard error. --dump prints the final active screen to standard output as vt_feed --dump
// does; --null reads everything but parses nothing; --renderer-stub takes the terminal for a frame 60 times
// a second through the renderer's hand-over and also reports the 99th percentile of its wait for the
// terminal, beside that of the wall time one buffer's parse took (the longest a renderer arriving just
// after a parse started must wait, on a machine as busy as this one).
#include <sys/resource.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <variant>
#include <vector>

#include <fmt/format.h>

#include "feed_arguments.h"
#include "io/io_mailbox.h"
#include "io/io_thread.h"
#include "io/io_writer.h"
#include "io/terminal_io.h"
#include "screen/page_block_reserve.h"
#include "screen/page_memory.h"
#include "support/screen_text_dump.h"
#include "terminal/terminal_state.h"

extern char** environ;

namespace {

// What the shell prints before it waits for the Return, and so before the file's first byte.
constexpr std::string_view kReadyTitle = "\x1b]0;ready\x07";
constexpr std::uint64_t kReadyBytes = kReadyTitle.size();

constexpr std::string_view kUsage =
    "usage: pty_feed FILE [--cols N] [--rows N] [--dump] [--null] [--renderer-stub]";

int feed(const wendlow::bench::FeedArguments& arguments) {
    const bool null = arguments.has("--null");
    const bool rendererStub = arguments.has("--renderer-stub");
    struct stat status{};
    if (::stat(arguments.file.c_str(), &status) != 0 || !S_ISREG(status.st_mode)) {
        fmt::print(stderr, "pty_feed: cannot read {}\n", arguments.file);
        return 1;
    }
    const auto total = static_cast<std::uint64_t>(status.st_size);

    // As a surface does: the reader keeps page blocks ready outside the terminal lock.
    vessa::PageBlockReserve pageReserve(vessa::PageMemory::system());
    auto terminal =
        vessa::TerminalState::init(pageReserve, wendlow::bench::feed_terminal_options(arguments));
    auto mailbox = vessa::IoMailbox::init();
    auto ioWakeup = vessa::LoopWakeup::init();
    auto rendererWakeup = vessa::LoopWakeup::init();
    auto thread = vessa::IoThread::init();
    if (!terminal || !mailbox || !ioWakeup || !rendererWakeup || !thread) {
        fmt::print(stderr, "pty_feed: cannot set up a {}x{} terminal\n", arguments.cols, arguments.rows);
        return 1;
    }
    std::mutex mutex;
    vessa::SharedTerminalState shared;
    shared.mutex = &mutex;
    shared.terminal = terminal->get();
    vessa::NullRendererSink renderer;
    vessa::IoWriter writer{mailbox->get()};
    vessa::SurfaceMailbox notices(nullptr);
    vessa::TerminalIo io(**terminal, mutex, renderer, *ioWakeup, *rendererWakeup);
    io.writer = &writer;
    io.surfaceMailbox = &notices;
    io.sharedState = &shared;
    io.pageReserve = &pageReserve;
    io.backend.environment = vessa::EnvMap::fromEntries(environ);
    io.backend.columns = arguments.cols;
    io.backend.rows = arguments.rows;
    io.backend.command.executable = "/bin/sh";
    io.backend.command.arguments = {
        "/bin/sh", "-c", fmt::format("stty -opost -echo && printf '{}' && read _ && exec cat \"$0\"", kReadyTitle),
        arguments.file};

    std::mutex doneMutex;
    std::condition_variable doneChanged;
    std::uint64_t parsed = 0;
    std::uint64_t buffers = 0;
    std::vector<double> parses;
    io.parseOutput = [&](std::span<const std::uint8_t> bytes) {
        if (!null) {
            const auto started = std::chrono::steady_clock::now();
            io.processOutput(bytes);
            if (rendererStub) {
                parses.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - started).count());
            }
        }
        std::lock_guard lock(doneMutex);
        parsed += bytes.size();
        ++buffers;
        if (parsed >= kReadyBytes) doneChanged.notify_all();
    };

    std::atomic<bool> drawing{rendererStub};
    std::vector<double> waits;
    std::thread frames;
    if (rendererStub) {
        frames = std::thread([&] {
            auto next = std::chrono::steady_clock::now();
            while (drawing) {
                const auto asked = std::chrono::steady_clock::now();
                shared.rendererLock();
                waits.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - asked).count());
                shared.rendererUnlock();
                next += std::chrono::microseconds(16'667);
                std::this_thread::sleep_until(next);
            }
        });
    }

    int result = 0;
    if (!(*thread)->start(io)) {
        fmt::print(stderr, "pty_feed: cannot start the io thread\n");
        result = 1;
    }
    std::optional<std::chrono::steady_clock::time_point> start;
    std::optional<std::uint32_t> failedExit;
    while (result == 0) {
        std::unique_lock lock(doneMutex);
        if (doneChanged.wait_for(lock, std::chrono::milliseconds(100), [&] {
                return start ? parsed >= kReadyBytes + total : parsed >= kReadyBytes;
            })) {
            if (start) break;
            lock.unlock();
            // The shell waits in `read`: the Return starts the cat and the clock.
            start = std::chrono::steady_clock::now();
            vessa::io_message::WriteSmall line;
            line.data[0] = std::byte{'\r'};
            line.len = 1;
            writer.queueMessage(line, nullptr);
            writer.notify();
            continue;
        }
        lock.unlock();
        while (auto notice = notices.pop()) {
            auto* exited = std::get_if<vessa::surface_message::ChildExited>(&*notice);
            if (exited != nullptr && exited->exitCode != 0) failedExit = exited->exitCode;
        }
        if (failedExit) {
            fmt::print(stderr, "pty_feed: the child failed with status {}\n", *failedExit);
            result = 1;
        }
    }
    const double seconds =
        start ? std::chrono::duration<double>(std::chrono::steady_clock::now() - *start).count() : 0.0;
    drawing = false;
    if (frames.joinable()) frames.join();
    notices.close();
    (*thread)->stop();
    io.deinit();
    if (result != 0) return result;

    if (arguments.dump) {
        const std::string text = wendlow::test_support::screen_text_dump((*terminal)->screen());
        std::fwrite(text.data(), 1, text.size(), stdout);
        std::fflush(stdout);
    }
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    fmt::print(stderr, "{:.3f} s\n", seconds);
    fmt::print(stderr, "{:.1f} MB/s\n", seconds > 0 ? static_cast<double>(total) / 1e6 / seconds : 0.0);
    fmt::print(stderr, "peak RSS {} KiB\n", usage.ru_maxrss);
    fmt::print(stderr, "{} buffers of {:.1f} KiB on average\n", buffers,
               buffers > 0 ? static_cast<double>(total) / 1024.0 / static_cast<double>(buffers) : 0.0);
    const auto p99 = [](std::vector<double>& values) {
        std::sort(values.begin(), values.end());
        return values[std::min(values.size() - 1, values.size() * 99 / 100)];
    };
    if (!waits.empty()) fmt::print(stderr, "renderer wait p99 {:.3f} ms over {} frames\n", p99(waits), waits.size());
    if (!parses.empty()) fmt::print(stderr, "buffer parse p99 {:.3f} ms\n", p99(parses));
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    auto arguments =
        wendlow::bench::parse_feed_arguments("pty_feed", kUsage, {"--null", "--renderer-stub"}, argc, argv);
    if (const int* status = std::get_if<int>(&arguments)) return *status;
    return feed(std::get<wendlow::bench::FeedArguments>(arguments));
}
