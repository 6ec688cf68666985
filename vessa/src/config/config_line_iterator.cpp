#include "config/config_line_iterator.h"

#include <cstring>

#include <fmt/format.h>

#include "os/log.h"

namespace vessa {

namespace {

constexpr LogScope kConfigLineIteratorLog{"cli"};

constexpr bool isLineBlank(char c) {
    return c == ' ' || c == '\t' || c == '\r';
}
constexpr bool isSpaceOrTab(char c) {
    return c == ' ' || c == '\t';
}

template <typename Predicate>
std::string_view trim(std::string_view text, Predicate predicate) {
    while (!text.empty() && predicate(text.front())) text.remove_prefix(1);
    while (!text.empty() && predicate(text.back())) text.remove_suffix(1);
    return text;
}

}  // namespace

ConfigLineIterator::ReadResult ConfigLineIterator::readLine(std::size_t& length) {
    std::streambuf* source = reader_.rdbuf();
    length = 0;
    try {
        // A source that has nothing more, or fails before the first byte, simply ends the file.
        if (source == nullptr ||
            std::char_traits<char>::eq_int_type(source->sgetc(), std::char_traits<char>::eof())) {
            return ReadResult::End;
        }
    } catch (...) {
        return ReadResult::End;
    }
    try {
        while (true) {
            auto next = source->sbumpc();
            if (std::char_traits<char>::eq_int_type(next, std::char_traits<char>::eof()) || next == '\n') {
                return ReadResult::Line;
            }
            if (length == kMaxLine) return ReadResult::TooLong;
            buffer_[2 + length++] = std::char_traits<char>::to_char_type(next);
        }
    } catch (...) {
        return ReadResult::Failed;
    }
}

std::optional<std::string_view> ConfigLineIterator::next() {
    while (stopError_ == Error::None) {
        std::size_t length = 0;
        ReadResult result = readLine(length);
        if (result == ReadResult::End) return std::nullopt;
        if (result != ReadResult::Line) {
            stopError_ = result == ReadResult::TooLong ? Error::WriteFailed : Error::ReadFailed;
            kConfigLineIteratorLog.warning("cannot read from \"{}\": {}", path_, stopError_);
            return std::nullopt;
        }
        ++line_;
        std::string_view text{buffer_.data() + 2, length};
        // Editors that mark UTF-8 files with a byte order mark put it before the first key.
        if (line_ == 1 && text.starts_with("\xEF\xBB\xBF")) text.remove_prefix(3);
        text = trim(text, isLineBlank);
        if (text.empty() || text.front() == '#') continue;
        auto equals = text.find('=');
        if (equals == std::string_view::npos) {
            // Only the front was trimmed away: move the key up to follow the dashes.
            std::memmove(buffer_.data() + 2, text.data(), text.size());
            return std::string_view{buffer_.data(), 2 + text.size()};
        }
        std::string_view key = trim(text.substr(0, equals), isSpaceOrTab);
        std::string_view value = trim(text.substr(equals + 1), isSpaceOrTab);
        if (value.size() >= 2 && value.front() == '"' && value.back() == '"')
            value = value.substr(1, value.size() - 2);
        // Key and value only move towards the front, so moving them in order never overwrites
        // bytes that are still to be moved.
        char* out = buffer_.data() + 2;
        std::memmove(out, key.data(), key.size());
        out += key.size();
        *out++ = '=';
        std::memmove(out, value.data(), value.size());
        out += value.size();
        return std::string_view{buffer_.data(), static_cast<std::size_t>(out - buffer_.data())};
    }
    return std::nullopt;
}

DiagnosticLocation ConfigLineIterator::location() const {
    if (path_.empty()) return std::monostate{};
    return FileLocation{path_, line_};
}

std::optional<ConfigDiagnostic> ConfigLineIterator::stopDiagnostic() const {
    if (stopError_ == Error::None) return std::nullopt;
    // The cut line is the one after the last line read.
    DiagnosticLocation where = std::monostate{};
    if (!path_.empty()) where = FileLocation{path_, line_ + 1};
    std::string message =
        stopError_ == Error::WriteFailed
            ? fmt::format("line longer than {} bytes, the rest of the file was not read", kMaxLine)
            : fmt::format("cannot read line: {}, the rest of the file was not read", stopError_);
    return ConfigDiagnostic{std::move(where), {}, std::move(message)};
}

}  // namespace vessa
