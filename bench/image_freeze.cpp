// One pane decoding the largest image the limits allow, over and over, while keys are typed into
// another pane of the same app: how long each key takes to reach that pane's child. Before every
// key the thread that types (the UI thread's part) also touches the busy pane the way the window
// does all the time (its poll, focus changes and painting take that pane's terminal lock), so a
// decode that holds the lock shows up as key latency. Then, in a fresh process, the peak memory of
// storing one such image against its N bytes of pixels.
//   image_freeze [--keys N] [--png] [--memory]
// --png sends a PNG of 8,944 x 8,944 zero pixels instead of a zlib-compressed 10,000 x 8,000 RGBA
// image (both within the default 320,000,000-byte store); --memory measures only the memory.
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <random>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "peak_resident.h"
#include "protocols/graphics_command.h"
#include "simd/base64.h"
#include "terminal/terminal_state.h"
#include "vessa.h"

namespace {

std::int64_t nowNs() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// `count` zero bytes, deflated as one zlib stream without holding them all at once; `row` adds a
// filter byte before every row of `row` bytes (a PNG's image data).
std::string deflateZeros(std::uint64_t count, std::uint64_t row = 0) {
    z_stream stream{};
    deflateInit(&stream, 6);
    std::vector<std::uint8_t> input(row != 0 ? row + 1 : 1 << 20, 0);
    std::vector<std::uint8_t> output(1 << 20);
    std::string packed;
    std::uint64_t left = row != 0 ? count / row : count;
    for (;;) {
        const std::uint64_t take = row != 0 ? (left > 0 ? 1 : 0) : std::min<std::uint64_t>(left, input.size());
        const std::size_t bytes = row != 0 ? take * input.size() : take;
        left -= take;
        stream.next_in = input.data();
        stream.avail_in = static_cast<uInt>(bytes);
        const int flush = left == 0 ? Z_FINISH : Z_NO_FLUSH;
        int status;
        do {
            stream.next_out = output.data();
            stream.avail_out = static_cast<uInt>(output.size());
            status = deflate(&stream, flush);
            packed.append(reinterpret_cast<const char*>(output.data()), output.size() - stream.avail_out);
        } while (stream.avail_out == 0);
        if (status == Z_STREAM_END) break;
    }
    deflateEnd(&stream);
    return packed;
}

void appendChunk(std::string& png, const char* kind, const std::string& body) {
    const std::uint32_t length = static_cast<std::uint32_t>(body.size());
    for (int s = 24; s >= 0; s -= 8) png += static_cast<char>(length >> s);
    const std::string typed = std::string(kind, 4) + body;
    png += typed;
    const std::uint32_t crc = crc32(0, reinterpret_cast<const Bytef*>(typed.data()), static_cast<uInt>(typed.size()));
    for (int s = 24; s >= 0; s -= 8) png += static_cast<char>(crc >> s);
}

struct Image {
    std::string control;  // the transmission's keys
    std::string data;     // the bytes before base64
    std::uint64_t pixelBytes = 0;
};

Image largestImage(bool png) {
    if (!png) {
        const std::uint64_t bytes = 10'000ull * 8'000 * 4;
        return {"a=t,q=2,i=1,f=32,o=z,s=10000,v=8000", deflateZeros(bytes), bytes};
    }
    const std::uint32_t side = 8'944;
    std::string header;
    for (const std::uint32_t v : {side, side})
        for (int s = 24; s >= 0; s -= 8) header += static_cast<char>(v >> s);
    header += std::string("\x08\x06\x00\x00\x00", 5);
    std::string file = "\x89PNG\r\n\x1a\n";
    appendChunk(file, "IHDR", header);
    appendChunk(file, "IDAT", deflateZeros(std::uint64_t{side} * side * 4, std::uint64_t{side} * 4));
    appendChunk(file, "IEND", "");
    return {"a=t,q=2,i=1,f=100", file, std::uint64_t{side} * side * 4};
}

std::string base64(const std::string& bytes) {
    std::string out(vessa::base64EncodedLength(bytes.size()), '\0');
    vessa::base64Encode(std::as_bytes(std::span(bytes.data(), bytes.size())), out.data());
    return out;
}

std::string loadAverage() {
    std::ifstream in("/proc/loadavg");
    std::string one, five, fifteen;
    in >> one >> five >> fifteen;
    return one + " " + five + " " + fifteen;
}

// Peak resident memory of storing one image, measured from just before the command runs.
int measureMemory(const Image& image) {
    vessa::GraphicsCommandParser parser(UINT64_MAX);
    const std::string text = image.control + ";" + base64(image.data);
    for (const char c : text) (void)parser.feedByte(static_cast<std::uint8_t>(c));
    auto command = parser.build();
    if (!command) {
        std::fprintf(stderr, "the command does not parse\n");
        return 1;
    }
    vessa::TerminalOptions options;
    options.cols = 80;
    options.rows = 24;
    auto terminal = vessa::TerminalState::init(vessa::PageMemory::system(), options);
    if (!terminal) return 1;
    const double before = peakResidentMiB();
    const std::int64_t start = nowNs();
    (void)command->execute(**terminal);
    const double elapsed = (nowNs() - start) / 1e9;
    const double peak = peakResidentMiB();
    const auto& images = (*terminal)->screen().images.images;
    const double pixels = image.pixelBytes / 1048576.0;
    std::printf("memory: stored=%s pixels=%.1f MiB peak growth=%.1f MiB (%.3f N) decode+store=%.2f s\n",
                images.contains(1) ? "yes" : "no", pixels, peak - before, (peak - before) / pixels, elapsed);
    return 0;
}

bool ignoreAction(vessa_app_t, vessa_target_s, vessa_action_s) { return true; }

struct NullView {
    static void setContents(void*, vessa_frame_t frame) { vessa_frame_release(frame); }
    static void dispatch(void*, void (*fn)(void*), void* arg) { fn(arg); }
};

int measureLatency(const Image& image, int keys) {
    char dir[] = "/tmp/image_freeze.XXXXXX";
    if (::mkdtemp(dir) == nullptr) return 1;
    const std::string file = std::string(dir) + "/image.apc";
    const std::string fifo = std::string(dir) + "/keys";
    {
        std::ofstream out(file, std::ios::binary);
        out << "\x1b_G" << image.control << ";" << base64(image.data) << "\x1b\\";
    }
    if (::mkfifo(fifo.c_str(), 0600) != 0) return 1;

    std::vector<std::int64_t> arrived(keys, 0);
    std::atomic<int> received{0};
    std::thread reader([&] {
        const int fd = ::open(fifo.c_str(), O_RDONLY);
        char bytes[256];
        while (received.load() < keys) {
            const ssize_t n = ::read(fd, bytes, sizeof bytes);
            if (n <= 0) break;
            const std::int64_t at = nowNs();
            for (ssize_t i = 0; i < n && received.load() < keys; ++i) arrived[received.fetch_add(1)] = at;
        }
        ::close(fd);
    });

    vessa_platform_view_s view{nullptr, &NullView::setContents, &NullView::dispatch};
    vessa_config_t config = vessa_config_new();
    vessa_runtime_config_s runtime{};
    runtime.action_cb = ignoreAction;
    vessa_app_t app = vessa_app_new(&runtime, config);
    const std::string busyCommand = "/bin/sh -c 'stty raw -echo; while :; do cat " + file + "; done'";
    const std::string typedCommand = "/bin/sh -c 'stty raw -echo; exec cat > " + fifo + "'";
    vessa_surface_config_s options = vessa_surface_config_new();
    options.platform_tag = VESSA_PLATFORM_MACOS;
    options.platform = &view;
    options.command = busyCommand.c_str();
    vessa_surface_t busy = vessa_surface_new(app, &options);
    options.command = typedCommand.c_str();
    vessa_surface_t typed = vessa_surface_new(app, &options);
    if (busy == nullptr || typed == nullptr) {
        std::fprintf(stderr, "no surfaces\n");
        return 1;
    }

    std::printf("load before: %s\n", loadAverage().c_str());
    std::mt19937 random(7);
    std::vector<std::int64_t> pressed(keys, 0);
    bool lost = false;
    // The first keys wait for the typed pane's child to start; the busy pane has started decoding by then.
    for (int warm = 0; warm < 200 && received.load() == 0; ++warm) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    const std::int64_t start = nowNs();
    for (int key = 0; key < keys; ++key) {
        std::this_thread::sleep_for(std::chrono::microseconds(5'000 + random() % 10'000));
        vessa_app_tick(app);
        pressed[key] = nowNs();
        double x, y, width, height;
        vessa_surface_ime_point(busy, &x, &y, &width, &height);
        char text[2] = {static_cast<char>('a' + key % 26), 0};
        vessa_input_key_s record{};
        record.action = VESSA_ACTION_PRESS;
        record.keycode = 52;
        record.text = text;
        record.unshifted_codepoint = static_cast<std::uint32_t>(text[0]);
        vessa_surface_key(typed, record);
        record.action = VESSA_ACTION_RELEASE;
        record.text = nullptr;
        vessa_surface_key(typed, record);
        const std::int64_t deadline = nowNs() + 30'000'000'000;
        while (received.load() <= key && nowNs() < deadline) std::this_thread::sleep_for(std::chrono::microseconds(200));
        if (received.load() <= key) {
            lost = true;
            break;
        }
    }
    const double seconds = (nowNs() - start) / 1e9;
    std::printf("load after: %s\n", loadAverage().c_str());
    vessa_surface_free(busy);
    vessa_surface_free(typed);
    vessa_app_free(app);
    vessa_config_free(config);
    reader.join();
    std::remove(file.c_str());
    std::remove(fifo.c_str());
    ::rmdir(dir);
    if (lost) {
        std::printf("a key never arrived within 30 s\n");
        return 1;
    }

    std::vector<double> latency;
    for (int key = 0; key < keys; ++key) latency.push_back((arrived[key] - pressed[key]) / 1e6);
    std::sort(latency.begin(), latency.end());
    const auto at = [&](double q) { return latency[std::min<std::size_t>(latency.size() - 1, q * latency.size())]; };
    std::printf("keys=%d over %.1f s: latency ms min=%.2f median=%.2f p90=%.2f p99=%.2f max=%.2f\n", keys, seconds,
                latency.front(), at(0.5), at(0.9), at(0.99), latency.back());
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    int keys = 300;
    bool png = false;
    bool memoryOnly = false;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--keys" && i + 1 < argc) keys = std::max(1, std::atoi(argv[++i]));
        if (arg == "--png") png = true;
        if (arg == "--memory") memoryOnly = true;
    }
    const Image image = largestImage(png);
    std::printf("image: %s, %zu bytes sent for %llu bytes of pixels\n", png ? "PNG 8944 x 8944" : "zlib RGBA 10000 x 8000",
                image.data.size(), static_cast<unsigned long long>(image.pixelBytes));
    std::fflush(stdout);
    // The memory is measured in a process of its own, so that nothing before it sets the peak.
    const pid_t child = ::fork();
    if (child == 0) {
        const int result = measureMemory(image);
        std::fflush(stdout);
        _exit(result);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    if (memoryOnly) return WIFEXITED(status) ? WEXITSTATUS(status) : 1;
    return measureLatency(image, keys);
}
