#pragma once

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

namespace tavo {

// The directory for private temporary files: $TMPDIR when set and not empty, else "/tmp".
std::filesystem::path temporary_directory();

// The private configuration file of one terminal: created new (mode 0600), named ".wendlow-terminal-",
// the process id, "-" and six random letters or digits, and removed when its owner goes, so a terminal's
// configuration never outlives it.
class TerminalThemeState {
public:
    // No file.
    TerminalThemeState() = default;
    // Writes `text` to a new file in `directory`; the error is "Could not write the terminal configuration
    // in <directory>: " and the system's text, and nothing is left behind on failure.
    static std::expected<TerminalThemeState, std::string> create(std::string_view text,
                                                                 const std::filesystem::path& directory);

    ~TerminalThemeState();
    TerminalThemeState(TerminalThemeState&& other) noexcept;
    TerminalThemeState& operator=(TerminalThemeState&& other) noexcept;
    TerminalThemeState(const TerminalThemeState&) = delete;
    TerminalThemeState& operator=(const TerminalThemeState&) = delete;

    // Empty without a file.
    const std::string& path() const { return path_; }

private:
    explicit TerminalThemeState(std::string path) : path_(std::move(path)) {}
    void remove();

    std::string path_;
};

// Removes from `directory` the terminal configuration files of processes no longer running: a process
// killed outright cannot remove its own. Only the user's own regular files go; a running process's stay.
void remove_abandoned_theme_states(const std::filesystem::path& directory);

}  // namespace tavo
