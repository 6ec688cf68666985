/*
 * Exercises LineEdit through its public methods and through Qt's own key and input method events:
 * a key table against text, caret and selection; UTF-16 ranges mapped to byte offsets; control
 * characters filtered out; composition; clipboard chords with Ctrl or Super, including keys that
 * stand for US letters; undo; and a random run that checks the byte invariants. Each test builds
 * an Editor, which records every EditEvent the field sends, so expectations compare the exact
 * event list as well as the field's state. The clipboard tests share the application clipboard, so
 * each one sets it before it reads it.
 */
#include "editor/line_edit.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QInputMethodEvent>
#include <QKeyEvent>
#include <QTest>

#include <gtest/gtest.h>

#include <random>

#include "text/lossy_utf8.h"
#include "ui/keystroke.h"

namespace wendlow::editor {
namespace {

using Kind = EditEvent::Kind;
// One style serves every editor, since these tests check text, caret and events, not drawing.
const auto kStyle = windows::WorkspaceGroupWindowStyle::for_kind(windows::BackendKind::Shell);

// The subscription captures this and appends each event in order of sending. LineEdit is a QWidget
// and cannot be copied, so an Editor stays where it was built and the captured pointer stays
// valid.
struct Editor {
    explicit Editor(std::string text = "") : edit(std::move(text), kStyle) {
        edit.on_event = [this](const EditEvent& event) { events.push_back(event); };
    }
    LineEdit edit;
    std::vector<EditEvent> events;
};

// Sets only the name and the Super (cmd) and Ctrl flags; the layout tests add us_letter
// themselves.
ui::Keystroke key(std::string name, bool cmd = false, bool ctrl = false) {
    ui::Keystroke stroke;
    stroke.key = std::move(name);
    stroke.cmd = cmd;
    stroke.ctrl = ctrl;
    return stroke;
}
ui::Keystroke ctrl(std::string name) { return key(std::move(name), false, true); }

const std::string kE = "\xc3\xa9";            // é, 2 bytes, 1 unit
const std::string kFace = "\xf0\x9f\x98\x80";  // 😀, 4 bytes, 2 units

// Each case builds a fresh editor, sets caret and selection directly, presses one key and checks
// the return value, the text, the caret, the selection and the events. Backspace at the start and
// delete at the end still send Changed with the text unchanged. Left with everything selected
// collapses to 0 and right to the end. Escape sends Cancelled and keeps the selection. Plain
// letters, tab, copy or cut with nothing selected, and undo with an empty history return false, so
// the key goes further.
TEST(LineEdit, KeyTable) {
    struct Case {
        const char* name;
        std::string text;
        std::size_t caret;
        bool all_selected;
        ui::Keystroke key;
        std::string after;
        std::size_t caret_after;
        bool all_selected_after;
        std::vector<EditEvent> events;
        bool handled;
    };
    // Four bytes of emoji, then x: delete at 0 must remove all four bytes, leaving "x".
    const std::string face_x = kFace + "x";
    const Case cases[] = {
        {"backspace all", "abc", 3, true, key("backspace"), "", 0, false, {{Kind::Changed, ""}}, true},
        {"backspace two-byte", "a" + kE, 3, false, key("backspace"), "a", 1, false, {{Kind::Changed, "a"}}, true},
        {"backspace emoji", kFace, 4, false, key("backspace"), "", 0, false, {{Kind::Changed, ""}}, true},
        {"backspace at start", "ab", 0, false, key("backspace"), "ab", 0, false, {{Kind::Changed, "ab"}}, true},
        {"delete all", "ab", 2, true, key("delete"), "", 0, false, {{Kind::Changed, ""}}, true},
        {"delete emoji", face_x, 0, false, key("delete"), "x", 0, false, {{Kind::Changed, "x"}}, true},
        {"delete at end", "ab", 2, false, key("delete"), "ab", 2, false, {{Kind::Changed, "ab"}}, true},
        {"escape", "ab", 1, true, key("escape"), "ab", 1, true, {{Kind::Cancelled, ""}}, true},
        {"enter", "ab", 1, false, key("enter"), "ab", 1, false, {{Kind::Submitted, ""}}, true},
        {"left selected", "ab", 2, true, key("left"), "ab", 0, false, {}, true},
        {"left cmd", "ab", 2, false, key("left", true), "ab", 0, false, {}, true},
        {"left emoji", "a" + kFace, 5, false, key("left"), "a" + kFace, 1, false, {}, true},
        {"left at start", "ab", 0, false, key("left"), "ab", 0, false, {}, true},
        {"right selected", "ab", 0, true, key("right"), "ab", 2, false, {}, true},
        {"right two-byte", kE + "b", 0, false, key("right"), kE + "b", 2, false, {}, true},
        {"right at end", "ab", 2, false, key("right"), "ab", 2, false, {}, true},
        {"home", "ab", 2, true, key("home"), "ab", 0, false, {}, true},
        {"end", "ab", 0, false, key("end"), "ab", 2, false, {}, true},
        {"cmd-a", "ab", 1, false, key("a", true), "ab", 1, true, {}, true},
        {"plain a", "ab", 1, false, key("a"), "ab", 1, false, {}, false},
        {"cmd-c unselected", "ab", 1, false, key("c", true), "ab", 1, false, {}, false},
        {"cmd-x unselected", "ab", 1, false, key("x", true), "ab", 1, false, {}, false},
        {"cmd-x", "ab", 1, true, key("x", true), "", 0, false, {{Kind::Changed, ""}}, true},
        {"ctrl-a", "ab", 1, false, ctrl("a"), "ab", 1, true, {}, true},
        {"ctrl-c unselected", "ab", 1, false, ctrl("c"), "ab", 1, false, {}, false},
        {"ctrl-x", "ab", 1, true, ctrl("x"), "", 0, false, {{Kind::Changed, ""}}, true},
        {"ctrl-z with nothing to undo", "ab", 1, false, ctrl("z"), "ab", 1, false, {}, false},
        {"cmd-z with nothing to undo", "ab", 1, false, key("z", true), "ab", 1, false, {}, false},
        {"ctrl-left moves by one", "ab", 2, false, ctrl("left"), "ab", 1, false, {}, true},
        {"tab", "ab", 1, false, key("tab"), "ab", 1, false, {}, false},
    };
    // The constructor places the caret at the end and selects a prefilled text, so each case
    // overrides both before pressing its key.
    for (const Case& c : cases) {
        Editor editor(c.text);
        editor.edit.cursor = c.caret;
        editor.edit.all_selected = c.all_selected;
        EXPECT_EQ(editor.edit.handle_key(c.key), c.handled) << c.name;
        EXPECT_EQ(editor.edit.text, c.after) << c.name;
        EXPECT_EQ(editor.edit.cursor, c.caret_after) << c.name;
        EXPECT_EQ(editor.edit.all_selected, c.all_selected_after) << c.name;
        EXPECT_EQ(editor.events, c.events) << c.name;
    }
}

// "build" opens all selected with the caret at byte 5, and an empty text opens unselected.
// replace_text without a range then replaces the whole selected name, and the change is reported
// once.
TEST(LineEdit, NewEditorSelectsAPrefilledName) {
    Editor named("build");
    EXPECT_TRUE(named.edit.all_selected);
    EXPECT_EQ(named.edit.cursor, 5u);
    Editor empty;
    EXPECT_FALSE(empty.edit.all_selected);
    // Typing one letter replaces the whole name.
    named.edit.replace_text("x", std::nullopt);
    EXPECT_EQ(named.edit.text, "x");
    EXPECT_EQ(named.events, (std::vector<EditEvent>{{Kind::Changed, "x"}}));
}

// text_for_range returns the covered text and the range it actually used. A bound inside the
// emoji's pair moves to the next boundary, so {3,4} becomes {4,4}. An end past the text clamps to
// 5 units, and a reversed {4,1} collapses to {4,4}, empty at its start. insert replaces that same
// span and sends no event.
TEST(LineEdit, Utf16RangesMapToCodePointBoundaries) {
    // "a" "é" "😀" "b": units 0 1 2 (2 units) 4, bytes 0 1 3 7.
    const std::string text = "a" + kE + kFace + "b";
    struct Case {
        const char* name;
        Utf16Range range;
        std::string covered;
        Utf16Range actual;
        std::string after_insert_x;
    };
    const Case cases[] = {
        {"two-byte letter", {1, 2}, kE, {1, 2}, "ax" + kFace + "b"},
        {"emoji as two units", {2, 4}, kFace, {2, 4}, "a" + kE + "xb"},
        {"bound inside the pair", {3, 4}, "", {4, 4}, "a" + kE + kFace + "xb"},
        {"past the end", {4, 99}, "b", {4, 5}, "a" + kE + kFace + "x"},
        {"reversed", {4, 1}, "", {4, 4}, "a" + kE + kFace + "xb"},
        {"all", {0, 5}, text, {0, 5}, "x"},
    };
    for (const Case& c : cases) {
        Editor editor(text);
        const auto [covered, actual] = editor.edit.text_for_range(c.range);
        EXPECT_EQ(covered, c.covered) << c.name;
        EXPECT_EQ(actual, c.actual) << c.name;
        editor.edit.insert("x", c.range);
        EXPECT_EQ(editor.edit.text, c.after_insert_x) << c.name;
        EXPECT_TRUE(editor.events.empty()) << c.name;
    }
    // Left clears the selection to unit 0. Each right moves one code point, so after a and é the
    // caret is at unit 2, and the next right crosses the whole two-unit emoji to 4.
    Editor selected(text);
    EXPECT_EQ(selected.edit.selected_range(), (Utf16Range{0, 5}));
    selected.edit.handle_key(key("left"));
    selected.edit.handle_key(key("right"));
    selected.edit.handle_key(key("right"));
    EXPECT_EQ(selected.edit.selected_range(), (Utf16Range{2, 2}));
    selected.edit.handle_key(key("right"));
    EXPECT_EQ(selected.edit.selected_range(), (Utf16Range{4, 4}));
}

// Each case types over the all-selected "old", so only the kept text remains and the caret ends at
// its byte length. Tab, line feed, DEL and the C1 controls are dropped, while the two-byte
// character after the C1 range is kept. Text made only of controls leaves the field empty, and
// Changed is still sent with the empty text.
TEST(LineEdit, ControlCharactersAreFilteredOut) {
    const struct {
        const char* name;
        std::string inserted;
        std::string kept;
    } cases[] = {
        {"tab and line feed", "a\tb\nc", "abc"},
        {"DEL and C1", "a\x7f" "b\xc2\x80\xc2\x9f" "c\xc2\xa0", "abc\xc2\xa0"},
        {"only controls", "\r\n\x1b", ""},
        {"space and emoji kept", " " + kFace, " " + kFace},
    };
    for (const auto& c : cases) {
        Editor editor("old");
        editor.edit.replace_text(c.inserted, std::nullopt);
        EXPECT_EQ(editor.edit.text, c.kept) << c.name;
        EXPECT_EQ(editor.edit.cursor, c.kept.size()) << c.name;
        EXPECT_EQ(editor.events, (std::vector<EditEvent>{{Kind::Changed, c.kept}})) << c.name;
    }
}

// The first replace_and_mark inserts at the caret and marks it. The second replaces the marked
// span instead of adding to it, so units 2..3 both times, one unit each. replace_text then
// replaces the marked text and clears the mark, and each of the three calls sends Changed.
TEST(LineEdit, CompositionReplacesItsMarkedTextUntilCommitted) {
    Editor editor("ab");
    editor.edit.handle_key(key("end"));
    editor.edit.replace_and_mark("k", std::nullopt);
    EXPECT_EQ(editor.edit.text, "abk");
    EXPECT_EQ(editor.edit.marked_utf16_range(), (Utf16Range{2, 3}));
    editor.edit.replace_and_mark("\xe3\x81\x8b", std::nullopt);  // か
    EXPECT_EQ(editor.edit.text, "ab\xe3\x81\x8b");
    EXPECT_EQ(editor.edit.marked_utf16_range(), (Utf16Range{2, 3}));
    editor.edit.replace_text("\xe9\xa6\x99", std::nullopt);  // 香
    EXPECT_EQ(editor.edit.text, "ab\xe9\xa6\x99");
    EXPECT_FALSE(editor.edit.marked_range.has_value());
    EXPECT_EQ(editor.events.size(), 3u);

    // unmark keeps the marked x in the text and only drops the mark.
    editor.edit.replace_and_mark("x", std::nullopt);
    editor.edit.unmark();
    EXPECT_FALSE(editor.edit.marked_range.has_value());
    EXPECT_EQ(editor.edit.text, "ab\xe9\xa6\x99x");
}

// While the name is still all selected, Super-C copies it and sends nothing. End clears the
// selection, and Super-V pastes at the caret with the tab and line feed filtered out, sending one
// Changed.
TEST(LineEdit, ClipboardCopyCutAndPaste) {
    QGuiApplication::clipboard()->setText("x\ty\nz");
    Editor editor("ab");
    editor.edit.handle_key(key("c", true));
    EXPECT_EQ(QGuiApplication::clipboard()->text(), "ab");
    editor.edit.handle_key(key("end"));
    QGuiApplication::clipboard()->setText("x\ty\nz");
    EXPECT_TRUE(editor.edit.handle_key(key("v", true)));
    EXPECT_EQ(editor.edit.text, "abxyz");
    EXPECT_EQ(editor.events, (std::vector<EditEvent>{{Kind::Changed, "abxyz"}}));
}

// Ctrl as well as Super: copy, paste, and undo back through every edit, one step each.
TEST(LineEdit, ControlChordsCopyPasteAndUndo) {
    // Undo goes back newest first. The composition (k, ka, then the committed text) is one step,
    // followed by the backspace, the paste and the typed x. The last undo restores the opening
    // state, all selected with the caret at 4. Each undo sends Changed, and an empty history makes
    // undo return false.
    for (const bool super : {false, true}) {
        SCOPED_TRACE(super ? "super" : "ctrl");
        // The same letter with Super (cmd) or with Ctrl, so both passes run identical steps.
        const auto chord = [&](std::string name) { return super ? key(std::move(name), true) : ctrl(std::move(name)); };
        Editor editor("name");
        QGuiApplication::clipboard()->setText("");
        EXPECT_TRUE(editor.edit.handle_key(chord("c")));
        EXPECT_EQ(QGuiApplication::clipboard()->text(), "name");
        editor.edit.replace_text("x", std::nullopt);  // typed over the selected name
        QGuiApplication::clipboard()->setText("-pasted");
        EXPECT_TRUE(editor.edit.handle_key(chord("v")));
        EXPECT_TRUE(editor.edit.handle_key(key("backspace")));
        EXPECT_EQ(editor.edit.text, "x-paste");
        // A composition is one step, whatever its marked states.
        editor.edit.replace_and_mark("k", std::nullopt);
        editor.edit.replace_and_mark("ka", std::nullopt);
        editor.edit.replace_text("\xe3\x81\x8b", std::nullopt);
        EXPECT_EQ(editor.edit.text, "x-paste\xe3\x81\x8b");
        editor.events.clear();
        // The text expected after each undo, newest edit first.
        const std::vector<std::string> back = {"x-paste", "x-pasted", "x", "name"};
        for (const std::string& text : back) {
            EXPECT_TRUE(editor.edit.handle_key(chord("z")));
            EXPECT_EQ(editor.edit.text, text);
            EXPECT_EQ(editor.edit.cursor, text == "name" ? 4u : text.size());
        }
        // Back at the start: the name selected as it opened, and nothing left to undo.
        EXPECT_TRUE(editor.edit.all_selected);
        EXPECT_FALSE(editor.edit.handle_key(chord("z")));
        EXPECT_EQ(editor.events, (std::vector<EditEvent>{{Kind::Changed, "x-paste"}, {Kind::Changed, "x-pasted"},
                                                         {Kind::Changed, "x"}, {Kind::Changed, "name"}}));
    }
}

// On a Russian keyboard the chords are pressed on keys named ф, с, м, ч and я, which stand for the US A, C,
// V, X and Z keys: select all, copy, paste, cut and undo work with them, with Ctrl as with Super.
TEST(LineEdit, ChordsOnALayoutWithoutLatinLettersActByTheirUsLetters) {
    // Each keystroke names a Cyrillic key and carries the us_letter it stands for. Cut empties the
    // field and undo brings the name back. Select all then sets all_selected without sending an
    // event, so the events list only cut, undo and paste.
    for (const bool super : {false, true}) {
        SCOPED_TRACE(super ? "super" : "ctrl");
        const auto chord = [&](std::string letter, char us_letter) {
            ui::Keystroke stroke = super ? key(std::move(letter), true) : ctrl(std::move(letter));
            stroke.us_letter = us_letter;
            return stroke;
        };
        Editor editor("name");
        QGuiApplication::clipboard()->setText("");
        EXPECT_TRUE(editor.edit.handle_key(chord("\xd1\x81", 'c')));  // с
        EXPECT_EQ(QGuiApplication::clipboard()->text(), "name");
        EXPECT_TRUE(editor.edit.handle_key(chord("\xd1\x87", 'x')));  // ч
        EXPECT_EQ(editor.edit.text, "");
        EXPECT_TRUE(editor.edit.handle_key(chord("\xd1\x8f", 'z')));  // я
        EXPECT_EQ(editor.edit.text, "name");
        EXPECT_TRUE(editor.edit.handle_key(key("end")));
        QGuiApplication::clipboard()->setText("-pasted");
        EXPECT_TRUE(editor.edit.handle_key(chord("\xd0\xbc", 'v')));  // м
        EXPECT_EQ(editor.edit.text, "name-pasted");
        EXPECT_TRUE(editor.edit.handle_key(chord("\xd1\x84", 'a')));  // ф
        EXPECT_TRUE(editor.edit.all_selected);
        EXPECT_EQ(editor.events,
                  (std::vector<EditEvent>{
                      {Kind::Changed, ""}, {Kind::Changed, "name"}, {Kind::Changed, "name-pasted"}}));
    }
    // Without a chord the letter is typed, not a key of the table.
    Editor editor("name");
    ui::Keystroke typed = key("\xd1\x81");
    typed.us_letter = 'c';
    EXPECT_FALSE(editor.edit.handle_key(typed));
    // A letter that stands for no US letter (ü) is no chord of the table.
    EXPECT_FALSE(editor.edit.handle_key(ctrl("\xc3\xbc")));
    EXPECT_TRUE(editor.edit.all_selected);
}

// Qt's own events: typed text, a key with ctrl is left to others, and an input method's caret-relative
// replacement that reaches before the text.
TEST(LineEdit, QtKeyAndInputMethodEvents) {
    // A plain key with text is typed and accepted, while a Ctrl key is left unaccepted for others
    // to see. The preedit marks the kana after a, units 1..2. The commit's start -5 and length 7
    // are counted from the caret, as Qt defines them, and reach past both ends, so the clamped
    // replacement turns the whole text, marked part included, into Z with the caret at unit 1.
    Editor editor;
    QKeyEvent typed(QEvent::KeyPress, Qt::Key_A, Qt::NoModifier, "a");
    QCoreApplication::sendEvent(&editor.edit, &typed);
    EXPECT_TRUE(typed.isAccepted());
    QKeyEvent control(QEvent::KeyPress, Qt::Key_B, Qt::ControlModifier, "\x02");
    QCoreApplication::sendEvent(&editor.edit, &control);
    EXPECT_FALSE(control.isAccepted());
    EXPECT_EQ(editor.edit.text, "a");

    QInputMethodEvent preedit("\xe3\x81\x8b", {});
    QCoreApplication::sendEvent(&editor.edit, &preedit);
    EXPECT_EQ(editor.edit.marked_utf16_range(), (Utf16Range{1, 2}));
    QInputMethodEvent commit;
    commit.setCommitString("Z", -5, 7);  // from before the text to past the caret
    QCoreApplication::sendEvent(&editor.edit, &commit);
    EXPECT_EQ(editor.edit.text, "Z");
    EXPECT_FALSE(editor.edit.marked_range.has_value());
    EXPECT_EQ(editor.edit.inputMethodQuery(Qt::ImSurroundingText).toString(), "Z");
    EXPECT_EQ(editor.edit.inputMethodQuery(Qt::ImCursorPosition).toInt(), 1);
}

TEST(LineEdit, ARandomRunKeepsTheCaretOnABoundaryAndTheTextValid) {
    // A fixed seed makes the 2000 steps repeat exactly from run to run.
    std::mt19937 random(51);
    // The pieces include a line feed, which filtering removes, and an empty string, which only
    // deletes.
    const std::string pieces[] = {"a", kE, kFace, "\n", "\xe3\x81\x8b", ""};
    const char* keys[] = {"backspace", "delete", "left", "right", "home", "end"};
    Editor editor("start");
    for (int step = 0; step < 2000; ++step) {
        const std::string& piece = pieces[random() % std::size(pieces)];
        switch (random() % 4) {
            // Range bounds up to 11 units often pass the end or come reversed, which tests the
            // clamping.
            case 0: editor.edit.insert(piece, Utf16Range{random() % 12, random() % 12}); break;
            case 1: editor.edit.replace_and_mark(piece, std::nullopt); break;
            case 2: editor.edit.replace_text(piece, std::nullopt); break;
            default: editor.edit.handle_key(key(keys[random() % std::size(keys)])); break;
        }
        const std::string& text = editor.edit.text;
        ASSERT_TRUE(text::is_valid_utf8(text)) << step;
        ASSERT_LE(editor.edit.cursor, text.size()) << step;
        // A UTF-8 continuation byte has its top two bits set to 10, so masking with 0xc0 and
        // finding 0x80 means the caret sits inside a code point.
        ASSERT_TRUE(editor.edit.cursor == text.size() || (static_cast<unsigned char>(text[editor.edit.cursor]) & 0xc0) != 0x80)
            << step;
        if (editor.edit.marked_range) ASSERT_LE(editor.edit.marked_range->second, text.size()) << step;
    }
}

}  // namespace
}  // namespace wendlow::editor
