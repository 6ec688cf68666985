// A pane terminal over the embedding: the window's flags and calls on one `tavo::Terminal` widget and the
// shim record of its surface.
#include "app/embedded_terminal.h"

#include <QPointer>

#include <utility>

#include "tavo/native_surface.h"
#include "tavo/terminal.h"
#include "tavo/vessa_shim.h"

namespace wendlow::app {
namespace {

class EmbeddedTerminal final : public PaneTerminal {
public:
    explicit EmbeddedTerminal(tavo::Terminal* terminal) : terminal_(terminal) {
        // The surface's view stays hidden until the window has placed the widget and shows it; the widget
        // itself is shown at once, so that it can take the keyboard focus before its first layout.
        hide_surface();
        terminal_->show();
    }
    ~EmbeddedTerminal() override {
        // Deleting the widget frees the surface (its threads and child end) and then its configuration file.
        delete terminal_.data();
    }
    EmbeddedTerminal(const EmbeddedTerminal&) = delete;
    EmbeddedTerminal& operator=(const EmbeddedTerminal&) = delete;

    QWidget* widget() override { return terminal_; }

    void set_visible(bool visible) override {
        if (visible) {
            terminal_->setAttribute(Qt::WA_TransparentForMouseEvents, false);
            terminal_->show_terminal();
        } else {
            hide_surface();
        }
    }
    void set_focus(bool focused) override { tavo_vessa_surface_set_focus(record(), focused); }
    void set_mouse_scroll_reporting(bool on) override { tavo_vessa_surface_set_mouse_scroll_reporting(record(), on); }
    bool is_alive() const override { return tavo_vessa_surface_is_alive(record()); }
    bool action(std::string_view action) override {
        const std::string text(action);
        return wendlow_surface_action(record(), text.c_str());
    }
    std::string title() const override { return wendlow_surface_title(record()); }
    std::string directory() const override { return wendlow_surface_directory(record()); }
    bool needs_confirm() const override { return wendlow_surface_needs_confirm(record()); }
    void send_key(KeyAction action, std::string_view key, std::optional<std::string_view> text,
                  std::uint8_t modifiers) override {
        terminal_->native().send_key(static_cast<std::uint32_t>(action), key, text, modifiers);
    }
    void answer_paste(bool paste) override { tavo_vessa_surface_answer_paste(record(), paste); }
    std::expected<TerminalFrame, std::string> snapshot_frame() override {
        auto frame = terminal_->native().snapshot_frame();
        if (!frame) return std::unexpected(std::move(frame.error()));
        return TerminalFrame{std::move(frame->bgra), frame->width, frame->height};
    }

private:
    tavo_vessa_surface* record() const { return terminal_->native().record(); }

    // A hidden terminal keeps its widget where it was, so it must not take the clicks meant for what the
    // window now shows there; nor is the widget hidden, which would move the window's focus on its own.
    void hide_surface() {
        terminal_->hide_terminal();
        terminal_->setAttribute(Qt::WA_TransparentForMouseEvents, true);
    }

    QPointer<tavo::Terminal> terminal_;
};

}  // namespace

TerminalFactory embedded_terminal_factory() {
    return [](TerminalRequest request) -> std::expected<std::unique_ptr<PaneTerminal>, std::string> {
        // The surface's view goes on the window's root widget, which the widget's layout reports in.
        QWidget* host = request.window->window();
        // The child starts at its pane's size, which it may read before any resize could reach it.
        const QSize start = request.geometry ? request.geometry->size() : QSize(0, 0);
        auto native = tavo::NativeSurface::create(tavo::vessa_shim_functions(), host, std::move(request.cwd),
                                                  std::move(request.command), false,
                                                  request.configuration.path().c_str(), true, start.width(),
                                                  start.height());
        if (!native) return std::unexpected(std::move(native.error()));
        (*native)->set_clipboard_approval([policy = std::move(request.clipboard)](const tavo::ClipboardApproval& asked) {
            return policy && policy(ClipboardApproval{std::string(asked.text),
                                                      static_cast<ClipboardApproval::Kind>(asked.kind)});
        });
        auto* terminal = new tavo::Terminal(std::move(*native), std::move(request.configuration), request.window);
        // Placed before it is first shown, which hands the library its size: a widget's default size would
        // start the shell a few columns wide and one row high.
        if (request.geometry) terminal->setGeometry(*request.geometry);
        return std::make_unique<EmbeddedTerminal>(terminal);
    };
}

}  // namespace wendlow::app
