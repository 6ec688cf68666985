/*
 * Records parsed terminal actions as inspector events without carrying any of them out.
 * inspectOutput sets a context and feeds the non-ground bytes to the stream, whose hook calls
 * handleManually for each action. Paused, excluded and per-byte put actions are skipped. Any other
 * action gets its text, plus metadata for OSC commands, built into the event's own arena, along
 * with a snapshot of the cursor and scroll region. The event is then filtered and appended to a
 * ring that grows up to kMaxEvents and after that drops its oldest event. seq rises once for every
 * action offered while a context is set, whether recorded or not.
 */
#include "inspector/inspector_vt_handler.h"

#include <array>
#include <cstring>
#include <new>

#include <imgui.h>


namespace vessa {

InspectorVtHandler::InspectorVtHandler() : filter_(std::make_unique<ImGuiTextFilter>()) {}
InspectorVtHandler::~InspectorVtHandler() = default;
InspectorVtHandler::InspectorVtHandler(InspectorVtHandler&&) noexcept = default;
InspectorVtHandler& InspectorVtHandler::operator=(InspectorVtHandler&&) noexcept = default;

void InspectorVtHandler::setFilter(std::string_view text) {
    // InputBuf is a fixed array, so longer text is cut to its size minus one byte to leave room
    // for the NUL; filterText then returns the cut text.
    const std::size_t length = std::min(text.size(), sizeof(filter_->InputBuf) - 1);
    std::memcpy(filter_->InputBuf, text.data(), length);
    filter_->InputBuf[length] = '\0';
    // Build re-splits the buffer into comma-separated terms; without this call PassFilter would
    // keep matching the previous terms.
    filter_->Build();
}

std::string InspectorVtHandler::filterText() const { return filter_->InputBuf; }

namespace {

constexpr std::array<std::string_view, 16> kC0Names{"NUL", "SOH", "STX", "ETX", "EOT", "ENQ", "ACK", "BEL",
                                                    "BS",  "HT",  "LF",  "VT",  "FF",  "CR",  "SO",  "SI"};

// Indexed by the action's variant index, so the order must follow Parser::Action: indexes 5 to 7
// all count as dcs and 8 to 10 as apc.
constexpr std::array<InspectorEventKind, 11> kKinds{
    InspectorEventKind::print, InspectorEventKind::execute, InspectorEventKind::csi, InspectorEventKind::esc,
    InspectorEventKind::osc,   InspectorEventKind::dcs,     InspectorEventKind::dcs, InspectorEventKind::dcs,
    InspectorEventKind::apc,   InspectorEventKind::apc,     InspectorEventKind::apc};

// Variant indexes of the per-byte put actions. handleManually counts these but never records them,
// so a long DCS or APC payload adds no events.
constexpr std::size_t kDcsPut = 6;
constexpr std::size_t kApcPut = 9;

void appendIntermediates(fmt::memory_buffer& out, std::string_view intermediates) {
    for (const char c : intermediates) {
        out.push_back(c);
        out.push_back(' ');
    }
}

}  // namespace

void InspectorVtHandler::formatText(fmt::memory_buffer& out, const Parser::Action& action) {
    auto it = std::back_inserter(out);
    std::visit(
        [&](const auto& value) {
            using T = std::decay_t<decltype(value)>;
            if constexpr (std::is_same_v<T, Parser::Print>) {
                Parser::formatCodepoint(out, value.code_point);
            } else if constexpr (std::is_same_v<T, Parser::Execute>) {
                // Only bytes 0 to 15 have names in kC0Names; for example, 0x18 prints as "?
                // (0x18)".
                fmt::format_to(it, "{} (0x{:X})", value.byte < kC0Names.size() ? kC0Names[value.byte] : "?", value.byte);
            } else if constexpr (std::is_same_v<T, CsiCommand>) {
                // Each intermediate is followed by a space, and one more space comes before the
                // final byte when there is anything before it. So ESC [ ? 25 h gives "? 25 h", and
                // ESC [ > c gives ">  c".
                appendIntermediates(out, value.intermediates);
                fmt::format_to(it, "{}", fmt::join(value.params, ";"));
                if (!value.params.empty() || !value.intermediates.empty()) out.push_back(' ');
                out.push_back(static_cast<char>(value.final));
            } else if constexpr (std::is_same_v<T, EscCommand>) {
                appendIntermediates(out, value.intermediates);
                out.push_back(static_cast<char>(value.final));
            } else if constexpr (std::is_same_v<T, Parser::OscDispatch>) {
                // Only the kind name and a trailing space; the command's fields go into the
                // event's metadata through build.
                fmt::format_to(it, "{} ", oscCommandKindName(value.command->kind()));
            } else {
                // Every other action kind, such as the DCS and APC ones, uses the parser's generic
                // action formatter.
                Parser::formatAction(out, action);
            }
        },
        action);
}

std::expected<void, Error> InspectorVtHandler::build(const Parser::Action& action, InspectorVtEvent& event,
                                                     PageMemory& memory) const {
    fmt::memory_buffer text;
    // memory_buffer grows on the heap and can throw; the exception is turned into OutOfMemory so
    // the hook reports it like any other allocation failure.
    try {
        formatText(text, action);
    } catch (const std::bad_alloc&) {
        return std::unexpected(Error::OutOfMemory);
    }
    // Copying into the event's own arena lets the text outlive the local buffer and be freed by
    // the event's deinit.
    const std::optional<std::string_view> copy = event.memory.copyText(memory, std::string_view(text.data(), text.size()));
    if (!copy) return std::unexpected(Error::OutOfMemory);
    event.text = *copy;
    if (const auto* osc = std::get_if<Parser::OscDispatch>(&action)) {
        // Metadata goes into the same arena as the text, so one deinit frees both; an encode
        // failure is returned as it is.
        return InspectorMetadata::encode(event.memory, memory, event.metadata, *osc->command);
    }
    return {};
}

bool InspectorVtHandler::passesFilter(const InspectorVtEvent& event) const {
    // With no terms, every event passes.
    if (!filter_->IsActive()) return true;
    if (filter_->PassFilter(event.text.data())) return true;
    for (const InspectorMetadata::Entry& entry : event.metadata.entries()) {
        // Keys are copied to get a terminating NUL for PassFilter; a key of 256 bytes or more is
        // not matched by itself, only by its value.
        std::array<char, 256> key;
        if (entry.key.size() < key.size()) {
            std::memcpy(key.data(), entry.key.data(), entry.key.size());
            key[entry.key.size()] = '\0';
            if (filter_->PassFilter(key.data())) return true;
        }
        // Values can be passed directly because the encoder NUL-terminates each one.
        if (filter_->PassFilter(entry.value.data())) return true;
    }
    return false;
}

std::expected<ActionHook::Outcome, Error> InspectorVtHandler::handleManually(const Parser::Action& action) {
    // Without a context, the action is neither recorded nor counted, so a call outside
    // inspectOutput changes nothing.
    if (!context) return Outcome::handled;
    const std::size_t tag = action.index();
    // For example, excluded = 1u << 2 skips every CSI dispatch, because its variant index is 2.
    if (paused || tag == kDcsPut || tag == kApcPut || (excluded & (1u << tag)) != 0) {
        ++seq;
        return Outcome::handled;
    }
    PageMemory& memory = *context->allocator;
    InspectorVtEvent event;
    // Every failure path frees the partly built event and still spends a seq number, so numbering
    // matches the successful case.
    const auto fail = [&](Error error) -> std::expected<Outcome, Error> {
        event.deinit(memory);
        ++seq;
        return std::unexpected(error);
    };
    if (const std::expected<void, Error> built = build(action, event, memory); !built) return fail(built.error());
    event.kind = kKinds[tag];
    event.seq = seq;
    const ScreenCursor& cursor = context->terminal->screen().cursor;
    event.cursor = InspectorCursor{cursor.x,           cursor.y,           cursor.styleId,          cursor.hyperlinkId,
                                   cursor.pendingWrap, cursor.protectedMode, cursor.semanticContent};
    event.scrollRegion = context->terminal->scrollRegion;
    // A filtered-out event frees its arena but keeps its number, which leaves gaps in the recorded
    // seqs.
    if (!passesFilter(event)) {
        event.deinit(memory);
        ++seq;
        return Outcome::handled;
    }
    InspectorEventRing& ring = *context->events;
    if (ring.isFull()) {
        // Growth doubles up to the cap: a full ring of 64 asks for min(128, 100) = 100, and a ring
        // of 1 goes to 2, 4, then 8. Once the ring holds 100, the first event the iterator yields
        // is freed and dropped instead.
        if (ring.capacity >= kMaxEvents) {
            InspectorVtEvent* oldest = ring.iterator().next();
            if (oldest != nullptr) oldest->deinit(memory);
            ring.deleteOldest();
        } else if (!ring.resize(memory, std::min(std::max<std::uint64_t>(ring.capacity * 2, 1), kMaxEvents))) {
            return fail(Error::OutOfMemory);
        }
    }
    // An event that fails to append is freed by fail, so its arena is not leaked.
    if (!ring.append(event)) return fail(Error::OutOfMemory);
    ++seq;
    // not_handled lets the stream's own dispatch run on the action, so its checks and warnings
    // still happen, while every handler operation here does nothing.
    return Outcome::not_handled;
}

void inspectOutput(Stream<InspectorVtHandler>& stream, const InspectorVtHandler::Context& context,
                   std::span<const std::uint8_t> bytes) {
    // The controls a terminal acts on in text; any other C0 byte is refused.
    constexpr std::uint32_t kKnownC0 = (1u << 0x00) | (1u << 0x01) | (1u << 0x02) | (1u << 0x05) | (1u << 0x07) |
                                       (1u << 0x08) | (1u << 0x09) | (1u << 0x0A) | (1u << 0x0B) | (1u << 0x0C) |
                                       (1u << 0x0D) | (1u << 0x0E) | (1u << 0x0F);
    InspectorVtHandler& handler = stream.handler();
    for (const std::uint8_t byte : bytes) {
        // In the ground state, text and C0 controls never reach the parser; only ESC does, so just
        // escape, control-sequence and string actions are offered.
        if (stream.parser().state == ParserState::ground && byte != 0x1B) {
            // Only bytes below 0x10 are checked; bytes from 0x10 up, including UTF-8 sequences,
            // are dropped without a warning.
            if (byte < 0x10 && (kKnownC0 & (1u << byte)) == 0) stream.logInvalidC0(byte);
            continue;
        }
        // The context is set for exactly one byte and reset afterwards, so it never outlives the
        // pointers it was given.
        handler.context = context;
        stream.nextInspected(byte);
        handler.context.reset();
    }
}

}  // namespace vessa
