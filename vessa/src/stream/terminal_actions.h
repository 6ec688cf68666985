#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string_view>

#include "os/errors.h"
#include "os/log.h"
#include "protocols/apc_handler.h"
#include "stream/dcs_handler.h"
#include "stream/reports.h"
#include "stream/stream_handler.h"
#include "terminal/terminal_state.h"

namespace vessa {

// The operations that only change the `TerminalState`, applied alike by every handler over one: text,
// cursor, editing, tabs, margins, character sets, the keyboard flag stack, and the collection of DCS
// and APC strings. What leaves the terminal (replies, notices, callbacks) stays pure here, so each
// handler must give its own; a handler that leaves one out does not compile. Failed operations are
// logged under the handler's scope and the stream goes on.
class TerminalActions : public SequenceHandler, protected ModeResponder {
  public:
    TerminalActions(TerminalState& terminal, LogScope log) : terminal(&terminal), log_(log) {}

    TerminalState* terminal;
    // Set by the first operation that failed; never cleared.
    bool actionFailed = false;
    ApcHandler apc;
    DcsHandler dcsHandler;

    // Text and controls. Final, so that a stream calls the text path directly.
    void print(std::uint32_t codePoint) final;
    void printSlice(std::span<const std::uint32_t> codePoints) final;
    void printRepeat(std::uint16_t count) override;
    // The terminal's own line feed: a carriage return too while line-feed mode is set.
    void linefeed() override;
    void carriageReturn() override { terminal->carriageReturn(); }
    void invokeCharset(CharsetBank bank, CharsetSlot slot, bool singleShift) override {
        terminal->invokeCharset(bank, slot, singleShift);
    }
    void configureCharset(CharsetSlot slot, Charset charset) override { terminal->configureCharset(slot, charset); }

    // Links and prompt marks.
    void startHyperlink(std::string_view uri, std::optional<std::string_view> id) override;
    void endHyperlink() override { terminal->screen().endHyperlink(); }
    void semanticPrompt(const SemanticPromptCommand& command) override;

    // DCS strings are collected here; each finished request goes to `dcsReply`.
    void dcsHook(const DcsCommand& command) override;
    void dcsPut(std::uint8_t byte) override;
    void dcsUnhook() override;
    bool dcsTakesEveryByte() const override { return dcsHandler.takesEveryByte(); }
    std::size_t dcsPutSlice(std::span<const std::uint8_t> bytes) override;
    // Answers one finished request; an error goes to the error wrapper.
    virtual Error dcsReply(DcsRequest& request) = 0;
    // APC strings are collected here; `apcEnd` runs them.
    void apcStart() override { apc.start(); }
    void apcPut(std::uint8_t byte) override { apc.putByte(byte); }
    void apcPutSlice(std::span<const std::uint8_t> bytes) override { apc.feed(bytes); }

    // Cursor.
    void cursorUp(std::uint16_t count, bool carriageReturn) override;
    void cursorDown(std::uint16_t count, bool carriageReturn) override;
    void cursorRight(std::uint16_t count) override { terminal->cursorRight(count); }
    void cursorLeft(std::uint16_t count) override { terminal->cursorLeft(count); }
    void cursorCol(std::uint16_t column) override { terminal->setCursorCol(column); }
    void cursorColRelative(std::uint16_t count) override { terminal->cursorColRelative(count); }
    void cursorRow(std::uint16_t row) override { terminal->setCursorRow(row); }
    void cursorRowRelative(std::uint16_t count) override { terminal->cursorRowRelative(count); }
    void cursorPos(std::uint16_t row, std::uint16_t column) override { terminal->setCursorPos(row, column); }
    void saveCursor() override { terminal->saveCursor(); }
    void restoreCursor() override { terminal->restoreCursor(); }
    void cursorStyle(std::uint8_t style) override { terminal->setCursorStyle(style); }

