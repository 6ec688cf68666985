/*
 * Turns tmux control-mode bytes into Notification values one line at a time. putRun drives the
 * state machine. In idle, a line must begin with '%'. A notification line is gathered up to its
 * line feed and dispatched on its first word, either to the %begin and %sessions-changed cases or
 * to a pattern compiled on first use, whose groups fieldsOf reads as fields. In a block, lines are
 * kept in one buffer until blockGuard sees the %end or %error line. Text fields are views into
 * buffer_, and reaching max_bytes_ or failing to allocate breaks the stream, after which every
 * byte is ignored.
 */
#include "tmux/control/control_parser.h"

#include <oniguruma.h>

#include <algorithm>
#include <cstring>
#include <new>

#include "os/integer_text.h"
#include "os/log.h"

namespace vessa::tmux {

namespace {

constexpr LogScope kControlParserLog{"terminal_tmux"};

// The notification words that have a pattern, in the order of `kPatterns`.
enum class Word : std::uint8_t {
    // The order must match kPatterns, because matchPattern casts an index of kPatterns to a Word.
    output,
    session_changed,
    layout_change,
    window_add,
    window_renamed,
    window_pane_changed,
    client_detached,
    client_session_changed,
};

struct WordPattern {
    std::string_view command;
    std::string_view pattern;
    // The last field is the rest of the line after the match. The pattern stands for one that
    // ends in "(.+)$", which is the same on a line without LF, and the engine need not walk the
    // data byte by byte.
    bool lastFieldIsRest = false;
};

// Indexed by Word. Matched byte-wise: tmux writes pane output raw, so a line may
// hold any bytes but LF, and every group is bounded by ASCII bytes.
constexpr std::array<WordPattern, ControlParser::kWordCount> kPatterns{{
    {"%output", "^%output %([0-9]+) (?=.)", true},
    {"%session-changed", "^%session-changed \\$([0-9]+) (.+)$"},
    {"%layout-change", "^%layout-change @([0-9]+) (.+) (.+) (.*)$"},
    {"%window-add", "^%window-add @([0-9]+)$"},
    {"%window-renamed", "^%window-renamed @([0-9]+) (.+)$"},
    {"%window-pane-changed", "^%window-pane-changed @([0-9]+) %([0-9]+)$"},
    {"%client-detached", "^%client-detached (.+)$"},
    {"%client-session-changed", "^%client-session-changed (.+) \\$([0-9]+) (.+)$"},
}};

std::string_view textOf(const std::vector<std::uint8_t>& buffer, std::size_t begin, std::size_t end) {
    return std::string_view(reinterpret_cast<const char*>(buffer.data()) + begin, end - begin);
}

std::string_view withoutOneCarriageReturn(std::string_view line) {
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    return line;
}

// The capture groups of one match, read as the notification's fields.
class Groups {
  public:
    Groups(std::string_view line, const RegexRegion& region, bool lastFieldIsRest)
        : line_(line), region_(region), lastFieldIsRest_(lastFieldIsRest) {}

    std::string_view text(int group) const {
        // The group numbered region_.count() is the rest-of-line field: for "%output %5 hello" the
        // match, whose lookahead takes no byte, ends after "%5 ", so the field is "hello".
        if (lastFieldIsRest_ && group == region_.count())
            return line_.substr(static_cast<std::size_t>(region_.end(0)));
        const int start = region_.start(group);
        // A negative start marks a group that took no part in the match, read as empty text.
        if (start < 0) return {};
        return line_.substr(static_cast<std::size_t>(start), static_cast<std::size_t>(region_.end(group) - start));
    }
    // The groups hold only digits, so the one failure is a value beyond 64 bits.
    std::expected<std::uint64_t, Error> number(int group) const {
        return parseInteger<std::uint64_t>(text(group), IntegerBase::Decimal);
    }

