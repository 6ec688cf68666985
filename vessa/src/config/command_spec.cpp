/*
 * Reads command and working-directory settings and writes a debug form of a command.
 * CommandSpec::parse chooses direct or shell by the text before the first colon; direct arguments
 * split at single spaces, and any other text becomes one shell line. WorkingDirectory::parse maps
 * the words home and inherit, quoted or not, to their kinds and keeps any other text as a path.
 * Expanding the home directory happens later, in WorkingDirectory::expand, which needs the global
 * state and leaves other kinds alone.
 */
#include "config/command_spec.h"

#include <new>

#include <fmt/format.h>

#include "os/ascii.h"
#include "config/path_value.h"

namespace vessa {

namespace {

// Trims spaces only; tabs stay, so "\tvim\t" remains a shell line with its tabs.
std::string_view trimSpaces(std::string_view text) {
    return trimWith(text, [](char c) { return c == ' '; });
}

// Each byte goes through unsigned char, so a byte such as 0xE9 is written as 233 rather than a
// negative number.
void writeBytes(std::string& out, std::string_view bytes) {
    out += "{ ";
    for (std::size_t index = 0; index < bytes.size(); ++index) {
        if (index > 0) out += ", ";
        fmt::format_to(std::back_inserter(out), "{}",
                       static_cast<unsigned>(static_cast<unsigned char>(bytes[index])));
    }
    out += " }";
}

}  // namespace

std::expected<CommandSpec, Error> CommandSpec::parse(std::optional<std::string_view> text) {
    if (!text) return std::unexpected(Error::ValueRequired);
    std::string_view trimmed = trimSpaces(*text);
    if (trimmed.empty()) return std::unexpected(Error::ValueRequired);
    // Without a colon the prefix is empty, so the whole text is a shell line; "echo a:b" has the
    // prefix "echo a", which matches no keyword either.
    auto colon = trimmed.find(':');
    std::string_view prefix = colon == std::string_view::npos ? std::string_view{} : trimmed.substr(0, colon);
    // The prefix is matched with its case, so "Shell:vim" is a shell line with its prefix kept.
    if (prefix == "direct") {
        CommandSpec spec{Kind::Direct, {}, {}};
        std::string_view rest = trimSpaces(trimmed.substr(colon + 1));
        // No quoting: every single space separates two words, so two spaces make an empty one.
        while (true) {
            auto space = rest.find(' ');
            // With no space left, substr takes the rest, so "direct:" gives one empty argument.
            spec.arguments.emplace_back(rest.substr(0, space));
            if (space == std::string_view::npos) break;
            rest.remove_prefix(space + 1);
        }
        return spec;
    }
    std::string_view line = prefix == "shell" ? trimSpaces(trimmed.substr(colon + 1)) : trimmed;
    return CommandSpec{Kind::Shell, {}, std::string{line}};
}

void CommandSpec::formatDebug(std::string& out) const {
    out += ".{ .";
    if (kind == Kind::Shell) {
        out += "shell = ";
        writeBytes(out, line);
    } else {
        out += "direct = { ";
        for (std::size_t index = 0; index < arguments.size(); ++index) {
            if (index > 0) out += ", ";
            writeBytes(out, arguments[index]);
        }
        out += " }";
    }
    out += " }";
}

std::expected<WorkingDirectory, Error> WorkingDirectory::parse(std::optional<std::string_view> text) {
    if (!text) return std::unexpected(Error::ValueRequired);
    // Unlike a command, a directory is trimmed of all ASCII whitespace, newlines included.
    std::string_view trimmed = trimAsciiWhitespace(*text);
    if (trimmed.empty()) return std::unexpected(Error::ValueRequired);
    // A single character is taken as a path before quote stripping, so a lone quote stays a
    // one-character path instead of being stripped to nothing.
    if (trimmed.size() == 1) return WorkingDirectory{Kind::Path, std::string{trimmed}};
    // Quotes are dropped only when both ends have one; a pair with nothing inside gives an empty
    // path.
    if (trimmed.front() == '"' && trimmed.back() == '"') trimmed = trimmed.substr(1, trimmed.size() - 2);
    if (trimmed == "home") return WorkingDirectory{Kind::Home, {}};
    if (trimmed == "inherit") return WorkingDirectory{Kind::Inherit, {}};
    return WorkingDirectory{Kind::Path, std::string{trimmed}};
}

Error WorkingDirectory::expand(const GlobalState& state) {
    if (kind != Kind::Path) return Error::None;
    try {
        std::string expanded = expandHome(path, state);
        // The path is replaced only when expansion changed it.
        if (expanded != path) path = std::move(expanded);
        return Error::None;
    } catch (const std::bad_alloc&) {
        return Error::OutOfMemory;
    }
}

}  // namespace vessa
