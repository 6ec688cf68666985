/*
 * Recognises the OSC number one byte at a time, then captures the payload after ';' into a fixed
 * buffer, and end turns that into a title or icon command. Only the single digits 0, 1 and 2 are
 * known, so 2;hi gives the title hi, while 10;x or ;x leaves the parser invalid.
 */
#include "stream/osc_parser.h"

namespace vessa {

void OscParser::reset() {
    state_ = State::start;
    capturing_ = false;
    length_ = 0;
    command_ = {};
}

void OscParser::next(std::uint8_t byte) {
    if (state_ == State::invalid) return;
    if (capturing_) {
        if (length_ == payload_.size()) {
            state_ = State::invalid;  // an overlong payload is dropped whole, never cut
            return;
        }
        payload_[length_++] = static_cast<char>(byte);
        return;
    }
    if (byte == ';' && state_ != State::start) {
        capturing_ = true;
        return;
    }
    if (state_ != State::start) {
        state_ = State::invalid;  // a number we do not know
        return;
    }
    switch (byte) {
        case '0': state_ = State::osc_0; break;
        case '1': state_ = State::osc_1; break;
        case '2': state_ = State::osc_2; break;
        default: state_ = State::invalid; break;
    }
}

const OscCommand* OscParser::end(std::uint8_t) {
    // A string with no ';', such as a bare 2, gives no command.
    if (!capturing_) return nullptr;
    // The view points into payload_, so the returned command lasts only until reset or the next
    // captured bytes overwrite it.
    const std::string_view text(payload_.data(), length_);
    switch (state_) {
        case State::osc_0:
        case State::osc_2: command_ = {OscCommand::Kind::change_window_title, text}; return &command_;
        case State::osc_1: command_ = {OscCommand::Kind::change_window_icon, text}; return &command_;
        default: return nullptr;
    }
}

}  // namespace vessa