  private:
    std::string_view line_;
    const RegexRegion& region_;
    bool lastFieldIsRest_;
};

// Builds the notification of a word from its groups; fails only on a number beyond 64 bits.
std::expected<Notification, Error> fieldsOf(Word word, const Groups& groups) {
    // The one or two groups that are numbers.
    int numberGroups[2] = {1, 0};
    // Group 1 is the number by default and a zero entry means no number, so client-detached has
    // none, window-pane-changed has two, and client-session-changed has its one in group 2, after
    // the client name.
    if (word == Word::window_pane_changed) numberGroups[1] = 2;
    if (word == Word::client_detached) numberGroups[0] = 0;
    if (word == Word::client_session_changed) numberGroups[0] = 2;
    std::uint64_t numbers[2]{};
    for (std::size_t i = 0; i < 2; ++i) {
        if (numberGroups[i] == 0) continue;
        const auto value = groups.number(numberGroups[i]);
        // A pane id of 18446744073709551616 fails here, so the line is logged and dropped, while
        // 18446744073709551615 still parses.
        if (!value) return std::unexpected(value.error());
        numbers[i] = *value;
    }
    switch (word) {
        case Word::output: return Notification{Notification::Output{numbers[0], groups.text(2)}};
        case Word::session_changed: return Notification{Notification::SessionChanged{numbers[0], groups.text(2)}};
        case Word::layout_change:
            return Notification{
                Notification::LayoutChange{numbers[0], groups.text(2), groups.text(3), groups.text(4)}};
        case Word::window_add: return Notification{Notification::WindowAdd{numbers[0]}};
        case Word::window_renamed: return Notification{Notification::WindowRenamed{numbers[0], groups.text(2)}};
        case Word::window_pane_changed: return Notification{Notification::WindowPaneChanged{numbers[0], numbers[1]}};
        case Word::client_detached: return Notification{Notification::ClientDetached{groups.text(1)}};
        case Word::client_session_changed:
            return Notification{Notification::ClientSessionChanged{groups.text(1), numbers[0], groups.text(3)}};
    }
    return std::unexpected(Error::Unexpected);
}

}  // namespace

BlockGuard blockGuard(std::string_view line) {
    // Tokens split on spaces only and a fifth token ends the check early: "%end 1 2 1" gives end,
    // "%end 1 2 1 1" none, and "%end\t1 2 1" none, because the tab leaves "%end\t1" as one of just
    // three tokens.
    std::array<std::string_view, 4> tokens;
    std::size_t count = 0;
    std::size_t i = 0;
    while (i < line.size()) {
        if (line[i] == ' ') {
            ++i;
            continue;
        }
        const std::size_t end = std::min(line.find(' ', i), line.size());
        if (count == tokens.size()) return BlockGuard::none;
        tokens[count++] = line.substr(i, end - i);
        i = end;
    }
    if (count != 4) return BlockGuard::none;
    // Each of the three numbers must parse as an unsigned decimal before the word is looked at,
    // and the word is then compared whole, so "%ending" is none.
    for (std::size_t t = 1; t < 4; ++t)
        if (!parseInteger<std::uint64_t>(tokens[t], IntegerBase::Decimal)) return BlockGuard::none;
    if (tokens[0] == "%end") return BlockGuard::end;
    if (tokens[0] == "%error") return BlockGuard::error;
    return BlockGuard::none;
}

std::expected<ControlParser, Error> ControlParser::create(std::uint64_t maxBytes) {
    ControlParser parser;
    parser.max_bytes_ = maxBytes;
    try {
        parser.buffer_.reserve(kInitialCapacity);
    } catch (const std::bad_alloc&) {
        return std::unexpected(Error::OutOfMemory);
    }
    return parser;
}

void ControlParser::release() {
    // Swapping with an empty vector gives the memory back, which clear() would keep.
    std::vector<std::uint8_t>().swap(buffer_);
    // Also drops the compiled patterns, so each is compiled again on its next use; state_ is left
    // as it is.
    line_start_ = 0;
    for (std::optional<Regex>& pattern : patterns_) pattern.reset();
}

void ControlParser::breakStream() {
    state_ = State::broken;
    release();
}

std::expected<void, Error> ControlParser::append(std::span<const std::uint8_t> bytes) {
    try {
        buffer_.insert(buffer_.end(), bytes.begin(), bytes.end());
    } catch (const std::bad_alloc&) {
        return std::unexpected(Error::OutOfMemory);
    } catch (const std::length_error&) {
        return std::unexpected(Error::OutOfMemory);
    }
    return {};
}

std::expected<std::optional<Notification>, Error> ControlParser::put(std::uint8_t byte) {
    std::size_t consumed = 0;
    // consumed is not needed here, since a run of one byte always ends with that byte taken.
    return putRun(std::span(&byte, 1), consumed);
}

std::expected<std::optional<Notification>, Error> ControlParser::putRun(std::span<const std::uint8_t> bytes,
                                                                        std::size_t& consumed) {
    consumed = 0;
    while (consumed < bytes.size()) {
        // A broken parser takes the whole run and yields nothing.
        if (state_ == State::broken) {
            consumed = bytes.size();
            return std::nullopt;
        }
        // Reached when an earlier step left the buffer exactly full: the byte that finds it so is
        // counted and breaks the stream.
        if (buffer_.size() >= max_bytes_) {
            ++consumed;
            breakStream();
            return std::unexpected(Error::OutOfMemory);
        }
        const std::span<const std::uint8_t> rest = bytes.subspan(consumed);
        if (state_ == State::idle) {
            ++consumed;
            // Any first byte but '%' ends control mode: the stream breaks and Exit is returned, so
            // an empty line, whose first byte is LF, also yields Exit.
            if (rest[0] != '%') {
                breakStream();
                return Notification{Notification::Exit{}};
            }
            // The text of the previous notification or block is released here, which is why its
            // fields stay valid only until the next byte.
            buffer_.clear();
            line_start_ = 0;
            state_ = State::notification;
            if (const auto appended = append(rest.first(1)); !appended) {
                breakStream();
                return std::unexpected(appended.error());
            }
            continue;
        }
        // The bytes of the line up to its line feed, as many as the limit lets in.
        const auto* lineFeed = static_cast<const std::uint8_t*>(std::memchr(rest.data(), '\n', rest.size()));
        const std::size_t lineBytes = lineFeed ? static_cast<std::size_t>(lineFeed - rest.data()) : rest.size();
        // The part of the line that fits under the limit: with max 16, 11 bytes buffered and
        // "abcdefg\n" to come, lineBytes is 7 and taken is 5.
        const std::size_t taken = static_cast<std::size_t>(std::min<std::uint64_t>(lineBytes, max_bytes_ - buffer_.size()));
        if (taken > 0) {
            if (const auto appended = append(rest.first(taken)); !appended) {
                ++consumed;
                breakStream();
                return std::unexpected(appended.error());
            }
            consumed += taken;
        }
        // Either the limit cut the line, and the check at the top of the loop then breaks the
        // stream, or the run ended before a line feed, and the line goes on in the next call.
        if (taken < lineBytes || !lineFeed) continue;
        if (buffer_.size() >= max_bytes_) continue;  // the line feed finds the buffer full
        // The line feed is taken but not stored; a block line gets its own in endOfBlockLine.
        ++consumed;
        std::optional<Notification> notification =
            state_ == State::notification ? parseNotificationLine() : endOfBlockLine();
        // endOfBlockLine breaks the stream when it cannot store a line feed, which is reported
        // here as OutOfMemory.
        if (state_ == State::broken) return std::unexpected(Error::OutOfMemory);
        // The run stops at the first notification so the caller reads its text before the buffer
        // is reused.
        if (notification) return notification;
    }
    return std::nullopt;
}

std::optional<Notification> ControlParser::endOfBlockLine() {
    // Only the current line, from line_start_, is checked, with one CR dropped; the buffer itself
    // keeps the CR.
    const std::string_view line = withoutOneCarriageReturn(textOf(buffer_, line_start_, buffer_.size()));
    const BlockGuard guard = blockGuard(line);
    if (guard == BlockGuard::none) {
        // A line that is not a guard becomes part of the output, followed by a line feed, and the
        // next line starts after it.
        const std::uint8_t lineFeed = '\n';
        if (!append(std::span(&lineFeed, 1))) {
            breakStream();
            return std::nullopt;
        }
        line_start_ = buffer_.size();
        return std::nullopt;
    }
    // The output is every line before the guard with all trailing CRs and LFs trimmed, so block
    // lines "a\r", "", "" give "a".
    std::string_view output = textOf(buffer_, 0, line_start_);
    while (!output.empty() && (output.back() == '\r' || output.back() == '\n')) output.remove_suffix(1);
    state_ = State::idle;
    if (guard == BlockGuard::end) return Notification{Notification::BlockEnd{output}};
    kControlParserLog.warning("tmux control mode error={}", output);
    return Notification{Notification::BlockErr{output}};
}

void ControlParser::dropLine() {
    buffer_.clear();
    state_ = State::idle;
}

std::optional<Notification> ControlParser::parseNotificationLine() {
    const std::string_view line = withoutOneCarriageReturn(textOf(buffer_, 0, buffer_.size()));
    const std::string_view command = line.substr(0, line.find(' '));
    if (command == "%begin") {
        // The rest of the %begin line is not kept, and the block's output starts at the buffer's
        // beginning.
        buffer_.clear();
        line_start_ = 0;
        state_ = State::block;
        return std::nullopt;
    }
    if (command == "%sessions-changed") {
        // %sessions-changed carries no fields, so anything after the word, even one space, drops
        // the line.
        if (line.size() != command.size()) {
            kControlParserLog.warning("failed to match notification cmd={} line=\"{}\"", command, line);
            dropLine();
            return std::nullopt;
        }
        state_ = State::idle;
        return Notification{Notification::SessionsChanged{}};
    }
    for (std::size_t word = 0; word < kPatterns.size(); ++word) {
        if (kPatterns[word].command == command) return matchPattern(word, command, line);
    }
    kControlParserLog.warning("unknown tmux control mode notification={}", command);
    dropLine();
    return std::nullopt;
}

std::optional<Notification> ControlParser::matchPattern(std::size_t index, std::string_view command,
                                                       std::string_view line) {
    std::optional<Regex>& pattern = patterns_[index];
    // Each pattern is compiled the first time its word is seen; if that fails the line is dropped
    // and the slot stays empty, so the next such line tries again.
    if (!pattern) {
        auto compiled = Regex::init(kPatterns[index].pattern, ONIG_OPTION_CAPTURE_GROUP, RegexEncoding::Ascii);
        if (!compiled) {
            kControlParserLog.warning("regex init failed error={}", compiled.error());
            dropLine();
            return std::nullopt;
        }
        pattern.emplace(std::move(*compiled));
    }
    const auto region = pattern->search(line);
    // A failed search and a number beyond 64 bits are logged with the same message, which names
    // the error, and both drop the line.
    std::expected<Notification, Error> notification =
        region ? fieldsOf(static_cast<Word>(index), Groups(line, *region, kPatterns[index].lastFieldIsRest))
               : std::unexpected(region.error());
    if (!notification) {
        kControlParserLog.warning("failed to match notification cmd={} line=\"{}\" err={}", command, line, notification.error());
        dropLine();
        return std::nullopt;
    }
    state_ = State::idle;
    return *notification;
}

}  // namespace vessa::tmux
