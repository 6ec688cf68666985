// Random keys (any code, text bytes, modifiers and actions), committed text, compositions, focus changes and
// binding-action texts fed to a surface whose host records everything: nothing may crash, leak, or leave a
// key sequence or key-table stack the surface cannot get out of.

#include <fontconfig/fontconfig.h>

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

#include "input/keybinds.h"
#include "fuzz_byte_reader.h"
#include "surface/app.h"
#include "surface/binding_actions.h"
#include "surface/key_input.h"
#include "surface/recording_host.h"
#include "surface/surface.h"
#include "terminal/terminal_state.h"
#include "reused_page_blocks.h"

namespace {

using namespace vessa;

// Wakes nothing: the surface runs without its renderer thread.
class IdleRenderer final : public SurfaceRenderer {
  public:
    std::expected<void, Error> wake() override { return {}; }
    void changeFontGrid(font::SharedGridSet& set, const font::SharedGridKey* previous, font::AcquiredGrid) override {
        if (previous != nullptr) set.release(*previous);
    }
    std::expected<void, Error> changeConfig(const Config&) override { return {}; }
    void setDisplayId(std::uint32_t) override {}
    std::expected<void, Error> draw() override { return {}; }
};

Config fuzzConfig() {
    Config config = Config::initDefault().value();
    for (std::string_view binding : {"ctrl+a>b=text:B", "ctrl+a>ctrl+b>c=csi:A", "unconsumed:ctrl+e=text:E",
                                     "performable:ctrl+f=scroll_to_selection", "global:ctrl+g=toggle_readonly",
                                     "ctrl+t=activate_key_table_once:one", "ctrl+u=activate_key_table:two",
                                     "one/x=text:1", "one/catch_all=ignore", "two/y=deactivate_key_table",
                                     "two/catch_all=text:T"}) {
        (void)config.keybind.parseValue(binding);
    }
    (void)config.key_remap.parse("left_ctrl=super");
    (void)config.key_remap.parse("right_alt=ctrl");
    config.mouse_hide_while_typing = true;
    return config;
}

// Actions that stop the process or wait on threads are left to their own tests.
bool fuzzableAction(std::string_view text) {
    return !text.starts_with("crash") && !text.starts_with("search") && !text.starts_with("write_");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const Config config = fuzzConfig();
    static FcConfig* fonts = FcConfigCreate();

    FuzzByteReader in{std::span(data, size)};
    RecordingHost host;
    host.answer = (in.byte() & 1) != 0;
    App app(host, fonts);
    IdleRenderer renderer;
    Surface surface(app, host);
    surface.config = SurfaceDerivedConfig::init(config).value();
    TerminalOptions options;
    options.cols = 20;
    options.rows = 5;
    // Small pages from a shelf: a standard page list's blocks cost more to map and fault in than a
    // short input's whole run.
    static fuzzing::ReusedPageBlocks pageBlocks;
    options.pageCapacity = PageCapacity::small();
    surface.terminal = TerminalState::init(pageBlocks, options).value();
    surface.ioMailbox = IoMailbox::init().value();
    surface.renderer = &renderer;
    surface.size = SurfaceSize{200, 100, 10, 20, 0, 0, 0, 0};
    app.addSurface(&surface);

    while (!in.bytes.empty()) {
        switch (in.byte() % 6) {
            case 0:
            case 1: {
                vessa_input_key_s key{};
                key.action = in.byte() % 4;
                key.mods = in.word();
                key.consumed_mods = in.word();
                key.keycode = in.byte() & 1 ? in.byte() : in.word();
                const std::string text(in.text(80));
                key.text = in.byte() & 1 ? text.c_str() : nullptr;
                key.unshifted_codepoint = in.word();
                const std::uint8_t flags = in.byte();
                key.composing = (flags & 1) != 0;
                key.stands_for_us_letter = (flags & 2) != 0;
                key.has_place = (flags & 4) != 0;
                key.place_keycode = in.byte() & 1 ? in.byte() : in.word();
                (void)surface.keyCallback(keyEventFromHost(key));
                break;
            }
            case 2: {
                const std::string text(in.text(120));
                if (fuzzableAction(text)) (void)performBindingActionText(surface, text);
                break;
            }
            case 3:
                (void)surface.setPreedit(in.text(40));
                (void)surface.imePoint();
                break;
            case 4:
                surface.setFocus((in.byte() & 1) != 0);
                surface.setOcclusion((in.byte() & 1) != 0);
                break;
            default:
                (void)surface.commitText(in.text(60));
                break;
        }
        // The I/O thread's side: take what was queued so the mailbox never fills.
        while (surface.ioMailbox->queue().pop()) {
        }
        host.sent.clear();
        if (surface.keyboard.keyTables.size() > 8) __builtin_trap();
    }
    surface.endKeySequence(true, true);
    app.deleteSurface(&surface);
    return 0;
}
