/*
 * Records OSC commands for the inspector as key/value texts. Each value lives in an
 * InspectorArena, a linked list of blocks freed all at once by `deinit`. `InspectorMetadata` keeps
 * its entry table in the same arena and grows it there. `encode` visits the command's alternative
 * and writes its fields through `Encoder`, which turns out-of-memory into a sticky state so that
 * the per-field calls need no checks.
 */
#include "inspector/inspector_metadata.h"

#include <array>
#include <cstring>
#include <new>
#include <type_traits>
#include <variant>

#include <fmt/format.h>

namespace vessa {

// A header stored in front of every allocation; `bytes` includes the header, so `deinit` can
// return the whole block.
struct InspectorArena::Block {
    Block* next;
    std::size_t bytes;
};

// Allocates the header plus the request and pushes the block onto the front of the list. The
// caller gets the memory just past the header, or null when the allocator fails, which leaves the
// list unchanged.
void* InspectorArena::allocate(PageMemory& memory, std::size_t bytes) {
    const std::size_t total = sizeof(Block) + bytes;
    void* raw = memory.allocate(total);
    if (raw == nullptr) return nullptr;
    auto* block = new (raw) Block{head_, total};
    head_ = block;
    return block + 1;
}

std::optional<std::string_view> InspectorArena::copyText(PageMemory& memory, std::string_view text) {
    // One byte more than the text, so even empty text gets its NUL; memcpy is skipped for empty
    // text, whose data may be null.
    auto* copy = static_cast<char*>(allocate(memory, text.size() + 1));
    if (copy == nullptr) return std::nullopt;
    if (!text.empty()) std::memcpy(copy, text.data(), text.size());
    copy[text.size()] = '\0';
    return std::string_view(copy, text.size());
}

// Frees blocks newest first. `head_` ends null, so a second call does nothing, but every view
// handed out is left dangling.
void InspectorArena::deinit(PageMemory& memory) {
    while (head_ != nullptr) {
        Block* next = head_->next;
        memory.deallocate(head_, head_->bytes);
        head_ = next;
    }
}

// A linear scan; `put` keeps keys unique, so the first match is the only one.
std::optional<std::string_view> InspectorMetadata::get(std::string_view key) const {
    for (const Entry& entry : entries()) {
        if (entry.key == key) return entry.value;
    }
    return std::nullopt;
}

std::expected<void, Error> InspectorMetadata::put(InspectorArena& arena, PageMemory& memory, std::string_view key,
                                                  std::string_view value) {
    // A repeated key overwrites its value in place, keeping the key's original position and count.
    for (std::uint32_t i = 0; i < count_; ++i) {
        if (entries_[i].key == key) {
            entries_[i].value = value;
            return {};
        }
    }
    if (count_ == capacity_) {
        // Capacity grows 0, 4, 8, 16 and on. Each table is taken from the arena, so a failed
        // growth leaves the old table and the count intact.
        const std::uint32_t grown = capacity_ == 0 ? 4 : capacity_ * 2;
        auto* next = static_cast<Entry*>(arena.allocate(memory, grown * sizeof(Entry)));
        if (next == nullptr) return std::unexpected(Error::OutOfMemory);
        // The old table stays in the arena until the event is freed.
        if (count_ != 0) std::memcpy(static_cast<void*>(next), entries_, count_ * sizeof(Entry));
        entries_ = next;
        capacity_ = grown;
    }
    entries_[count_++] = Entry{key, value};
    return {};
}

std::expected<void, Error> InspectorMetadata::putText(InspectorArena& arena, PageMemory& memory, std::string_view key,
                                                      std::string_view text) {
    // When the copy fails, nothing is put. When `put` fails after a successful copy, the copy
    // stays in the arena until `deinit`.
    const std::optional<std::string_view> copy = arena.copyText(memory, text);
    if (!copy) return std::unexpected(Error::OutOfMemory);
    return put(arena, memory, key, *copy);
}

std::expected<void, Error> InspectorMetadata::putDecimal(InspectorArena& arena, PageMemory& memory,
                                                         std::string_view key, std::uint64_t value) {
    // The largest uint64 has 20 digits, so the output always fits; 1500 becomes the text "1500"
    // through `putText`.
    std::array<char, 24> digits;
    const auto end = fmt::format_to_n(digits.data(), digits.size(), "{}", value);
    return putText(arena, memory, key, std::string_view(digits.data(), end.size));
}

namespace {

// Written for any value the command leaves absent.
constexpr std::string_view kUnset = "(unset)";

constexpr std::array<std::string_view, 8> kPromptActions{
    "fresh_line", "fresh_line_new_prompt", "new_command", "prompt_start", "end_prompt_start_input",
    "end_prompt_start_input_terminate_eol", "end_input_start_output", "end_command"};
constexpr std::array<std::string_view, 24> kColorSources{
    "osc_4",   "osc_5",   "osc_10",  "osc_11",  "osc_12",  "osc_13",  "osc_14",  "osc_15",
    "osc_16",  "osc_17",  "osc_18",  "osc_19",  "osc_104", "osc_105", "osc_110", "osc_111",
    "osc_112", "osc_113", "osc_114", "osc_115", "osc_116", "osc_117", "osc_118", "osc_119"};
constexpr std::array<std::string_view, 5> kProgressStates{"remove", "set", "error", "indeterminate", "pause"};
constexpr std::array<std::string_view, 3> kVertical{"top", "bottom", "center"};
constexpr std::array<std::string_view, 3> kHorizontal{"left", "right", "center"};

template <std::size_t N>
std::string_view nameOf(const std::array<std::string_view, N>& names, std::size_t index) {
    // An enum value past the table reads as "?", so a value of 8 for a prompt action gives "?".
    return index < N ? names[index] : std::string_view("?");
}

// Writes the entries of one command; stops at the first failure.
class Encoder {
  public:
    Encoder(InspectorArena& arena, PageMemory& memory, InspectorMetadata& metadata)
        : arena_(arena), memory_(memory), metadata_(metadata) {}