    // Lines, scrolling and editing.
    void index() override;
    void nextLine() override;
    void reverseIndex() override { terminal->reverseIndex(); }
    void scrollUp(std::uint16_t count) override;
    void scrollDown(std::uint16_t count) override { terminal->scrollDown(count); }
    void insertBlanks(std::uint16_t count) override { terminal->insertBlanks(count); }
    void insertLines(std::uint16_t count) override { terminal->insertLines(count); }
    void deleteLines(std::uint16_t count) override { terminal->deleteLines(count); }
    void deleteChars(std::uint16_t count) override { terminal->deleteChars(count); }
    void eraseChars(std::uint16_t count) override { terminal->eraseChars(count); }
    void eraseDisplay(EraseDisplayMode mode, bool protectedRequest) override {
        terminal->eraseDisplay(mode, protectedRequest);
    }
    void eraseLine(EraseLineMode mode, bool protectedRequest) override { terminal->eraseLine(mode, protectedRequest); }
    void decaln() override;
    void protectedMode(ProtectedMode mode) override { terminal->setProtectedMode(mode); }

    // Tabs and margins.
    void horizontalTab(std::uint16_t count) override { terminal->horizontalTab(count); }
    void horizontalTabBack(std::uint16_t count) override { terminal->horizontalTabBack(count); }
    void tabSet() override { terminal->tabSet(); }
    void tabClear(TabClearMode mode) override { terminal->tabClear(mode); }
    void tabReset() override { terminal->tabReset(); }
    void topAndBottomMargin(std::uint16_t top, std::uint16_t bottom) override {
        terminal->setTopAndBottomMargin(top, bottom);
    }
    void leftAndRightMargin(std::uint16_t left, std::uint16_t right) override {
        terminal->setLeftAndRightMargin(left, right);
    }
    void leftAndRightMarginAmbiguous() override { terminal->saveCursorOrResetMargins(); }

    // Modes, attributes and the keyboard protocol's flag stack.
    void saveMode(ModeTag tag) override { terminal->modes.save(tag); }
    // An unknown attribute changes nothing.
    void setAttribute(const SgrAttribute& attribute) override;
    // Sequences of the common forms go to the screen without setAttribute; a failure to set a lone
    // known attribute reaches attributeFailed either way.
    void setAttributes(const SgrParser& parser) override;
    // Reports a known attribute the screen could not set (as "set_attribute" by default).
    virtual void attributeFailed(const SgrAttribute& attribute, Error error);
    void modifyKeyFormat(ModifyKeyFormat format) override;
    void mouseShiftCapture(bool capture) override { terminal->flags.setMouseShiftCapture(capture ? 2 : 1); }
    void activeStatusDisplay(StatusDisplay display) override { terminal->setStatusDisplay(display); }
    void kittyKeyboardPush(std::uint8_t flags) override { terminal->kittyKeyboardPush(flags); }
    void kittyKeyboardPop(std::uint16_t count) override { terminal->kittyKeyboardPop(count); }
    void kittyKeyboardSet(std::uint8_t flags, KittyKeyboardSetMethod method) override {
        terminal->kittyKeyboardSet(flags, method);
    }

  private:
    [[gnu::noinline]] void setAttributesOneByOne(SgrParser parser);
    [[gnu::noinline]] void foldedAttributesFailed(SgrParser parser, std::size_t count, Error error);

  protected:
    // The error wrapper: logs the failed action by its log name; the stream goes on.
    void failed(std::string_view action, Error error);
    // Sets or resets a mode with the terminal's side effects; their replies and the size they need come
    // from the handler (`ModeResponder`).
    std::expected<void, Error> setTerminalMode(ModeTag tag, bool value) { return terminal->setMode(*this, tag, value); }
    // DECRQM's answer for a mode number as asked.
    ModeReport modeReport(std::uint16_t number, bool ansi) const;

    LogScope log_;

  private:
    void dcsAnswer(std::string_view action, std::optional<DcsRequest> request);
};

}  // namespace vessa
