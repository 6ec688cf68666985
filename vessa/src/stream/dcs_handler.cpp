/*
 * Collects the body of a DCS string between hook and unhook and turns it into a request. hook
 * reads the introducer and picks a state: DECRQSS keeps up to two bytes, XTGETTCAP buffers the
 * body up to maxBytes, tmux control mode feeds each byte to a ControlParser that can yield
 * notifications mid-string, and any other introducer sets Ignore. put and putRun route bytes by
 * that state, and unhook returns the finished request and leaves the handler inactive. An
 * allocation failure or a breached limit in put goes through fail, which frees everything and sets
 * Ignore so the rest of the string is discarded.
 */
#include "stream/dcs_handler.h"

#include <algorithm>
#include <new>
#include <utility>

#include "os/log.h"

namespace vessa {

namespace {

constexpr LogScope kDcsHandlerLog{"terminal_dcs"};

}  // namespace

// Returns the bytes from position up to the next ';' and moves position past that ';'. For
// "6B;;AB;" the calls return "6B", "", "AB" and then nothing, because the trailing ';' moves
// position to the end and no empty name follows it.
std::optional<std::string_view> XtgettcapRequest::next() {
    if (position >= bytes.size()) return std::nullopt;
    const auto* begin = bytes.data() + position;
    const auto* end = bytes.data() + bytes.size();
    const auto* semicolon = std::find(begin, end, std::uint8_t{';'});
    position = static_cast<std::size_t>(semicolon - bytes.data()) + (semicolon == end ? 0 : 1);
    return std::string_view(reinterpret_cast<const char*>(begin), static_cast<std::size_t>(semicolon - begin));
}

std::optional<DcsRequest> DcsHandler::hook(const DcsCommand& command) {
    // Clears whatever an earlier string left, then defaults to Ignore so that a body after an
    // unmatched introducer is swallowed.
    reset();
    state_ = DcsHandlerState::Ignore;
    const bool oneIntermediate = command.intermediates.size() == 1;
    try {
        if (oneIntermediate && command.intermediates[0] == '$' && command.final == 'q') {
            decrqssCount_ = 0;
            state_ = DcsHandlerState::Decrqss;
        } else if (oneIntermediate && command.intermediates[0] == '+' && command.final == 'q') {
            xtgettcap_.reserve(kReserveBytes);
            state_ = DcsHandlerState::Xtgettcap;
        } else if (command.intermediates.empty() && command.final == 'p' && command.params.size() == 1 &&
                   command.params[0] == 1000) {
            auto parser = tmux::ControlParser::create(maxBytes);
            // A failed parser creation is handled by the catch below, the same way as an
            // allocation failure.
            if (!parser) throw std::bad_alloc();
            tmux_ = std::move(*parser);
            state_ = DcsHandlerState::Tmux;
            // Control mode reports entry at once, before any byte of the body arrives.
            return tmux::Notification{tmux::Notification::Enter{}};
        } else {
            fmt::memory_buffer text;
            command.format(text);
            kDcsHandlerLog.info("unknown DCS hook: {}", std::string_view(text.data(), text.size()));
        }
    } catch (const std::bad_alloc&) {
        reset();
        state_ = DcsHandlerState::Ignore;
        kDcsHandlerLog.info("error initializing DCS hook, will ignore hook err={}", Error::OutOfMemory);
    }
    return std::nullopt;
}

std::optional<DcsRequest> DcsHandler::put(std::uint8_t byte) {
    switch (state_) {
        case DcsHandlerState::Inactive:
        case DcsHandlerState::Ignore: return std::nullopt;
        case DcsHandlerState::Decrqss:
            // A DECRQSS body longer than two bytes is never a known setting; the third byte drops
            // the whole string, so unhook then returns nothing.
            if (decrqssCount_ >= 2) {
                fail(Error::OutOfMemory);
                return std::nullopt;
            }
            decrqss_[decrqssCount_++] = byte;
            return std::nullopt;
        case DcsHandlerState::Xtgettcap:
            // The limit is checked before the append, so the buffer never grows past maxBytes.
            if (xtgettcap_.size() >= maxBytes) {
                fail(Error::OutOfMemory);
                return std::nullopt;
            }
            try {
                xtgettcap_.push_back(byte);
            } catch (const std::bad_alloc&) {
                fail(Error::OutOfMemory);
            }
            return std::nullopt;
        case DcsHandlerState::Tmux: {
            auto notification = tmux_->put(byte);
            if (!notification) {
                // A parser error ends control mode for the rest of the string.
                fail(notification.error());
                return std::nullopt;
            }
            // The outer layer holds success or error, and the inner one holds whether this byte
            // completed a notification.
            if (*notification) return **notification;
            return std::nullopt;
        }
    }
    return std::nullopt;
}

std::optional<DcsRequest> DcsHandler::putRun(std::span<const std::uint8_t> bytes, std::size_t& consumed) {
    if (state_ != DcsHandlerState::Tmux) {
        // Only control mode answers before the string ends.
        for (const std::uint8_t byte : bytes) put(byte);
        // Every byte counts as taken, even if one of them moved the state to Ignore.
        consumed = bytes.size();
        return std::nullopt;
    }
    auto notification = tmux_->putRun(bytes, consumed);
    if (!notification) {
        fail(notification.error());
        return std::nullopt;
    }
    if (*notification) return **notification;
    return std::nullopt;
}

std::optional<DcsRequest> DcsHandler::unhook() {
    // The state is cleared first, so every branch below leaves the handler inactive.
    const DcsHandlerState state = std::exchange(state_, DcsHandlerState::Inactive);
    switch (state) {
        case DcsHandlerState::Inactive:
        case DcsHandlerState::Ignore: return std::nullopt;
        case DcsHandlerState::Xtgettcap: {
            // Names are matched in upper case, whatever case the client wrote.
            for (std::uint8_t& byte : xtgettcap_)
                if (byte >= 'a' && byte <= 'z') byte = static_cast<std::uint8_t>(byte - 'a' + 'A');
            // Moving the buffer out leaves xtgettcap_ empty for the next string.
            XtgettcapRequest request{std::exchange(xtgettcap_, {}), 0};
            return request;
        }
        case DcsHandlerState::Decrqss: {
            DecrqssSetting setting = DecrqssSetting::None;
            // One byte names SGR, DECSTBM or DECSLRM, and two bytes match only " q" (DECSCUSR);
            // any other body, an empty one included, answers None.
            if (decrqssCount_ == 1) {
                switch (decrqss_[0]) {
                    case 'm': setting = DecrqssSetting::Sgr; break;
                    case 'r': setting = DecrqssSetting::Decstbm; break;
                    case 's': setting = DecrqssSetting::Decslrm; break;
                    default: break;
                }
            } else if (decrqssCount_ == 2 && decrqss_[0] == ' ' && decrqss_[1] == 'q') {
                setting = DecrqssSetting::Decscusr;
            }
            decrqssCount_ = 0;
            return setting;
        }
        case DcsHandlerState::Tmux:
            tmux_.reset();
            return tmux::Notification{tmux::Notification::Exit{}};
    }
    return std::nullopt;
}

void DcsHandler::reset() {
    state_ = DcsHandlerState::Inactive;
    // Swapping with an empty vector gives the memory back, which clear() would keep.
    std::vector<std::uint8_t>().swap(xtgettcap_);
    decrqssCount_ = 0;
    tmux_.reset();
}

// After this call, put ignores bytes until the next hook, and unhook returns nothing.
void DcsHandler::fail(Error error) {
    kDcsHandlerLog.info("error putting byte into DCS handler err={}", error);
    reset();
    state_ = DcsHandlerState::Ignore;
}

}  // namespace vessa
