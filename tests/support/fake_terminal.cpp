/*
 * Fake pane terminals that write each call into a shared log instead of running a terminal, and
 * the factory that builds them. The factory's function first answers with any scripted failures.
 * Otherwise it creates a state record, keeps it, logs "create" and hands the state and the log to
 * a new FakeTerminal. Each terminal reads its scripted answers from that state and writes its
 * calls as "<number> <call>" lines. Both are shared pointers also held by the factory, so a test
 * can read them after the window has destroyed the terminal.
 */
#include "support/fake_terminal.h"

#include <QWidget>

#include <fmt/format.h>

#include <fstream>
#include <iterator>

namespace wendlow::test_support {

FakeTerminal::FakeTerminal(std::shared_ptr<FakeTerminalState> state, std::shared_ptr<FakeTerminalLog> log,
                           tavo::TerminalThemeState configuration, QWidget* window)
    : state_(std::move(state)), log_(std::move(log)), configuration_(std::move(configuration)),
      widget_(std::make_unique<QWidget>(window)) {
    // StrongFocus lets the widget take keyboard focus by click or tab; it starts hidden until
    // set_visible is called.
    widget_->setFocusPolicy(Qt::StrongFocus);
    widget_->hide();
}

FakeTerminal::~FakeTerminal() {
    // The factory still holds this state, so a test can check `dropped` after the window released
    // the terminal.
    state_->dropped = true;
    record("drop");
}

// Each line starts with the terminal's creation number: terminal 2 told to lose focus writes "2
// focus 0".
void FakeTerminal::record(const std::string& call) { log_->push_back(fmt::format("{} {}", state_->number, call)); }

QWidget* FakeTerminal::widget() { return widget_.get(); }
void FakeTerminal::set_visible(bool visible) {
    widget_->setVisible(visible);
    record(fmt::format("visible {}", visible ? 1 : 0));
}
// Only records the call; the widget's own focus is left alone.
void FakeTerminal::set_focus(bool focused) { record(fmt::format("focus {}", focused ? 1 : 0)); }
void FakeTerminal::set_mouse_scroll_reporting(bool on) { record(fmt::format("scroll-reporting {}", on ? 1 : 0)); }
bool FakeTerminal::is_alive() const { return state_->alive; }

// Accepts every action name.
bool FakeTerminal::action(std::string_view action) {
    record(fmt::format("action {}", action));
    return true;
}

std::string FakeTerminal::title() const { return state_->title; }
std::string FakeTerminal::directory() const { return state_->directory; }
bool FakeTerminal::needs_confirm() const { return state_->needs_confirm; }

void FakeTerminal::send_key(app::KeyAction action, std::string_view key, std::optional<std::string_view> text,
                            std::uint8_t modifiers) {
    // Any action other than Press or Release is written as "repeat".
    const char* name = action == app::KeyAction::Press ? "press" : action == app::KeyAction::Release ? "release" : "repeat";
    // The text, when given, follows after a space: pressing "l" with modifiers 2 and text "L" on
    // terminal 1 gives "1 key press l 2 L".
    record(fmt::format("key {} {} {}{}", name, key, modifiers, text ? fmt::format(" {}", *text) : std::string()));
}

void FakeTerminal::answer_paste(bool paste) { record(fmt::format("paste {}", paste ? 1 : 0)); }

std::expected<app::TerminalFrame, std::string> FakeTerminal::snapshot_frame() {
    // Logged on each call; the frame is an error until a test scripts one.
    record("snapshot");
    return state_->frame;
}

app::TerminalFactory FakeTerminalFactory::factory() {
    // The lambda keeps `this`, so the factory must outlive every use of the returned function.
    return [this](app::TerminalRequest request) -> std::expected<std::unique_ptr<app::PaneTerminal>, std::string> {
        // Counts failed requests too.
        ++requests;
        // Failures are used front first, and a failed request makes no state, so it takes no
        // number.
        if (!failures.empty()) {
            std::string error = std::move(failures.front());
            failures.pop_front();
            return std::unexpected(std::move(error));
        }
        auto state = std::make_shared<FakeTerminalState>();
        // Numbers follow successful creations only: after two terminals, the next is 3.
        state->number = static_cast<int>(terminals.size()) + 1;
        state->cwd = request.cwd;
        state->command = request.command;
        state->configuration_path = request.configuration.path();
        // An unopenable file leaves the text empty; later edits to the file do not show here.
        std::ifstream in(state->configuration_path, std::ios::binary);
        state->configuration_text.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
        state->clipboard = request.clipboard;
    state->geometry = request.geometry;
        terminals.push_back(state);
        // Logged before the terminal exists, so "create" precedes every line of that terminal.
        log->push_back(fmt::format("{} create", state->number));
        return std::make_unique<FakeTerminal>(state, log, std::move(request.configuration), request.window);
    };
}

}  // namespace wendlow::test_support
