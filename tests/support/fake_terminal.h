#pragma once

#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/pane_terminal.h"

namespace wendlow::test_support {

// What one fake terminal was asked and what it answers. Kept by the factory, so a test can read it after
// the window dropped the terminal.
struct FakeTerminalState {
    int number = 0;  // creation order, from 1
    std::string cwd;
    std::string command;
    std::string configuration_path;
    std::string configuration_text;  // the file's bytes when the terminal was created
    app::ClipboardPolicy clipboard;
    std::optional<QRect> geometry;  // where the window asked the terminal to start
    bool dropped = false;

    // Scripted answers.
    bool alive = true;
    std::string title;
    std::string directory;
    bool needs_confirm = false;
    std::expected<app::TerminalFrame, std::string> frame = std::unexpected(std::string("capture native terminal frame"));
};

// Every call of every fake terminal in order, as "<number> <call> <argument>": "1 visible 1", "2 focus 0",
// "1 action end_search", "1 key press l 2", "1 paste 1", "1 drop".
using FakeTerminalLog = std::vector<std::string>;

class FakeTerminal final : public app::PaneTerminal {
public:
    // The widget is a hidden child of `window`, shown and hidden as the window asks.
    FakeTerminal(std::shared_ptr<FakeTerminalState> state, std::shared_ptr<FakeTerminalLog> log,
                 tavo::TerminalThemeState configuration, QWidget* window);
    ~FakeTerminal() override;

    QWidget* widget() override;
    void set_visible(bool visible) override;
    void set_focus(bool focused) override;
    void set_mouse_scroll_reporting(bool on) override;
    bool is_alive() const override;
    bool action(std::string_view action) override;
    std::string title() const override;
    std::string directory() const override;
    bool needs_confirm() const override;
    void send_key(app::KeyAction action, std::string_view key, std::optional<std::string_view> text,
                  std::uint8_t modifiers) override;
    void answer_paste(bool paste) override;
    std::expected<app::TerminalFrame, std::string> snapshot_frame() override;

private:
    void record(const std::string& call);

    std::shared_ptr<FakeTerminalState> state_;
    std::shared_ptr<FakeTerminalLog> log_;
    tavo::TerminalThemeState configuration_;
    std::unique_ptr<QWidget> widget_;
};

// Makes fake terminals; `failures` answers the next requests with errors, in order, before any success.
class FakeTerminalFactory {
public:
    app::TerminalFactory factory();

    std::shared_ptr<FakeTerminalLog> log = std::make_shared<FakeTerminalLog>();
    std::vector<std::shared_ptr<FakeTerminalState>> terminals;
    std::deque<std::string> failures;
    int requests = 0;
};

}  // namespace wendlow::test_support
