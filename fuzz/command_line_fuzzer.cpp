// Arbitrary command texts through the command-word iterator, the quoting command-line builder, the shell
// detection and rewriting of shell integration, and the login wrapper.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "io/command_line.h"
#include "io/exec_backend.h"
#include "io/shell_integration.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string text{reinterpret_cast<const char*>(data), size};
    const vessa::CommandSpec command{vessa::CommandSpec::Kind::Shell, {}, text};

    vessa::CommandArgIterator words(command);
    vessa::CommandLineBuilder builder;
    std::size_t count = 0;
    while (const auto word = words.next()) {
        // The text ends at its first NUL, and every word takes at least one byte of it.
        if (word->find('\0') != std::string_view::npos) __builtin_trap();
        if (++count > size) __builtin_trap();
        const std::string quoted = vessa::quoteShellWord(*word);
        if (quoted.empty() || (quoted.front() == '\'') != (quoted.back() == '\'')) __builtin_trap();
        if (!builder.appendArg(*word)) __builtin_trap();
    }

    // No resources directory exists here: the shells are still recognised and their words walked.
    vessa::EnvMap environment;
    const auto result = vessa::ShellIntegration::setup(
        "/nonexistent/vessa", command, environment, std::nullopt,
        []() -> std::expected<std::string, vessa::Error> { return "/home/fuzz"; });
    if (!result) __builtin_trap();

    const vessa::UserEntry user{std::nullopt, std::nullopt, "fuzz"};
    const auto child = vessa::loginCommand(command, user, true);
    if (child.arguments.empty() || child.executable.empty()) __builtin_trap();
    return 0;
}
