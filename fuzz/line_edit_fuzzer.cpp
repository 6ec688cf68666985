// The line editor under arbitrary edits: inserts and input-method replacements with any bytes and any UTF-16
// ranges (inside surrogate pairs, reversed, past the end), marks and keys. After every step the text must be
// valid UTF-8 and the caret and the marked range must sit on code point boundaries inside it.
#include <QApplication>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "editor/line_edit.h"
#include "text/lossy_utf8.h"
#include "ui/keystroke.h"

namespace {

// The application lives for the whole fuzzing process: it is created once in LLVMFuzzerInitialize
// and never destroyed, so every input's editor runs under the same instance.
QApplication* application = nullptr;

// An offset is a boundary when it lies at the end of the text or on a byte that is not a UTF-8
// continuation byte (10xxxxxx); in "é" (C3 A9), offset 1 lands on A9 and fails.
bool on_boundary(const std::string& text, std::size_t offset) {
    return offset <= text.size() &&
           (offset == text.size() || (static_cast<unsigned char>(text[offset]) & 0xC0) != 0x80);
}

void check(const wendlow::editor::LineEdit& editor) {
    // Any text that lossy_utf8 would change counts as invalid UTF-8.
    if (wendlow::text::lossy_utf8(editor.text) != editor.text) std::abort();
    if (!on_boundary(editor.text, editor.cursor)) std::abort();
    if (editor.marked_range) {
        const auto [start, end] = *editor.marked_range;
        if (start > end || !on_boundary(editor.text, start) || !on_boundary(editor.text, end)) std::abort();
    }
}

// Reads the input from the front; once it runs out, byte() gives 0, so text() is empty and range()
// is nullopt.
struct Reader {
    std::string_view bytes;
    std::uint8_t byte() {
        if (bytes.empty()) return 0;
        const auto value = static_cast<std::uint8_t>(bytes.front());
        bytes.remove_prefix(1);
        return value;
    }
    std::string text() {
        // The length is one byte modulo 16, capped by what is left: a byte 0x23 gives 35 % 16 = 3
        // bytes.
        const std::size_t length = std::min<std::size_t>(byte() % 16, bytes.size());
        std::string taken(bytes.substr(0, length));
        bytes.remove_prefix(length);
        return taken;
    }
    std::optional<wendlow::editor::Utf16Range> range() {
        // An odd selector byte gives a range whose ends are one byte each (0 to 255), unordered,
        // so reversed ranges and ranges past the text both occur.
        if (byte() % 2 == 0) return std::nullopt;
        const std::size_t start = byte();
        return wendlow::editor::Utf16Range{start, byte()};
    }
};

// A choice byte picks a key by its value modulo 9, and its top three bits set cmd, alt and shift.
constexpr const char* kKeys[] = {"backspace", "delete", "left", "right", "home", "end", "a", "enter", "escape"};

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
    // The offscreen platform must be set before QApplication is constructed, so no display is
    // needed.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    application = new QApplication(*argc, *argv);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    Reader input{std::string_view(reinterpret_cast<const char*>(data), size)};
    wendlow::editor::LineEdit editor(input.text(), {});
    check(editor);
    for (int step = 0; step < 64 && !input.bytes.empty(); ++step) {
        switch (input.byte() % 5) {
            case 0: {
                std::string text = input.text();
                editor.insert(text, input.range());
                break;
            }
            case 1: {
                std::string text = input.text();
                editor.replace_and_mark(text, input.range());
                break;
            }
            case 2:
                editor.unmark();
                break;
            case 3: {
                ui::Keystroke key;
                const std::uint8_t choice = input.byte();
                key.key = kKeys[choice % std::size(kKeys)];
                key.cmd = (choice & 0x80) != 0;
                key.alt = (choice & 0x40) != 0;
                key.shift = (choice & 0x20) != 0;
                editor.handle_key(key);
                break;
            }
            default: {
                std::string text = input.text();
                editor.replace_text(text, input.range());
                break;
            }
        }
        check(editor);
        // This range is read after the check and consumes further input bytes.
        if (auto range = input.range()) {
            // Reading any range back must stay inside the text as well.
            const auto [read, actual] = editor.text_for_range(*range);
            if (wendlow::text::lossy_utf8(read) != read) std::abort();
        }
    }
    return 0;
}
