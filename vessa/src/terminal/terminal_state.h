#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "os/errors.h"
#include "color/rgb.h"
#include "screen/screen.h"
#include "terminal/charset.h"
#include "terminal/dnd_state.h"
#include "terminal/glyph_registry.h"
#include "terminal/modes.h"
#include "terminal/mouse_shape.h"
#include "terminal/operations.h"
#include "terminal/semantic_prompt.h"
#include "terminal/size_report.h"
#include "terminal/stored_text.h"
#include "terminal/tabstops.h"

namespace vessa {

enum class CursorStyle : std::uint8_t { Bar = 0, Block = 1, Underline = 2 };

// Scrolling margins, 0-based and inclusive.
struct ScrollRegion {
    std::uint16_t top = 0;
    std::uint16_t bottom = 0;
    std::uint16_t left = 0;
    std::uint16_t right = 0;
    bool operator==(const ScrollRegion&) const = default;
};

// The word of flags that the renderer, the I/O layer and the search thread exchange.
struct TerminalFlags {
    std::uint32_t word = 0x001800;

    static constexpr std::uint32_t kModifyOtherKeys2 = 1u << 2;
    static constexpr std::uint32_t kFocused = 1u << 11;
    static constexpr std::uint32_t kStatusReportState = 1u << 12;
    static constexpr std::uint32_t kSearchViewportDirty = 1u << 15;
    static constexpr std::uint32_t kPaletteDirty = 1u << 16;
    static constexpr std::uint32_t kReverseColorsDirty = 1u << 17;
    static constexpr std::uint32_t kFullRedraw = 1u << 18;
    static constexpr std::uint32_t kGlyphsDirty = 1u << 20;
    // The child reads a password (canonical input without echo); survives a full reset, because the
    // child's terminal modes do.
    static constexpr std::uint32_t kPasswordInput = 1u << 21;
    static constexpr std::uint32_t kKept = 7u << 21;

    bool has(std::uint32_t flag) const { return (word & flag) != 0; }
    void set(std::uint32_t flag, bool on) { word = on ? (word | flag) : (word & ~flag); }
    std::uint8_t promptRedraw() const { return word & 3; }
    void setPromptRedraw(std::uint8_t value) { word = (word & ~3u) | (value & 3u); }
    std::uint8_t mouseEvent() const { return (word >> 3) & 7; }
    void setMouseEvent(std::uint8_t value) { word = (word & ~(7u << 3)) | ((value & 7u) << 3); }
    std::uint8_t mouseFormat() const { return (word >> 6) & 7; }
    void setMouseFormat(std::uint8_t value) { word = (word & ~(7u << 6)) | ((value & 7u) << 6); }
    std::uint8_t mouseShiftCapture() const { return (word >> 9) & 3; }
    void setMouseShiftCapture(std::uint8_t value) { word = (word & ~(3u << 9)) | ((value & 3u) << 9); }
};

struct DynamicColor {
    std::optional<Rgb> override;
    std::optional<Rgb> defaultValue;

    std::optional<Rgb> effective() const { return override ? override : defaultValue; }
};

struct TerminalColors {
    std::array<std::uint64_t, 4> changed{};
    std::array<Rgb, 256> palette{};
    std::array<Rgb, 256> defaultPalette{};
    DynamicColor background;
    DynamicColor foreground;
    DynamicColor cursor;
};

struct TerminalOptions {
    std::optional<std::uint64_t> maxScrollbackBytes;
    std::optional<std::uint64_t> maxScrollbackLines;
    TerminalColors colors;
    ModeSet defaultModes = kDefaultModes;
    // Images a screen keeps, in bytes, and the transmission media it accepts.
    std::uint64_t imageStorageLimit = ImageStorage::kDefaultLimit;
    MediumOptions mediumOptions;
    std::uint16_t cols = 80;
    std::uint16_t rows = 24;
    CursorStyle defaultCursorStyle = CursorStyle::Block;
    std::optional<bool> defaultCursorBlink;
    PageCapacity pageCapacity = PageCapacity::standard();  // see PageListOptions
};

// A screen with the terminal state kept beside it: the character sets of the saved cursor,
// the protection mode and the cursor's shape.
struct TerminalScreen {
    static std::expected<std::unique_ptr<TerminalScreen>, Error> create(PageMemory& memory,
                                                                        const ScreenOptions& options);