    // Once a put has failed, this and every later call return OutOfMemory without writing, while
    // entries already put remain.
    std::expected<void, Error> text(std::string_view key, std::string_view value) {
        return ok_ ? track(metadata_.putText(arena_, memory_, key, value)) : failed();
    }
    std::expected<void, Error> decimal(std::string_view key, std::uint64_t value) {
        return ok_ ? track(metadata_.putDecimal(arena_, memory_, key, value)) : failed();
    }
    std::expected<void, Error> optionalText(std::string_view key, std::optional<std::string_view> value) {
        return text(key, value ? *value : kUnset);
    }
    std::expected<void, Error> flag(std::string_view key, std::optional<bool> value) {
        // Three states: true, false and absent, the last written as "(unset)".
        return text(key, value ? (*value ? "true" : "false") : kUnset);
    }
    std::expected<void, Error> terminator(OscTerminator value) {
        // Any value other than `bel` is written as "st".
        return text("terminator", value == OscTerminator::bel ? "bel" : "st");
    }
    // The one value that stays constant text.
    std::expected<void, Error> constant(std::string_view key, std::string_view value) {
        // No copy is made, so the value must outlive the metadata; a string literal does.
        return ok_ ? track(metadata_.put(arena_, memory_, key, value)) : failed();
    }
    std::expected<void, Error> result() const { return ok_ ? std::expected<void, Error>{} : failed(); }

  private:
    // Records the first failure, which makes every later write stop.
    std::expected<void, Error> track(std::expected<void, Error> r) {
        if (!r) ok_ = false;
        return r;
    }
    static std::expected<void, Error> failed() { return std::unexpected(Error::OutOfMemory); }

