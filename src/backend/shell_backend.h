#pragma once

#include <functional>
#include <optional>
#include <string>

#include "backend/backend.h"

namespace wendlow::backend {

// What the shell backend reads of its environment when it starts a terminal.
struct ShellEnvironment {
    std::optional<std::string> shell;  // $SHELL
    std::optional<std::string> home;   // the user's home directory

    static ShellEnvironment from_process();
};

// Plain local shells; the window keeps the model, and commands edit it at once.
class ShellBackend final : public WorkspaceGroupBackend {
public:
    explicit ShellBackend(std::function<ShellEnvironment()> environment = &ShellEnvironment::from_process)
        : environment_(std::move(environment)) {}

    bool external() const override { return false; }
    std::vector<BackendEvent> poll() override { return {}; }
    std::expected<void, std::string> execute(BackendCommand command, model::WorkspaceGroup& group) override;
    std::expected<TerminalLaunch, std::string> terminal(std::uint64_t pane,
                                                        const model::WorkspaceGroup& group) override;

private:
    std::function<ShellEnvironment()> environment_;
};

// The shell's command line: quoted for a POSIX shell only when it contains white space, then " -l".
std::string login_shell_command(const std::string& shell);

}  // namespace wendlow::backend