    std::unique_ptr<Screen> screen;
    CharsetState savedCharsets;
    ProtectedMode protectedMode = ProtectedMode::Off;
    CursorStyle cursorStyle = CursorStyle::Block;
};

enum class ScreenKey : std::uint8_t { Primary = 0, Alternate = 1 };
inline constexpr ScreenKey kScreenKeys[] = {ScreenKey::Primary, ScreenKey::Alternate};

// Which alternate-screen mode is switching: 47, 1047 or 1049.
enum class AltScreenMode : std::uint8_t { Mode47 = 0, Mode1047 = 1, Mode1049 = 2 };

// The values of the mouse fields of TerminalFlags.
enum class MouseEvent : std::uint8_t { None = 0, X10 = 1, Normal = 2, Button = 3, Any = 4 };
enum class MouseFormat : std::uint8_t { X10 = 0, Utf8 = 1, Sgr = 2, Urxvt = 3, SgrPixels = 4 };

// What the side effects of a mode need of whoever feeds the terminal: two modes answer the
// application at once, one of them with the grid's size.
class ModeResponder {
  public:
    // One reply in one piece; a NUL follows its bytes (the length does not count it).
    virtual void write(std::string_view bytes) = 0;
    // The current size, or none when it is not known.
    virtual std::optional<SizeInfo> size() = 0;

  protected:
    ~ModeResponder() = default;
};

// The VT terminal object: both screens, modes, margins, tab stops and colours, with every
// operation a control sequence applies. The caller holds the owning surface's lock.
class TerminalState {
  public:
    static std::expected<std::unique_ptr<TerminalState>, Error> init(PageMemory& memory,
                                                                     const TerminalOptions& options);
    ~TerminalState();
    TerminalState(const TerminalState&) = delete;
    TerminalState& operator=(const TerminalState&) = delete;

    struct ResizeOptions {
        struct CellSize {
            std::uint32_t width = 0;   // pixels
            std::uint32_t height = 0;  // pixels
        };
        std::uint16_t cols = 0;
        std::uint16_t rows = 0;
        std::optional<CellSize> cellSize;
    };

    // RIS.
    void fullReset();
    // Makes the screen of the key active, creating it (the alternate without scrollback) on first
    // use. Returns the screen that was active, or null when the key was active already.
    std::expected<Screen*, Error> switchScreen(ScreenKey key);
    // Modes 47, 1047 and 1049: enter or leave the alternate screen, with the cursor save,
    // clear and cursor copy each mode asks for.
    std::expected<void, Error> switchAlternateScreen(AltScreenMode mode, bool enabled);
    // Mode 3: 132 or 80 columns, only while mode 40 allows it.
    std::expected<void, Error> set132ColumnMode(PageMemory& memory, bool enabled);
    // Resizes both screens to a new grid (the primary reflowed while wraparound is on), resets
    // the margins and, when the width changes, the tab stops. InvalidValue for 0 cols or rows.
    std::expected<void, Error> resize(PageMemory& memory, const ResizeOptions& options);
    // Sets or resets one mode and applies what it asks beyond its bit. The bit stays changed
    // when the side effect fails.
    std::expected<void, Error> setMode(ModeResponder& responder, ModeTag tag, bool value);

    // The active screen and its side state.
    Screen& screen() { return *active().screen; }
    TerminalScreen& active() { return *screens_[static_cast<std::uint8_t>(activeKey)]; }
    TerminalScreen* screenFor(ScreenKey key) { return screens_[static_cast<std::uint8_t>(key)].get(); }
    ScreenCursor& cursor() { return screen().cursor; }

    ScreenKey activeKey = ScreenKey::Primary;
    std::array<std::uint64_t, 2> screenGenerations{};
    Tabstops tabstops;
    StoredText pwd;
    StoredText title;
    TerminalColors colors;
    TerminalModes modes;
    std::uint32_t widthPx = 0;
    std::uint32_t heightPx = 0;
    std::optional<std::uint32_t> previousChar;
    MouseShape mouseShape;
    TerminalFlags flags;
    std::uint16_t rows = 0;
    std::uint16_t cols = 0;
    ScrollRegion scrollRegion;
    std::uint8_t statusDisplay = 0;
    bool cursorStyleIsDefault = true;
    CursorStyle defaultCursorStyle = CursorStyle::Block;
    std::optional<bool> defaultCursorBlink;
    // Glyphs registered by the running program; emptied by a full reset.
    GlyphRegistry glyphs;
    // Drag-and-drop state, from a program's first offer until it removes it.
    std::unique_ptr<DndState> dnd;

