/*
 * Applies OSC 133 shell marks to the terminal state. Each action sets the cursor's semantic
 * content for the text printed after it. Prompt actions also flag the cursor's row as a prompt or
 * a continuation and mark the row dirty. The new-prompt actions first move to a fresh line, then
 * mark, then read the redraw and click options. Options are read only here, through first, which
 * scans the ;-separated items.
 */
#include "terminal/semantic_prompt.h"

#include "terminal/terminal_state.h"

namespace vessa {

// Walks the items from left to right and returns what follows the first '=' of the first item
// whose text before '=' equals key. For example, with "k;k=s" and key k, "k" has no '=' and is
// skipped, so "s" is returned. With "kk=i" the key "kk" does not match, and with "k==" the value
// is "=".
std::optional<std::string_view> SemanticPromptOptions::first(std::string_view options, std::string_view key) {
    while (true) {
        // With no ';' left, end is npos and the item runs to the end of the text; that is also
        // when the loop stops.
        const std::size_t end = options.find(';');
        const std::string_view item = options.substr(0, end);
        const std::size_t equals = item.find('=');
        if (equals != std::string_view::npos && item.substr(0, equals) == key) return item.substr(equals + 1);
        if (end == std::string_view::npos) return std::nullopt;
        // Drops the item together with its ';', so "a;" leaves an empty last item that matches no
        // key.
        options.remove_prefix(end + 1);
    }
}

std::optional<PromptKind> SemanticPromptOptions::readKind(std::string_view options) {
    const std::optional<std::string_view> value = first(options, "k");
    // The value must be exactly one byte, so "k=" and "k=cc" give nothing.
    if (!value || value->size() != 1) return std::nullopt;
    switch ((*value)[0]) {
        case 'i': return PromptKind::initial;
        case 'r': return PromptKind::right;
        case 'c': return PromptKind::continuation;
        case 's': return PromptKind::secondary;
        default: return std::nullopt;
    }
}

namespace {

// The number a value stands for in a list of accepted values, or nothing.
template <std::size_t N>
std::optional<std::uint8_t> valueIndex(std::optional<std::string_view> value,
                                       const std::string_view (&accepted)[N]) {
    // A missing key gives nothing. Otherwise the result is the position of the first accepted
    // value equal to it.
    if (!value) return std::nullopt;
    for (std::size_t i = 0; i < N; ++i) {
        if (*value == accepted[i]) return static_cast<std::uint8_t>(i);
    }
    return std::nullopt;
}

// The stored numbers are positions in these lists. For example, redraw=last is 2, cl=v is 2 and
// click_events=1 is 0.
constexpr std::string_view kRedrawValues[] = {"1", "0", "last"};
constexpr std::string_view kClickEventsValues[] = {"1", "2"};
constexpr std::string_view kClValues[] = {"line", "m", "v", "w"};

}  // namespace

// A carriage return goes to column 0 from left of the left margin and to the margin otherwise.
// When the cursor is already there, nothing happens. Otherwise it returns to that column and index
// moves down a row, which can scroll on the last row and whose error is passed on. For example,
// with margin 3, columns 0 and 3 stay and column 1 moves.
std::expected<void, Error> TerminalState::semanticPromptFreshLine() {
    const std::uint16_t column = cursor().x;
    const std::uint16_t margin = scrollRegion.left;
    // Already where a carriage return would put the cursor.
    if (column == (column < margin ? 0 : margin)) return {};
    // The pending wrap is cleared before the cursor moves to the new line.
    cursor().pendingWrap = false;
    carriageReturn();
    return index();
}

// Starts prompt text at the cursor. It records that the screen has seen a prompt, makes following
// cells prompt content and clears the end-of-line flag. It also sets the row's mark, overwriting
// any earlier mark on that row.
void TerminalState::semanticPromptMark(std::string_view options) {
    Screen& s = screen();
    s.promptSeen = true;
    s.cursor.semanticContent = Cell::SemanticContent::Prompt;
    s.cursor.semanticEndOfLine = false;
    const std::optional<PromptKind> kind = SemanticPromptOptions::readKind(options);
    // A missing or unknown k compares unequal to both kinds, so the row gets a plain prompt mark.
    const bool continuation = kind == PromptKind::continuation || kind == PromptKind::secondary;
    Row& row = *s.cursor.pageRow;
    row.setSemanticPrompt(continuation ? Row::SemanticPrompt::PromptContinuation : Row::SemanticPrompt::Prompt);
    // Marked dirty so the row's new mark is redrawn.
    row.set(Row::kDirty, true);
}

// Redraw is read on its own, and an invalid value keeps the old setting. A valid click_events wins
// and stops here. An invalid or missing click_events falls through to cl, and when neither is
// valid the screen's click setting stays as it was.
void TerminalState::semanticPromptNewPromptOptions(std::string_view options) {
    if (const auto redraw = valueIndex(SemanticPromptOptions::first(options, "redraw"), kRedrawValues)) {
        flags.setPromptRedraw(*redraw);
    }
    Screen& s = screen();
    if (const auto click = valueIndex(SemanticPromptOptions::first(options, "click_events"), kClickEventsValues)) {
        s.semanticClick = {SemanticClick::Tag::click_events, *click};
        return;
    }
    if (const auto cl = valueIndex(SemanticPromptOptions::first(options, "cl"), kClValues)) {
        s.semanticClick = {SemanticClick::Tag::cl, *cl};
    }
}

std::expected<void, Error> TerminalState::semanticPrompt(const SemanticPromptCommand& command) {
    ScreenCursor& c = cursor();
    switch (command.action) {
        case SemanticPromptAction::fresh_line: return semanticPromptFreshLine();
        case SemanticPromptAction::fresh_line_new_prompt:
        case SemanticPromptAction::new_command:
            // When the move fails, the error is returned and no mark or option is applied.
            if (auto moved = semanticPromptFreshLine(); !moved) return moved;
            semanticPromptMark(command.options_unvalidated);
            semanticPromptNewPromptOptions(command.options_unvalidated);
            return {};
        case SemanticPromptAction::prompt_start: semanticPromptMark(command.options_unvalidated); return {};
        case SemanticPromptAction::end_prompt_start_input:
        case SemanticPromptAction::end_prompt_start_input_terminate_eol:
            c.semanticContent = Cell::SemanticContent::Input;
            c.semanticEndOfLine = command.action == SemanticPromptAction::end_prompt_start_input_terminate_eol;
            return {};
        case SemanticPromptAction::end_input_start_output:
            c.semanticContent = Cell::SemanticContent::Output;
            c.semanticEndOfLine = false;
            // Output that starts at the left edge of the prompt row replaces the prompt there.
            if (c.x == 0 && c.pageRow->semanticPrompt() != Row::SemanticPrompt::None) {
                c.pageRow->setSemanticPrompt(Row::SemanticPrompt::None);
                c.pageRow->set(Row::kDirty, true);
            }
            return {};
        case SemanticPromptAction::end_command:
            // Returns to output without touching any row's mark.
            c.semanticContent = Cell::SemanticContent::Output;
            c.semanticEndOfLine = false;
            return {};
    }
    // Reached only for an action value outside the enum, which is then ignored.
    return {};
}

}  // namespace vessa
