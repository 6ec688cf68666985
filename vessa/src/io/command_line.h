#pragma once

#include <cstddef>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "config/command_spec.h"
#include "os/errors.h"

namespace vessa {

// The words of a command: the items of a `direct` command, or the words of a `shell` command's text:
//   1. words are separated by runs of space, tab, line feed and carriage return; a NUL byte ends the text;
//   2. a double quote opens or closes a quoted run (the quote is dropped); separators inside it belong to
//      the word;
//   3. n backslashes before a double quote give n/2 backslashes; an odd n makes the quote literal, an even n
//      lets it open or close a quoted run; backslashes before anything else are literal;
//   4. single quotes are ordinary characters.
// A word made only of quotes ("") is an empty word. The iterator reads the command it was given, which must
// outlive it.
class CommandArgIterator {
  public:
    explicit CommandArgIterator(const CommandSpec& command);

    // The next word, or nothing at the end. The text stays valid until the next call.
    std::optional<std::string_view> next();

  private:
    const CommandSpec& command_;
    std::size_t position_ = 0;
    std::string word_;
};

// Quotes `word` for a POSIX shell: a word made only of A-Za-z0-9 and _./:=@%+,- stays as it is; any other
// word (the empty one included) is single-quoted, with each single quote written as '\''.
std::string quoteShellWord(std::string_view word);

// A command text that a POSIX shell splits back into exactly the appended words.
class CommandLineBuilder {
  public:
    // An empty word is ignored; any other gets one space before it when the text is not empty, and is
    // quoted by quoteShellWord, so spaces, quotes, `$(...)`, `;` or globs in it reach the program unchanged
    // instead of being run by the shell that reads the text. WriteFailed when the text cannot grow.
    std::expected<void, Error> appendArg(std::string_view word);

    const std::string& text() const { return text_; }
    std::string take() { return std::move(text_); }

  private:
    std::string text_;
};

// The first text, ":" and the second text, nothing trimmed (search-path values of the child's
// environment). OutOfMemory when it cannot be allocated.
std::expected<std::string, Error> joinPathList(std::string_view first, std::string_view second);

}  // namespace vessa
