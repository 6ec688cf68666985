/*
 * Splits raw terminal input into chunks that each hold one run of keys, one SGR mouse report or
 * one whole bracketed paste. feed appends to pending_, calls emit_next until the rest must wait,
 * then erases what was consumed. flush_key later releases a stale short sequence. held_ links the
 * two: when a flush lets go of the start of a mouse report, feed's continue_held_report drops the
 * bytes that finish it instead of emitting them.
 */
#include "backend/bridge/input_buffer.h"

#include <utility>

#include "backend/bridge/mouse_report.h"

namespace wendlow::backend::bridge {
namespace {

constexpr std::string_view kPasteStart = "\x1b[200~";
constexpr std::string_view kPasteEnd = "\x1b[201~";
constexpr std::string_view kMouseIntroducer = "\x1b[<";
constexpr char kEscape = '\x1b';

bool is_report_body_byte(char c) {
    return (c >= '0' && c <= '9') || c == ';';
}

bool is_prefix_of(std::string_view text, std::string_view whole) {
    return text.size() <= whole.size() && whole.starts_with(text);
}

}  // namespace

std::expected<std::vector<std::string>, std::string> InputBuffer::feed(std::string_view bytes) {
    // Checked before appending, so on failure pending_ is left exactly as it was.
    if (pending_.size() + bytes.size() > kMaxPending) {
        // Nothing is taken in: the whole paste is refused rather than sent cut in two.
        return std::unexpected(std::string("Paste exceeds 1 MiB"));
    }
    pending_.append(bytes);

    std::vector<std::string> chunks;
    front_ = 0;
    while (front_ < pending_.size()) {
        if (!held_.empty()) {
            // Completed swallows a report's tail and loops; Broken clears held_ and falls through,
            // so the same bytes are cut normally and none are lost.
            const HeldOutcome outcome = continue_held_report();
            if (outcome == HeldOutcome::NeedMore) break;
            if (outcome == HeldOutcome::Completed) continue;
            held_.clear();
        }
        if (!emit_next(chunks)) break;
    }
    // Consumed bytes leave in one step, so many small chunks cost no more than one pass.
    pending_.erase(0, front_);
    front_ = 0;
    return chunks;
}

InputBuffer::HeldOutcome InputBuffer::continue_held_report() {
    const std::string_view pending = std::string_view(pending_).substr(front_);
    // Works on a copy and advances front_ only on Completed, so after NeedMore the next feed
    // rescans from held_ plus every pending byte; held_ ESC [ with input <0;1;1M parses at M and
    // all seven bytes are dropped.
    std::string candidate = held_;
    for (std::size_t used = 0; used < pending.size(); ++used) {
        if (candidate.size() >= kMaxMouseReport) return HeldOutcome::Broken;
        const char c = pending[used];
        candidate.push_back(c);
        if (candidate.size() <= kMouseIntroducer.size()) {
            if (!is_prefix_of(candidate, kMouseIntroducer)) return HeldOutcome::Broken;
            continue;
        }
        if (is_report_body_byte(c)) continue;
        // A final M or m counts only if MouseReport::parse accepts the whole candidate; otherwise
        // the hold is Broken.
        if ((c == 'M' || c == 'm') && MouseReport::parse(candidate)) {
            // The tail of a report whose head was already let go: drop it instead of typing it.
            front_ += used + 1;
            held_.clear();
            return HeldOutcome::Completed;
        }
        return HeldOutcome::Broken;
    }
    return candidate.size() < kMaxMouseReport ? HeldOutcome::NeedMore : HeldOutcome::Broken;
}

bool InputBuffer::emit_next(std::vector<std::string>& chunks) {
    const std::string_view pending = std::string_view(pending_).substr(front_);
    if (pending.starts_with(kPasteStart)) {
        // The end marker is searched for after the start marker, so escape sequences inside the
        // paste, mouse reports included, stay in its one chunk.
        const std::size_t end = pending.find(kPasteEnd, kPasteStart.size());
        if (end == std::string_view::npos) return false;
        emit_front(chunks, end + kPasteEnd.size());
        return true;
    }
    if (pending.starts_with(kMouseIntroducer)) {
        for (std::size_t i = kMouseIntroducer.size(); i < pending.size(); ++i) {
            // The first byte that is not a digit or semicolon ends the chunk and goes with it,
            // whatever it is.
            if (!is_report_body_byte(pending[i])) {
                // encode_input decides whether this is a valid report or plain input.
                emit_front(chunks, i + 1);
                return true;
            }
        }
        // An unterminated report waits until it reaches kMaxMouseReport bytes, then goes out as it
        // stands.
        if (pending.size() < kMaxMouseReport) return false;
        emit_front(chunks, pending.size());
        return true;
    }
    // A tail that could still grow into a paste start or the mouse introducer, such as a lone ESC
    // or ESC [ 20, waits.
    if ((pending.size() <= kPasteStart.size() - 1 && is_prefix_of(pending, kPasteStart)) ||
        is_prefix_of(pending, kMouseIntroducer)) {
        return false;
    }
    // Searching from index 1 keeps a leading ESC in this chunk, so a ESC [ A yields a, then the
    // sequence.
    const std::size_t next_escape = pending.find(kEscape, 1);
    emit_front(chunks, next_escape == std::string_view::npos ? pending.size() : next_escape);
    return true;
}

void InputBuffer::emit_front(std::vector<std::string>& chunks, std::size_t length) {
    chunks.emplace_back(pending_, front_, length);
    front_ += length;
}

std::optional<std::string> InputBuffer::flush_key() {
    if (pending_.empty()) return std::nullopt;
    // A paste is never flushed.
    if (pending_.size() >= kPasteStart.size() && pending_.starts_with(kPasteStart)) return std::nullopt;

    if (!held_.empty()) {
        // A held head of three or more bytes releases nothing; pending bytes stay for feed to
        // match against it.
        if (held_.size() >= kMouseIntroducer.size()) return std::nullopt;
        std::string taken = std::exchange(pending_, {});
        held_ += taken;
        // Once the held bytes reach the introducer's length, the new bytes are kept back as well.
        if (held_.size() >= kMouseIntroducer.size()) return std::nullopt;
        return taken;
    }

    std::string taken = std::exchange(pending_, {});
    if (taken.size() >= kMouseIntroducer.size() && taken.starts_with(kMouseIntroducer)) {
        held_ = std::move(taken);
        return std::nullopt;
    }
    // A shorter head such as ESC or ESC [ is sent but remembered, so a report that completes it is
    // not typed.
    if (is_prefix_of(taken, kMouseIntroducer)) held_ = taken;
    return taken;
}

}  // namespace wendlow::backend::bridge