    // DECSCUSR.
    void setCursorStyle(std::uint8_t value);


    // Cursor movement, margins and tab stops.
    void cursorUp(std::size_t count);
    void cursorDown(std::size_t count);
    void cursorRight(std::size_t count);
    void cursorLeft(std::size_t count);
    void setCursorPos(std::size_t row, std::size_t col);
    // CHA/HPA and VPA: one coordinate set (1-based, from the margins in origin mode), the other kept.
    void setCursorCol(std::size_t column);
    void setCursorRow(std::size_t row);
    // HPR and VPR: relative moves, as far as column or row 65535.
    void cursorColRelative(std::size_t count);
    void cursorRowRelative(std::size_t count);
    // The cursor as DSR 6 reports it: 1-based, from the margins in origin mode.
    struct ReportedCursor {
        std::size_t row = 0;
        std::size_t col = 0;
    };
    ReportedCursor reportedCursorPos();
    void carriageReturn();
    void horizontalTab(std::size_t count);
    void horizontalTabBack(std::size_t count);
    void tabSet();
    // TBC and CTC: the stop at the cursor, or every stop.
    void tabClear(TabClearMode mode = TabClearMode::Current);
    void tabReset();
    void setTopAndBottomMargin(std::size_t top, std::size_t bottom);
    void setLeftAndRightMargin(std::size_t left, std::size_t right);
    void saveCursorOrResetMargins();
    void saveCursor();
    void restoreCursor();
    void reverseIndex();

    // Erase, insert, delete and scroll.
    void eraseDisplay(EraseDisplayMode mode, bool protectedRequest);
    void eraseLine(EraseLineMode mode, bool protectedRequest);
    void eraseChars(std::size_t count);
    void insertBlanks(std::size_t count);
    void deleteChars(std::size_t count);
    void insertLines(std::size_t count);
    void deleteLines(std::size_t count);
    std::expected<void, Error> scrollUp(std::size_t count);
    void scrollDown(std::size_t count);
    std::expected<void, Error> decaln();
    // The protected-mode action of the stream (SPA/EPA/DECSCA).
    void setProtectedMode(ProtectedMode mode);
    // SO, SI and the locking and single shifts. A single shift applies to the next printed
    // character whatever the bank; GR is recorded but changes no printed character.
    void invokeCharset(CharsetBank bank, CharsetSlot slot, bool singleShift);
    // SCS: designates a set into a slot of the active screen.
    void configureCharset(CharsetSlot slot, Charset charset);
    // The keyboard-protocol flag stack of the active screen.
    void kittyKeyboardPush(std::uint8_t flags);
    void kittyKeyboardPop(std::uint16_t count);
    void kittyKeyboardSet(std::uint8_t flags, KittyKeyboardSetMethod method);
    // DECSASD: which display receives output.
    void setStatusDisplay(StatusDisplay display);

    // Printing.
    std::expected<void, Error> print(std::uint32_t codepoint);
    std::expected<void, Error> printWrap();
    std::expected<void, Error> index();
    // LF, VT and FF: an index, and a carriage return in new-line mode.
    std::expected<void, Error> linefeed();
    std::expected<void, Error> printString(std::string_view utf8);

    // Prints decoded code points with the same result as print for each, writing runs of
    // simple cells in bulk. On an error the code points before it stay printed.
    std::expected<void, Error> printSlice(std::span<const std::uint32_t> codepoints);
    // Bulk writer for a run of narrow code points: U+0010-U+00FF, and with scanBeyondLatin1 also
    // later narrow code points that start a cluster of their own. The caller has checked that
    // nothing per-cell applies (wraparound on, insert off, no translation, no single shift, no
    // hyperlink, no status line) and that the first code point does not join the cell before
    // the cursor. Returns how many code points were printed.
    std::expected<std::size_t, Error> printRun(std::span<const std::uint32_t> codepoints, bool grapheme,
                                               bool scanBeyondLatin1);

