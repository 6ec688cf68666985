#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "inspector/inspector_event_ring.h"
#include "inspector/inspector_metadata.h"
#include "screen/cell.h"
#include "stream/stream.h"
#include "terminal/terminal_state.h"

struct ImGuiTextFilter;

namespace vessa {

enum class InspectorEventKind : std::uint8_t { print = 0, execute = 1, csi = 2, esc = 3, osc = 4, dcs = 5, apc = 6 };

// What an event keeps of the active screen's cursor: its position and attributes, without the
// pointers into pages, which would not outlive the next change of the screen.
struct InspectorCursor {
    std::uint16_t x = 0;
    std::uint16_t y = 0;
    std::uint16_t styleId = 0;
    std::uint16_t hyperlinkId = 0;
    bool pendingWrap = false;
    bool protectedMode = false;
    Cell::SemanticContent semanticContent = Cell::SemanticContent::Output;
};

// One recorded action. Its text and metadata live in its own arena; `deinit` frees them.
struct InspectorVtEvent {
    InspectorArena memory;
    std::uint64_t seq = 0;
    // NUL-terminated; the view excludes the NUL.
    std::string_view text;
    InspectorCursor cursor;
    InspectorMetadata metadata;
    ScrollRegion scrollRegion;
    InspectorEventKind kind = InspectorEventKind::print;
    bool selected = false;

    void deinit(PageMemory& allocator) { memory.deinit(allocator); }
};

using InspectorEventRing = EventRing<InspectorVtEvent>;

class InspectorVtHandler;

// The handler of the inspector's own stream: it records every action its capture is offered
// and carries out none. The dispatch of an action it leaves unhandled therefore only runs the
// stream's checks, whose warnings are the same as the terminal's stream gives.
class InspectorVtHandler final : public SequenceHandler, public ActionHook {
  public:
    // The ring holds at most this many events; the oldest goes first.
    static constexpr std::uint64_t kMaxEvents = 100;

    struct Context {
        PageMemory* allocator;
        TerminalState* terminal;
        InspectorEventRing* events;
    };

    InspectorVtHandler();
    ~InspectorVtHandler() override;
    InspectorVtHandler(InspectorVtHandler&&) noexcept;
    InspectorVtHandler& operator=(InspectorVtHandler&&) noexcept;

    // Present only while the output processing feeds one byte.
    std::optional<Context> context;
    std::uint64_t seq = 0;
    // Bit n: action tag n is not recorded.
    std::uint16_t excluded = 0;
    bool paused = false;

    // The filter's text, in Dear ImGui's syntax: comma-separated terms, "-" excludes; empty
    // passes everything.
    void setFilter(std::string_view text);
    std::string filterText() const;

    std::expected<Outcome, Error> handleManually(const Parser::Action& action) override;

    // The event text of an action (without metadata); exposed for the view.
    static void formatText(fmt::memory_buffer& out, const Parser::Action& action);

    // No operation changes anything.
    void print(std::uint32_t) override {}
    void printSlice(std::span<const std::uint32_t>) override {}
    void bell() override {}
    void cursorLeft(std::uint16_t) override {}
    void horizontalTab(std::uint16_t) override {}
    void linefeed() override {}
    void carriageReturn() override {}
    void enquiry() override {}
    void invokeCharset(CharsetBank, CharsetSlot, bool) override {}
    void windowTitle(std::string_view) override {}
    void reportPwd(std::string_view) override {}
    void semanticPrompt(const SemanticPromptCommand&) override {}
    void clipboardContents(std::uint8_t, std::string_view, OscTerminator) override {}
    void mouseShape(MouseShape) override {}
    void startHyperlink(std::string_view, std::optional<std::string_view>) override {}
    void endHyperlink() override {}
    void kittyClipboardProtocol(const osc::KittyClipboardProtocol&) override {}
    void kittyDndProtocol(const osc::KittyDndProtocol&) override {}
    void dcsHook(const DcsCommand&) override {}
    void dcsPut(std::uint8_t) override {}
    void dcsUnhook() override {}
    void apcStart() override {}
    void apcPut(std::uint8_t) override {}
    void apcPutSlice(std::span<const std::uint8_t>) override {}
    void apcEnd(bool) override {}
    void colorOperation(const osc::ColorOperation&) override {}
    void kittyColorReport(const osc::KittyColorProtocol&) override {}
    void showDesktopNotification(std::string_view, std::string_view) override {}
    void progressReport(const osc::ConemuProgressReport&) override {}