    InspectorArena& arena_;
    PageMemory& memory_;
    InspectorMetadata& metadata_;
    bool ok_ = true;
};

template <typename Transfer>
void encodeTransfer(Encoder& e, const Transfer& p) {
    e.text("metadata", p.metadata);
    e.optionalText("payload", p.payload);
    e.terminator(p.terminator);
}

}  // namespace

std::expected<void, Error> InspectorMetadata::encode(InspectorArena& arena, PageMemory& memory,
                                                     InspectorMetadata& metadata, const OscCommand& command) {
    Encoder e(arena, memory, metadata);
    // The return values of the individual writes are ignored: the Encoder remembers a failure and
    // `result` reports it once at the end.
    std::visit(
        [&](const auto& p) {
            using namespace osc;
            using T = std::decay_t<decltype(p)>;
            if constexpr (std::is_same_v<T, ChangeWindowTitle> || std::is_same_v<T, ChangeWindowIcon> ||
                          std::is_same_v<T, ConemuShowMessageBox> || std::is_same_v<T, ConemuGuimacro> ||
                          std::is_same_v<T, ConemuRunProcess> || std::is_same_v<T, ConemuOutputEnvironmentVariable> ||
                          std::is_same_v<T, ConemuComment>) {
                // Each of these commands carries a single text, written under "data".
                e.text("data", p.text);
            } else if constexpr (std::is_same_v<T, SemanticPrompt>) {
                e.text("action", nameOf(kPromptActions, static_cast<std::size_t>(p.action)));
                e.text("options_unvalidated", p.options_unvalidated);
            } else if constexpr (std::is_same_v<T, ClipboardContents>) {
                e.decimal("kind", p.kind);
                e.text("data", p.data);
                e.terminator(p.terminator);
            } else if constexpr (std::is_same_v<T, ReportPwd> || std::is_same_v<T, MouseShapeName>) {
                e.text("value", p.value);
            } else if constexpr (std::is_same_v<T, ColorOperation>) {
                e.text("op", nameOf(kColorSources, static_cast<std::size_t>(p.op)));
                // The request list is recorded as a fixed label, not as its contents.
                e.text("requests", "osc.color.RequestList");
                e.terminator(p.terminator);
            } else if constexpr (std::is_same_v<T, KittyColorProtocol>) {
                e.text("list", "osc.kitty_color.RequestList");
                e.terminator(p.terminator);
            } else if constexpr (std::is_same_v<T, ShowDesktopNotification>) {
                e.text("title", p.title);
                e.text("body", p.body);
            } else if constexpr (std::is_same_v<T, HyperlinkStart>) {
                e.optionalText("id", p.id);
                e.text("uri", p.uri);
            } else if constexpr (std::is_same_v<T, ConemuSleep>) {
                e.decimal("duration_ms", p.duration_ms);
            } else if constexpr (std::is_same_v<T, ConemuChangeTabTitle>) {
                // A title is written under "value", while a reset is written as the constant
                // "reset" under "data".
                if (p.value) {
                    e.text("value", *p.value);
                } else {
                    e.constant("data", "reset");
                }
            } else if constexpr (std::is_same_v<T, ConemuProgressReport>) {
                e.text("state", nameOf(kProgressStates, static_cast<std::size_t>(p.state)));
                // An absent progress still gets its key, with the "(unset)" text in place of
                // digits.
                if (p.progress) {
                    e.decimal("progress", *p.progress);
                } else {
                    e.text("progress", kUnset);
                }
            } else if constexpr (std::is_same_v<T, ConemuXtermEmulation>) {
                e.flag("keyboard", p.keyboard);
                e.flag("output", p.output);
            } else if constexpr (std::is_same_v<T, KittyTextSizing>) {
                e.decimal("scale", p.scale);
                e.decimal("width", p.width);
                e.decimal("numerator", p.numerator);
                e.decimal("denominator", p.denominator);
                // The alignments index their name tables directly; out-of-range values read as
                // "?".
                e.text("valign", nameOf(kVertical, p.valign));
                e.text("halign", nameOf(kHorizontal, p.halign));
                e.text("text", p.text);
            } else if constexpr (std::is_same_v<T, KittyClipboardProtocol> || std::is_same_v<T, KittyDndProtocol>) {
                encodeTransfer(e, p);
            } else if constexpr (std::is_same_v<T, ContextSignal>) {
                e.text("action", p.action == ContextSignalAction::start ? "start" : "end");
                e.text("id", p.id);
                e.text("metadata", p.metadata);
            } else if constexpr (std::is_same_v<T, KittyDesktopNotification>) {
                e.text("metadata", p.metadata);
                e.text("payload", p.payload);
                e.terminator(p.terminator);
            }
            // invalid, hyperlink_end and conemu_wait_input carry nothing.
        },
        command.payload);
    return e.result();
}

}  // namespace vessa