    // The window title and the working directory (a URL as the shell reported it). On
    // OutOfMemory the previous value stays.
    std::expected<void, Error> setTitle(std::string_view value) { return title.set(value); }
    std::expected<void, Error> setPwd(std::string_view value) { return pwd.set(value); }

    // Applies a shell's prompt, input and output mark (OSC 133). Fails only when a fresh line
    // cannot scroll; the mark and its options are then not applied.
    std::expected<void, Error> semanticPrompt(const SemanticPromptCommand& command);

    // The grid the active screen's image placements are measured against.
    ImageGrid imageGrid() const { return ImageGrid{cols, rows, widthPx, heightPx}; }
    ImageScrollRegion imageScrollRegion() const {
        return ImageScrollRegion{scrollRegion.top, scrollRegion.bottom, scrollRegion.left, scrollRegion.right};
    }

    // The allocator everything of this terminal comes from.
    PageMemory& memory() { return *memory_; }

  private:
    TerminalState() = default;
    std::uint16_t rightLimit();
    void printCell(std::uint32_t codepoint, Cell::Wide wide);
    void writeEmptyCell(Cell::Wide wide);
    void moveCursorRight();
    bool graphemePath(std::uint32_t codepoint, std::expected<void, Error>& result);
    void zeroWidthPath(std::uint32_t codepoint);
    void clearRange(Page& page, Row& row, std::uint16_t first, std::uint16_t end, bool spareProtected);
    void moveLines(std::size_t count, bool insert);
    // Where the placements' pins must go once a scroll of delta rows has moved the rows; none
    // while the screen holds no placement or the region is the whole screen.
    std::optional<std::vector<PinTarget>> placementFixups(std::int64_t delta, bool restrict);
    // The steps of index that scroll while placements exist: their pins are moved explicitly.
    std::expected<void, Error> indexScrollbackWithPlacements();
    void indexRegionWithPlacements();
    void clearWideCharsAtMargins(Page& page, Row& row);
    void applyBlinkDefault();
    std::expected<std::size_t, Error> printWideRun(std::span<const std::uint32_t> codepoints);
    // Without grapheme clustering: mixed narrow, wide and zero-width code points cell by cell
    // within the cursor's row. Returns how many were printed (0: the first needs another path).
    std::size_t printMixedInRow(std::span<const std::uint32_t> codepoints);
    ScreenOptions screenOptionsFor(ScreenKey key, std::uint16_t newCols, std::uint16_t newRows);
    void copyCursorFrom(TerminalScreen& old);
    void resizeAlternate(PageMemory& memory, std::uint16_t newCols, std::uint16_t newRows);
    void applyNewSize(PageMemory& memory, std::uint16_t newCols, std::uint16_t newRows,
                      std::optional<Tabstops> newTabstops);
    void removeAlternate();
    bool fastPrintApplies();
    bool joinsCellBeforeCursor(std::uint32_t codepoint);
    std::expected<void, Error> semanticPromptFreshLine();
    void semanticPromptMark(std::string_view options);
    void semanticPromptNewPromptOptions(std::string_view options);

    PageMemory* memory_ = nullptr;
    std::optional<std::uint64_t> maxScrollbackBytes_;
    std::optional<std::uint64_t> maxScrollbackLines_;
    MediumOptions mediumOptions_;
    PageCapacity pageCapacity_ = PageCapacity::standard();
    std::array<std::unique_ptr<TerminalScreen>, 2> screens_;
};

// Colour edits of an application: the palette entry is marked changed (or back to its default) and
// the renderer copies the palette again on its next frame.
void setPaletteColor(TerminalState& terminal, std::uint8_t index, Rgb color);
void resetPaletteColor(TerminalState& terminal, std::uint8_t index);
bool paletteColorChanged(const TerminalColors& colors, std::uint8_t index);
// Foreground (10), background (11) or cursor (12) by their xterm numbers; null for the dynamic
// colours that are not kept.
DynamicColor* dynamicColorByNumber(TerminalColors& colors, std::uint8_t number);

}  // namespace vessa