    void configureCharset(CharsetSlot, Charset) override {}
    void saveCursor() override {}
    void restoreCursor() override {}
    void decaln() override {}
    void index() override {}
    void nextLine() override {}
    void tabSet() override {}
    void reverseIndex() override {}
    void protectedMode(ProtectedMode) override {}
    void fullReset() override {}

    void insertBlanks(std::uint16_t) override {}
    void cursorUp(std::uint16_t, bool) override {}
    void cursorDown(std::uint16_t, bool) override {}
    void cursorRight(std::uint16_t) override {}
    void cursorCol(std::uint16_t) override {}
    void cursorColRelative(std::uint16_t) override {}
    void cursorRow(std::uint16_t) override {}
    void cursorRowRelative(std::uint16_t) override {}
    void cursorPos(std::uint16_t, std::uint16_t) override {}
    void insertLines(std::uint16_t) override {}
    void deleteLines(std::uint16_t) override {}
    void deleteChars(std::uint16_t) override {}
    void scrollUp(std::uint16_t) override {}
    void scrollDown(std::uint16_t) override {}
    void eraseChars(std::uint16_t) override {}
    void horizontalTabBack(std::uint16_t) override {}
    void printRepeat(std::uint16_t) override {}
    void eraseDisplay(EraseDisplayMode, bool) override {}
    void eraseLine(EraseLineMode, bool) override {}
    void tabClear(TabClearMode) override {}
    void tabReset() override {}

    void setMode(ModeTag) override {}
    void resetMode(ModeTag) override {}
    void saveMode(ModeTag) override {}
    void restoreMode(ModeTag) override {}
    void requestMode(ModeTag) override {}
    void requestModeUnknown(std::uint16_t, bool) override {}
    void setAttribute(const SgrAttribute&) override {}
    void modifyKeyFormat(ModifyKeyFormat) override {}
    void deviceStatus(DeviceStatusRequest) override {}
    void deviceAttributes(DeviceAttributesRequest) override {}
    void cursorStyle(std::uint8_t) override {}
    void xtversion() override {}
    void topAndBottomMargin(std::uint16_t, std::uint16_t) override {}
    void leftAndRightMargin(std::uint16_t, std::uint16_t) override {}
    void leftAndRightMarginAmbiguous() override {}
    void mouseShiftCapture(bool) override {}
    void sizeReport(SizeReportKind) override {}
    void kittyKeyboardQuery() override {}
    void kittyKeyboardPush(std::uint8_t) override {}
    void kittyKeyboardPop(std::uint16_t) override {}
    void kittyKeyboardSet(std::uint8_t, KittyKeyboardSetMethod) override {}
    void activeStatusDisplay(StatusDisplay) override {}

  private:
    bool passesFilter(const InspectorVtEvent& event) const;
    std::expected<void, Error> build(const Parser::Action& action, InspectorVtEvent& event, PageMemory& memory) const;

    std::unique_ptr<ImGuiTextFilter> filter_;
};

// An inspector attached to a terminal's output: its stream, the ring it records into and the
// allocator of the events. The inspector owns all three.
struct InspectorAttachment {
    Stream<InspectorVtHandler>* stream;
    InspectorEventRing* events;
    PageMemory* allocator;
};

// Feeds terminal output to the inspector's stream before the terminal's stream sees it, with
// the context set for each byte: in the ground state only ESC reaches the stream (text is
// dropped, C0 controls are only checked); every other byte is inspected.
void inspectOutput(Stream<InspectorVtHandler>& stream, const InspectorVtHandler::Context& context,
                   std::span<const std::uint8_t> bytes);

}  // namespace vessa
