// Arbitrary program output through a live surface's terminal I/O: no crash, both screens stay sound
// and sized like the terminal and the cursor on the grid after every buffer, and every message to the io thread and every notice
// to the surface is well formed. The io mailbox and the surface mailbox are drained by a thread of
// their own, as the io thread and the surface do, so that full mailboxes make the reader wait with the
// terminal mutex released. The input is cut into buffers at each 0xFF byte, so that strings and
// sequences also arrive split; the colour-report format and the machine's name are fixed so that
// colour replies and local directories are reached.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <variant>

#include "io/io_mailbox.h"
#include "io/io_writer.h"
#include "io/terminal_io.h"
#include "terminal_soundness.h"
#include "reused_page_blocks.h"

namespace {

void require(bool holds, const char* what) {
    if (holds) return;
    std::fprintf(stderr, "broken: %s\n", what);
    std::abort();
}

template <std::size_t N>
bool zeroTerminated(const std::array<char, N>& text) {
    return std::find(text.begin(), text.end(), '\0') != text.end();
}

void checkMessage(const vessa::IoMessage& message) {
    using namespace vessa::io_message;
    if (const auto* small = std::get_if<WriteSmall>(&message)) {
        require(small->len <= WriteSmall::kCapacity, "inline write length");
    } else if (const auto* stable = std::get_if<WriteStable>(&message)) {
        // A borrowed reply must still be readable when the io thread writes it.
        volatile std::byte sink{};
        for (const std::byte b : stable->data) sink = b;
        (void)sink;
    } else if (const auto* owned = std::get_if<WriteAlloc>(&message)) {
        require(!owned->data.bytes().empty(), "an owned write of nothing");
    } else if (const auto* size = std::get_if<SizeReport>(&message)) {
        require(static_cast<int>(size->style) <= 3, "size report style");
    }
}

void checkNotice(const vessa::SurfaceMessage& notice) {
    using namespace vessa::surface_message;
    if (const auto* title = std::get_if<SetTitle>(&notice)) {
        require(zeroTerminated(title->title), "title without its zero byte");
    } else if (const auto* shown = std::get_if<DesktopNotification>(&notice)) {
        require(zeroTerminated(shown->title) && zeroTerminated(shown->body), "notification without zero bytes");
    } else if (const auto* progress = std::get_if<ProgressReport>(&notice)) {
        require(progress->bytes[0] <= 4 && progress->bytes[2] <= 1, "progress report fields");
    }
}

// Drains the io mailbox and the surface mailbox while an input runs, as the io thread and the surface do,
// on one thread kept for the whole run: starting and ending threads for every input cost far more
// than the input itself.
class MailboxDrainer {
public:
    MailboxDrainer() : thread_([this] { run(); }) {}
    ~MailboxDrainer() {
        {
            std::lock_guard lock(mutex_);
            quit_ = true;
        }
        thread_.join();
    }

    void attach(vessa::BlockingQueue<vessa::IoMessage>* queue, vessa::SurfaceMailbox* notices) {
        std::lock_guard lock(mutex_);
        queue_ = queue;
        notices_ = notices;
    }
    // Takes what is left: the next input starts with empty mailboxes.
    void detach() {
        std::lock_guard lock(mutex_);
        drain();
        queue_ = nullptr;
        notices_ = nullptr;
    }

private:
    void run() {
        while (true) {
            {
                std::lock_guard lock(mutex_);
                if (quit_) return;
                drain();
            }
            std::this_thread::sleep_for(std::chrono::microseconds(20));
        }
    }
    void drain() {
        if (queue_ == nullptr) return;
        while (auto message = queue_->pop()) checkMessage(*message);
        while (auto notice = notices_->pop()) checkNotice(*notice);
    }

    std::mutex mutex_;
    bool quit_ = false;
    vessa::BlockingQueue<vessa::IoMessage>* queue_ = nullptr;
    vessa::SurfaceMailbox* notices_ = nullptr;
    std::thread thread_;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    vessa::TerminalOptions options;
    options.cols = 30;
    options.rows = 8;
    options.colors.foreground.defaultValue = vessa::Rgb{255, 255, 255};
    options.colors.background.defaultValue = vessa::Rgb{0, 0, 0};
    // Small pages from a shelf: a standard page list's blocks cost more to map and fault in than a
    // short input's whole run.
    static fuzzing::ReusedPageBlocks pageBlocks;
    options.pageCapacity = vessa::PageCapacity::small();
    auto terminal = vessa::TerminalState::init(pageBlocks, options);
    if (!terminal) return 0;
    // The mailboxes too are kept from input to input (making their rings cost more than most
    // inputs); every input leaves them empty.
    static auto mailbox = vessa::IoMailbox::init();
    if (!mailbox) return 0;
    std::mutex mutex;
    vessa::NullRendererSink renderer;
    auto ioWakeup = vessa::LoopWakeup::init();
    auto rendererWakeup = vessa::LoopWakeup::init();
    if (!ioWakeup || !rendererWakeup) return 0;
    vessa::TerminalIo io(**terminal, mutex, renderer, *ioWakeup, *rendererWakeup);
    vessa::IoWriter writer{mailbox->get()};
    io.writer = &writer;
    static vessa::SurfaceMailbox notices{vessa::SurfaceMailbox::Wakeup{}};
    io.surfaceMailbox = &notices;
    io.size = vessa::SurfaceSize{300, 160, 10, 20, 0, 0, 0, 0};
    io.stream.handler().readHostName = [](std::span<char> buffer) -> std::expected<void, vessa::Error> {
        std::string_view("fuzzhost\0", 9).copy(buffer.data(), buffer.size());
        return {};
    };

    static MailboxDrainer drainer;
    drainer.attach(&(*mailbox)->queue(), &notices);

    const std::string_view input(reinterpret_cast<const char*>(data), size);
    std::size_t start = 0;
    while (start <= input.size()) {
        const std::size_t end = std::min(input.find('\xff', start), input.size());
        const std::string_view chunk = input.substr(start, end - start);
        std::lock_guard lock(mutex);
        io.processOutput(std::span(reinterpret_cast<const std::uint8_t*>(chunk.data()), chunk.size()));
        // The rows in use after each buffer; whole blocks once at the end.
        fuzzing::requireSoundTerminal(**terminal, vessa::PageScan::UsedRows);
        start = end + 1;
    }
    {
        std::lock_guard lock(mutex);
        fuzzing::requireSoundTerminal(**terminal);
    }
    drainer.detach();
    return 0;
}
