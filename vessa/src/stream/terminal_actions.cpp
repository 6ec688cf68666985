#include "stream/terminal_actions.h"

#include <algorithm>
#include <array>
#include <utility>

namespace vessa {

namespace {

// print_repeat prints from one buffer of this many copies.
constexpr std::size_t kRepeatChunk = 4096;

}  // namespace

void TerminalActions::failed(std::string_view action, Error error) {
    actionFailed = true;
    log_.warning("error handling VT action action=.{} err={}", action, error);
}

void TerminalActions::print(std::uint32_t codePoint) {
    if (auto result = terminal->print(codePoint); !result) failed("print", result.error());
}

void TerminalActions::printSlice(std::span<const std::uint32_t> codePoints) {
    if (auto result = terminal->printSlice(codePoints); !result) failed("print_slice", result.error());
}

void TerminalActions::printRepeat(std::uint16_t count) {
    if (!terminal->previousChar) return;
    std::size_t remaining = std::max<std::size_t>(count, 1);
    std::array<std::uint32_t, kRepeatChunk> copies;
    const std::size_t filled = std::min(remaining, copies.size());
    std::fill_n(copies.begin(), filled, *terminal->previousChar);
    while (remaining > 0) {
        const std::size_t n = std::min(remaining, filled);
        if (auto result = terminal->printSlice(std::span(copies.data(), n)); !result) {
            failed("print_repeat", result.error());
            return;
        }
        remaining -= n;
    }
}

void TerminalActions::linefeed() {
    if (auto result = terminal->linefeed(); !result) failed("linefeed", result.error());
}

void TerminalActions::index() {
    if (auto result = terminal->index(); !result) failed("index", result.error());
}

void TerminalActions::nextLine() {
    if (auto result = terminal->index(); !result) {
        failed("next_line", result.error());
        return;
    }
    terminal->carriageReturn();
}

void TerminalActions::cursorUp(std::uint16_t count, bool carriageReturn) {
    terminal->cursorUp(count);
    if (carriageReturn) terminal->carriageReturn();
}

void TerminalActions::cursorDown(std::uint16_t count, bool carriageReturn) {
    terminal->cursorDown(count);
    if (carriageReturn) terminal->carriageReturn();
}

void TerminalActions::scrollUp(std::uint16_t count) {
    if (auto result = terminal->scrollUp(count); !result) failed("scroll_up", result.error());
}

void TerminalActions::decaln() {
    if (auto result = terminal->decaln(); !result) failed("decaln", result.error());
}

void TerminalActions::startHyperlink(std::string_view uri, std::optional<std::string_view> id) {
    if (auto started = terminal->screen().startHyperlink(uri, id); !started) failed("start_hyperlink", started.error());
}

void TerminalActions::semanticPrompt(const SemanticPromptCommand& command) {
    if (auto applied = terminal->semanticPrompt(command); !applied) failed("semantic_prompt", applied.error());
}

void TerminalActions::setAttribute(const SgrAttribute& attribute) {
    if (attribute.tag == SgrAttribute::Tag::Unknown) return;
    if (auto result = terminal->screen().setAttribute(attribute); !result) attributeFailed(attribute, result.error());
}

void TerminalActions::attributeFailed(const SgrAttribute&, Error error) { failed("set_attribute", error); }

// One style update for a sequence of several attributes. The common sequences fold straight into
// the style (they hold no unknown attribute); the others go through setAttributesOneByOne.
void TerminalActions::setAttributes(const SgrParser& parser) {
    Screen& screen = terminal->screen();
    const Style previous = screen.cursor.style;
    // The fold leaves a style it refuses as it was.
    const std::size_t count = parser.foldCommon(screen.cursor.style);
    if (count == 0) {
        setAttributesOneByOne(parser);
        return;
    }
    if (const std::expected<void, Error> result = screen.cursorStyleChanged(previous); !result) {
        foldedAttributesFailed(parser, count, result.error());
    }
}

// A failure ends as setAttributesOneByOne's would: a lone attribute's failure is reported as its
// own, several are set again one by one.
void TerminalActions::foldedAttributesFailed(SgrParser parser, std::size_t count, Error error) {
    if (count == 1) {
        attributeFailed(*parser.next(), error);
        return;
    }
    while (const std::optional<SgrAttribute> attribute = parser.next()) setAttribute(*attribute);
}

// Unknown attributes and a lone attribute go to setAttribute (a handler may report them, and a
// lone attribute's failure names it); when the update fails the style is as before and the
// attributes are set again one by one, so that each failure is handled as the handler handles it.
void TerminalActions::setAttributesOneByOne(SgrParser parser) {
    const SgrParser again = parser;
    Screen& screen = terminal->screen();
    Style style = screen.cursor.style;
    std::optional<SgrAttribute> first;
    bool several = false;
    while (const std::optional<SgrAttribute> attribute = parser.next()) {
        if (attribute->tag == SgrAttribute::Tag::Unknown) {
            setAttribute(*attribute);
            continue;
        }
        several = first.has_value();
        if (!several) first = attribute;
        applySgrAttribute(style, *attribute);
    }
    if (!several) {
        if (first) setAttribute(*first);
        return;
    }
    if (screen.setCursorStyle(style)) return;
    for (SgrParser replay = again; const std::optional<SgrAttribute> attribute = replay.next();) {
        if (attribute->tag != SgrAttribute::Tag::Unknown) setAttribute(*attribute);
    }
}

void TerminalActions::modifyKeyFormat(ModifyKeyFormat format) {
    const bool numeric = format.kind == ModifyKeyFormat::Kind::OtherKeys &&
                         format.otherKeys == ModifyKeyFormat::OtherKeys::Numeric;
    terminal->flags.set(TerminalFlags::kModifyOtherKeys2, numeric);
}

ModeReport TerminalActions::modeReport(std::uint16_t number, bool ansi) const {
    const auto code = static_cast<std::uint16_t>((number & ~ModeTag::kAnsi) | (ansi ? ModeTag::kAnsi : 0));
    std::uint8_t state = 0;
    if (code == 117) {
        state = 4;  // DECECM: never supported, reported as permanently reset
    } else if (const std::optional<ModeTag> tag = ModeTag::fromNumber(code & ~ModeTag::kAnsi, ansi)) {
        state = terminal->modes.get(*tag) ? 1 : 2;
    }
    return ModeReport{code, state};
}

void TerminalActions::dcsHook(const DcsCommand& command) { dcsAnswer("dcs_hook", dcsHandler.hook(command)); }

void TerminalActions::dcsPut(std::uint8_t byte) { dcsAnswer("dcs_put", dcsHandler.put(byte)); }

std::size_t TerminalActions::dcsPutSlice(std::span<const std::uint8_t> bytes) {
    std::size_t taken = 0;
    while (taken < bytes.size() && dcsHandler.takesEveryByte()) {
        std::size_t consumed = 0;
        std::optional<DcsRequest> request = dcsHandler.putRun(bytes.subspan(taken), consumed);
        taken += consumed;
        dcsAnswer("dcs_put", std::move(request));
    }
    return taken;
}

void TerminalActions::dcsUnhook() { dcsAnswer("dcs_unhook", dcsHandler.unhook()); }

void TerminalActions::dcsAnswer(std::string_view action, std::optional<DcsRequest> request) {
    if (!request) return;
    if (const Error error = dcsReply(*request); error != Error::None) failed(action, error);
}

}  // namespace vessa
