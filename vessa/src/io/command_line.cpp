/*
 * Splits command text into words for the child, and builds command text back from words.
 * CommandArgIterator hands back a Direct command's items as they are, or scans a shell command's
 * text one word per call, keeping its position and the current word between calls. quoteShellWord
 * and CommandLineBuilder go the other way: they produce text that a POSIX shell splits into
 * exactly the given words. joinPathList builds colon-separated search-path values.
 */
#include "io/command_line.h"

#include <new>
#include <stdexcept>

namespace vessa {

namespace {

// Only these four count as separators, so form feed or vertical tab stays inside a word.
bool isSeparator(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

// These are the characters a POSIX shell gives no meaning to; a word made only of them needs no
// quotes.
bool isPlainShellCharacter(char c) {
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
    switch (c) {
        case '_': case '.': case '/': case ':': case '=': case '@': case '%': case '+': case ',': case '-':
            return true;
        default:
            return false;
    }
}

}  // namespace

CommandArgIterator::CommandArgIterator(const CommandSpec& command) : command_(command) {}

std::optional<std::string_view> CommandArgIterator::next() {
    if (command_.kind == CommandSpec::Kind::Direct) {
        if (position_ >= command_.arguments.size()) return std::nullopt;
        return std::string_view(command_.arguments[position_++]);
    }
    // The text ends at its first NUL byte.
    std::string_view text(command_.line);
    // The text is cut again on each call, because position_ indexes into this shortened view; for
    // "before", a NUL, then "after", the only word is "before".
    if (const auto nul = text.find('\0'); nul != std::string_view::npos) text = text.substr(0, nul);

    while (position_ < text.size() && isSeparator(text[position_])) ++position_;
    if (position_ >= text.size()) return std::nullopt;

    word_.clear();
    bool quoted = false;
    while (position_ < text.size()) {
        const char c = text[position_];
        if (!quoted && isSeparator(c)) break;
        // A run of backslashes is counted whole because its meaning depends on what follows it:
        // three backslashes and then a quote give one backslash and a literal quote.
        if (c == '\\') {
            std::size_t count = 0;
            while (position_ < text.size() && text[position_] == '\\') {
                ++count;
                ++position_;
            }
            if (position_ < text.size() && text[position_] == '"') {
                word_.append(count / 2, '\\');
                if (count % 2 == 1) {
                    word_ += '"';
                    ++position_;
                }
                // An even run leaves the quote to open or close a quoted run below.
            } else {
                word_.append(count, '\\');
            }
            // This skips the ++position_ below, because the run loop has already moved past the
            // backslashes and past any literal quote.
            continue;
        }
        if (c == '"') {
            quoted = !quoted;
        } else {
            word_ += c;
        }
        ++position_;
    }
    // A word made only of quotes yields an empty view that still counts as a word, because
    // position_ moved past the quotes; an unclosed quoted run simply ends with the text.
    return std::string_view(word_);
}

std::string quoteShellWord(std::string_view word) {
    // The empty word starts out as not plain, so it becomes '' and the shell still sees one
    // argument.
    bool plain = !word.empty();
    for (const char c : word) {
        if (!isPlainShellCharacter(c)) {
            plain = false;
            break;
        }
    }
    if (plain) return std::string(word);
    std::string quoted;
    quoted.reserve(word.size() + 2);
    quoted += '\'';
    for (const char c : word) {
        if (c == '\'') {
            // This closes the quoted run, writes an escaped quote and reopens the run, so it's
            // becomes 'it'\''s'.
            quoted += "'\\''";
        } else {
            quoted += c;
        }
    }
    quoted += '\'';
    return quoted;
}

std::expected<void, Error> CommandLineBuilder::appendArg(std::string_view word) {
    if (word.empty()) return {};
    try {
        if (!text_.empty()) text_ += ' ';
        text_ += quoteShellWord(word);
    } catch (const std::bad_alloc&) {
        return std::unexpected(Error::WriteFailed);
    } catch (const std::length_error&) {
        return std::unexpected(Error::WriteFailed);
    }
    return {};
}

// A colon is always written, even when a part is empty.
std::expected<std::string, Error> joinPathList(std::string_view first, std::string_view second) {
    try {
        std::string joined;
        joined.reserve(first.size() + 1 + second.size());
        joined.append(first);
        joined += ':';
        joined.append(second);
        return joined;
    } catch (const std::bad_alloc&) {
        return std::unexpected(Error::OutOfMemory);
    }
}

}  // namespace vessa
