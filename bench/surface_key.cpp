// vessa_surface_key on a live surface with the default bindings: typed text, and function and cursor keys
// with modifiers, each a press and a release. The child is cat, which drains what it is sent, so the I/O
// mailbox never pushes back. Point it at a text file to type that instead of the built-in sentence:
//   surface_key [benchmark flags] [FILE]
#include <chrono>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include <benchmark/benchmark.h>

#include "vessa.h"

namespace {

std::string typedText = "The quick brown fox jumps over the lazy dog; 0123456789 (done).";

bool ignoreAction(vessa_app_t, vessa_target_s, vessa_action_s) { return true; }

struct NullView {
    static void setContents(void*, vessa_frame_t frame) { vessa_frame_release(frame); }
    static void dispatch(void*, void (*fn)(void*), void* arg) { fn(arg); }
};

struct LiveSurface {
    LiveSurface() {
        config = vessa_config_new();
        vessa_runtime_config_s runtime{};
        runtime.action_cb = ignoreAction;
        app = vessa_app_new(&runtime, config);
        vessa_surface_config_s options = vessa_surface_config_new();
        options.platform_tag = VESSA_PLATFORM_MACOS;
        options.platform = &view;
        options.command = "/bin/cat";
        surface = vessa_surface_new(app, &options);
        // Let the child start before timing begins.
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
    }
    ~LiveSurface() {
        if (surface != nullptr) vessa_surface_free(surface);
        vessa_app_free(app);
        vessa_config_free(config);
    }

    void key(std::uint32_t code, std::uint32_t mods, const char* text, std::uint32_t unshifted) {
        vessa_input_key_s record{};
        record.action = VESSA_ACTION_PRESS;
        record.mods = mods;
        record.keycode = code;
        record.text = text;
        record.unshifted_codepoint = unshifted;
        vessa_surface_key(surface, record);
        record.action = VESSA_ACTION_RELEASE;
        record.text = nullptr;
        vessa_surface_key(surface, record);
    }

    vessa_platform_view_s view{nullptr, &NullView::setContents, &NullView::dispatch};
    vessa_config_t config = nullptr;
    vessa_app_t app = nullptr;
    vessa_surface_t surface = nullptr;
};

void BM_TypedText(benchmark::State& state) {
    LiveSurface live;
    if (live.surface == nullptr) {
        state.SkipWithError("no surface");
        return;
    }
    std::size_t next = 0;
    char text[2] = {0, 0};
    for (auto _ : state) {
        text[0] = typedText[next];
        next = (next + 1) % typedText.size();
        // A layout-independent code: the text alone decides the bytes.
        live.key(52, 0, text, static_cast<unsigned char>(text[0]));
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_TypedText)->Repetitions(5)->ReportAggregatesOnly(true)->Unit(benchmark::kMicrosecond);

void BM_FunctionKeys(benchmark::State& state) {
    LiveSurface live;
    if (live.surface == nullptr) {
        state.SkipWithError("no surface");
        return;
    }
    // F1, F5, F12, the arrows, Home, Page Down and Delete, with and without shift and control.
    const std::uint32_t codes[] = {122, 96, 111, 123, 124, 125, 126, 115, 121, 117};
    const std::uint32_t mods[] = {0, VESSA_MODS_SHIFT, VESSA_MODS_CTRL, VESSA_MODS_SHIFT | VESSA_MODS_CTRL};
    std::size_t next = 0;
    for (auto _ : state) {
        const std::uint32_t code = codes[next % std::size(codes)];
        const std::uint32_t modifiers = mods[(next / std::size(codes)) % std::size(mods)];
        ++next;
        live.key(code, modifiers, nullptr, 0);
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_FunctionKeys)->Repetitions(5)->ReportAggregatesOnly(true)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (argc > 1) {
        std::ifstream file(argv[1], std::ios::binary);
        std::string text{std::istreambuf_iterator<char>(file), {}};
        std::erase(text, '\0');
        if (!text.empty()) typedText = std::move(text);
    }
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
