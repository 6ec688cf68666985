#include "tavo/terminal.h"

#include <gtest/gtest.h>

#include <QInputMethodEvent>
#include <QTest>
#include <QVBoxLayout>
#include <QWheelEvent>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "support/fake_vessa_shim.h"

namespace tavo {
namespace {

using wendlow::test_support::FakeVessaShim;
using Calls = std::vector<std::string>;

// A window with a 20-point margin around one terminal on the fake shim, shown and active.
struct TerminalWindow {
    FakeVessaShim shim;
    QWidget window;
    Terminal* terminal = nullptr;

    TerminalWindow() {
        auto native = NativeSurface::create(FakeVessaShim::functions(), &window, "/", "", false, nullptr, true);
        auto* layout = new QVBoxLayout(&window);
        layout->setContentsMargins(20, 20, 20, 20);
        terminal = new Terminal(std::move(*native), TerminalThemeState(), &window);
        layout->addWidget(terminal);
        window.resize(400, 300);
        window.show();
        window.activateWindow();
        EXPECT_TRUE(QTest::qWaitForWindowActive(&window));
        terminal->setFocus();
        QCoreApplication::processEvents();
    }

    // A key pressed and released as the platform delivers it, with the text it gives.
    void press_and_release(int key, Qt::KeyboardModifiers modifiers, const QString& text) {
        QKeyEvent press(QEvent::KeyPress, key, modifiers, text);
        QKeyEvent release(QEvent::KeyRelease, key, modifiers, text);
        QCoreApplication::sendEvent(terminal, &press);
        QCoreApplication::sendEvent(terminal, &release);
    }

    // The calls of one kind ("key", "pos", ...) since the last take.
    Calls take(std::string_view kind) {
        Calls picked;
        for (std::string& call : shim.take()) {
            if (call.starts_with(kind)) picked.push_back(std::move(call));
        }
        return picked;
    }
};

TEST(Terminal, FirstShowTicksPlacesAndShows) {
    FakeVessaShim shim;
    QWidget window;
    auto native = NativeSurface::create(FakeVessaShim::functions(), &window, "/", "", false, nullptr, true);
    auto* terminal = new Terminal(std::move(*native), TerminalThemeState(), &window);
    terminal->setGeometry(15, 25, 200, 100);
    EXPECT_EQ(shim.take(), (Calls{"new", "focus false"}));
    window.show();
    const Calls calls = shim.take();
    EXPECT_EQ(std::count(calls.begin(), calls.end(), "tick"), 1);
    EXPECT_NE(std::find(calls.begin(), calls.end(), "frame 15 25 200 100"), calls.end());
    EXPECT_EQ(calls.back(), "visible true");
    // A resize moves the view once; the same geometry again pushes nothing.
    terminal->setGeometry(15, 25, 220, 100);
    EXPECT_EQ(shim.take(), Calls{"frame 15 25 220 100"});
    terminal->layout_surface();
    EXPECT_EQ(shim.take(), Calls{});
}

TEST(Terminal, WakeUpsBecomeOneQueuedTick) {
    TerminalWindow w;
    w.shim.take();
    for (int i = 0; i < 1000; ++i) w.shim.wakeup(w.shim.userdata);
    EXPECT_EQ(w.shim.take(), Calls{});
    QCoreApplication::processEvents();
    EXPECT_EQ(w.take("tick"), Calls{"tick"});
    QCoreApplication::processEvents();
    EXPECT_EQ(w.take("tick"), Calls{});
    w.shim.wakeup(w.shim.userdata);
    QCoreApplication::processEvents();
    EXPECT_EQ(w.take("tick"), Calls{"tick"});
}

TEST(Terminal, Keys) {
    const struct {
        const char* name;
        Qt::Key key;
        Qt::KeyboardModifiers modifiers;
        Calls calls;
    } cases[] = {
        // A printable key is one key event with its text, not a key and a text.
        {"a", Qt::Key_A, Qt::NoModifier,
         {"key 1 mods=0 consumed=0 code=0 text=a cp=97", "key 0 mods=0 consumed=0 code=0 text=a cp=97"}},
        {"ctrl+c", Qt::Key_C, Qt::ControlModifier,
         {"key 1 mods=2 consumed=0 code=8 text=c cp=99", "key 0 mods=2 consumed=0 code=8 text=c cp=99"}},
        {"shift+1", Qt::Key_Exclam, Qt::ShiftModifier,
         {"key 1 mods=1 consumed=1 code=18 text=! cp=49", "key 0 mods=1 consumed=1 code=18 text=! cp=49"}},
        {"super+n", Qt::Key_N, Qt::MetaModifier,
         {"key 1 mods=8 consumed=0 code=45 text=n cp=110", "key 0 mods=8 consumed=0 code=45 text=n cp=110"}},
        {"tab", Qt::Key_Tab, Qt::NoModifier,
         {"key 1 mods=0 consumed=0 code=48 text=(null) cp=0", "key 0 mods=0 consumed=0 code=48 text=(null) cp=0"}},
        {"page down", Qt::Key_PageDown, Qt::NoModifier,
         {"key 1 mods=0 consumed=0 code=121 text=(null) cp=0", "key 0 mods=0 consumed=0 code=121 text=(null) cp=0"}},
        // The window-cycling chord is left to the desktop.
        {"super+`", Qt::Key_QuoteLeft, Qt::MetaModifier, {"key 0 mods=8 consumed=0 code=50 text=` cp=96"}},
        {"super+~", Qt::Key_AsciiTilde, Qt::MetaModifier | Qt::ShiftModifier,
         {"key 0 mods=9 consumed=1 code=50 text=~ cp=96"}},
        {"ctrl+super+`", Qt::Key_QuoteLeft, Qt::MetaModifier | Qt::ControlModifier,
         {"key 1 mods=10 consumed=0 code=50 text=` cp=96", "key 0 mods=10 consumed=0 code=50 text=` cp=96"}},
        // A lone modifier is no key.
        {"shift", Qt::Key_Shift, Qt::NoModifier, {}},
    };
    TerminalWindow w;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        w.shim.take();
        QTest::keyClick(w.terminal, c.key, c.modifiers);
        EXPECT_EQ(w.take("key"), c.calls);
        EXPECT_EQ(w.take("text"), Calls{});
    }
}

TEST(Terminal, ControlCharactersAreNoKeyText) {
    // X11 gives a chord the control character it would type as its text; QTest gives the letter. Only a
    // printable text is the key's: the library makes every other key's bytes from the key and modifiers.
    const struct {
        const char* name;
        Qt::Key key;
        Qt::KeyboardModifiers modifiers;
        QString text;
        std::string press;
    } cases[] = {
        {"ctrl+c", Qt::Key_C, Qt::ControlModifier, "\x03", "key 1 mods=2 consumed=0 code=8 text=(null) cp=99"},
        {"ctrl+[", Qt::Key_BracketLeft, Qt::ControlModifier, "\x1b", "key 1 mods=2 consumed=0 code=33 text=(null) cp=91"},
        {"ctrl+/", Qt::Key_Slash, Qt::ControlModifier, "\x1f", "key 1 mods=2 consumed=0 code=44 text=(null) cp=47"},
        {"ctrl+space", Qt::Key_Space, Qt::ControlModifier, QString(QChar(0)),
         "key 1 mods=2 consumed=0 code=49 text=(null) cp=32"},
        {"escape", Qt::Key_Escape, Qt::NoModifier, "\x1b", "key 1 mods=0 consumed=0 code=53 text=(null) cp=0"},
        {"return", Qt::Key_Return, Qt::NoModifier, "\r", "key 1 mods=0 consumed=0 code=36 text=(null) cp=0"},
        // Shift produced no text here, so it is not consumed: the extended protocol reports Shift+Return.
        {"shift+return", Qt::Key_Return, Qt::ShiftModifier, "\r", "key 1 mods=1 consumed=0 code=36 text=(null) cp=0"},
        {"backspace", Qt::Key_Backspace, Qt::NoModifier, "\x7f", "key 1 mods=0 consumed=0 code=51 text=(null) cp=0"},
        {"a C1 control", Qt::Key_A, Qt::NoModifier, QString(QChar(0x85)),
         "key 1 mods=0 consumed=0 code=0 text=(null) cp=97"},
        // Printable texts stay, with Alt as with nothing held.
        {"alt+b", Qt::Key_B, Qt::AltModifier, "b", "key 1 mods=4 consumed=0 code=11 text=b cp=98"},
        {"shift+a", Qt::Key_A, Qt::ShiftModifier, "A", "key 1 mods=1 consumed=1 code=0 text=A cp=97"},
        // Ctrl+Shift on a letter carries the shifted letter, so the chord is not taken for Ctrl alone.
        {"ctrl+shift+a", Qt::Key_A, Qt::ControlModifier | Qt::ShiftModifier, "\x01",
         "key 1 mods=3 consumed=1 code=0 text=A cp=97"},
        {"ctrl+shift+z", Qt::Key_Z, Qt::ControlModifier | Qt::ShiftModifier, "\x1a",
         "key 1 mods=3 consumed=1 code=6 text=Z cp=122"},
        {"ctrl+alt+shift+a", Qt::Key_A, Qt::ControlModifier | Qt::AltModifier | Qt::ShiftModifier, "\x01",
         "key 1 mods=7 consumed=1 code=0 text=A cp=97"},
        {"ctrl+super+shift+a", Qt::Key_A, Qt::ControlModifier | Qt::MetaModifier | Qt::ShiftModifier, "\x01",
         "key 1 mods=11 consumed=0 code=0 text=(null) cp=97"},
        // On a symbol key it carries the symbol Qt names the key by: the encoder makes Ctrl+@ its NUL, and
        // reports the symbol as the shifted key.
        {"ctrl+shift+2", Qt::Key_At, Qt::ControlModifier | Qt::ShiftModifier, QString(QChar(0)),
         "key 1 mods=3 consumed=1 code=19 text=@ cp=50"},
        {"ctrl+shift+[", Qt::Key_BraceLeft, Qt::ControlModifier | Qt::ShiftModifier, "\x1b",
         "key 1 mods=3 consumed=1 code=33 text={ cp=91"},
        {"ctrl+shift+-", Qt::Key_Underscore, Qt::ControlModifier | Qt::ShiftModifier, "\x1f",
         "key 1 mods=3 consumed=1 code=27 text=_ cp=45"},
        // A key Qt names by its unshifted symbol has no other character to give.
        {"ctrl+shift+[ unshifted", Qt::Key_BracketLeft, Qt::ControlModifier | Qt::ShiftModifier, "\x1b",
         "key 1 mods=3 consumed=0 code=33 text=(null) cp=91"},
    };
    TerminalWindow w;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        w.shim.take();
        w.press_and_release(c.key, c.modifiers, c.text);
        std::string released = c.press;
        released.replace(4, 1, "0");
        EXPECT_EQ(w.take("key"), (Calls{c.press, released}));
        EXPECT_EQ(w.take("text"), Calls{});
    }
}

TEST(Terminal, KeysWithoutANameTypeTheirText) {
    // A key code mapped for a moment (auto-type tools type characters missing from the layout that way) has
    // no name in the layout the window read: its printable text is typed all the same, once.
    const struct {
        const char* name;
        int key;
        Qt::KeyboardModifiers modifiers;
        QString text;
        Calls typed;
    } cases[] = {
        {"e acute", Qt::Key_Eacute, Qt::NoModifier, "é", {"text é"}},
        {"a CJK character", 0x65e5, Qt::NoModifier, "日", {"text 日"}},
        {"the euro sign", Qt::Key_unknown, Qt::NoModifier, "€", {"text €"}},
        {"a control character", Qt::Key_unknown, Qt::ControlModifier, "\x01", {}},
        {"nothing", Qt::Key_unknown, Qt::NoModifier, "", {}},
        // Shift on a dead key types a character of its own (° on the German ^ key): Alt on it prefixes ESC
        // through the encoder, where the key is known by that character; Ctrl or Super on it is no typing.
        {"alt on a dead key's shifted character", Qt::Key_degree, Qt::AltModifier | Qt::ShiftModifier, "°",
         {"key 1 mods=5 consumed=1 code=65535 text=° cp=176"}},
        {"ctrl on a dead key's shifted character", Qt::Key_degree, Qt::ControlModifier | Qt::ShiftModifier, "°", {}},
        {"super on a character without a name", Qt::Key_unknown, Qt::MetaModifier, "€", {}},
    };
    TerminalWindow w;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        w.shim.take();
        w.press_and_release(c.key, c.modifiers, c.text);
        EXPECT_EQ(w.shim.take(), c.typed);
    }
}

TEST(Terminal, AutoRepeatSendsRepeatsWithoutReleases) {
    TerminalWindow w;
    w.shim.take();
    QKeyEvent repeat_release(QEvent::KeyRelease, Qt::Key_B, Qt::NoModifier, "b", true);
    QKeyEvent repeat_press(QEvent::KeyPress, Qt::Key_B, Qt::NoModifier, "b", true);
    QCoreApplication::sendEvent(w.terminal, &repeat_release);
    QCoreApplication::sendEvent(w.terminal, &repeat_press);
    EXPECT_EQ(w.take("key"), Calls{"key 2 mods=0 consumed=0 code=11 text=b cp=98"});
}

TEST(Terminal, CompositionShowsAsPreeditAndCommitsAsText) {
    TerminalWindow w;
    w.shim.take();
    QInputMethodEvent compose("´", {});
    QCoreApplication::sendEvent(w.terminal, &compose);
    EXPECT_EQ(w.terminal->marked_text(), "´");
    QInputMethodEvent commit;
    commit.setCommitString("é");
    QCoreApplication::sendEvent(w.terminal, &commit);
    EXPECT_EQ(w.shim.take(), (Calls{"preedit ´", "preedit ", "text é"}));
    EXPECT_EQ(w.terminal->marked_text(), "");
    // A composition given up clears the preedit; a committed text with a NUL byte is dropped.
    QCoreApplication::sendEvent(w.terminal, &compose);
    QInputMethodEvent cancel;
    QCoreApplication::sendEvent(w.terminal, &cancel);
    QInputMethodEvent nul;
    nul.setCommitString(QString::fromUtf8("a\0b", 3));
    QCoreApplication::sendEvent(w.terminal, &nul);
    EXPECT_EQ(w.shim.take(), (Calls{"preedit ´", "preedit ", "preedit "}));
}

TEST(Terminal, CandidateWindowFollowsTheCursor) {
    TerminalWindow w;
    w.shim.ime[0] = 42;
    w.shim.ime[1] = 17;
    w.shim.ime[2] = 8;
    w.shim.ime[3] = 16;
    EXPECT_EQ(w.terminal->inputMethodQuery(Qt::ImCursorRectangle).toRectF(), QRectF(42, 17, 8, 16));
}

TEST(Terminal, FocusNeedsTheWindowsFocusAndTheWindowsWish) {
    TerminalWindow w;
    EXPECT_TRUE(w.terminal->focused());
    w.shim.take();
    w.terminal->hide_terminal();
    EXPECT_EQ(w.shim.take(), (Calls{"visible false", "focus false"}));
    // Its handle still holds the focus, yet the library hears of none.
    w.terminal->handle_focus_change();
    w.terminal->setFocus();
    QTest::mouseClick(w.terminal, Qt::LeftButton);
    for (const std::string& call : w.take("focus")) EXPECT_EQ(call, "focus false");
    w.terminal->show_terminal();
    EXPECT_EQ(w.shim.take(), (Calls{"visible true", "focus true"}));
    w.terminal->clearFocus();
    EXPECT_EQ(w.take("focus"), Calls{"focus false"});
}

TEST(Terminal, MouseButtonsAndDragsStayWithTheTerminalTheyStartedIn) {
    TerminalWindow w;
    w.shim.take();
    QTest::mousePress(w.terminal, Qt::LeftButton, Qt::ShiftModifier, QPoint(30, 40));
    QTest::mouseMove(w.terminal, QPoint(-10, 500));
    QTest::mouseRelease(w.terminal, Qt::LeftButton, Qt::NoModifier, QPoint(-10, 500));
    const Calls calls = w.shim.take();
    const Calls mouse(calls.begin() + static_cast<std::ptrdiff_t>(std::count_if(calls.begin(), calls.end(),
                                                                                [](const std::string& call) {
                                                                                    return call.starts_with("focus");
                                                                                })),
                      calls.end());
    EXPECT_EQ(mouse, (Calls{"pos 30 40 mods=1", "button 1 1 mods=1", "pos -10 500 mods=0", "pos -10 500 mods=0",
                            "button 0 1 mods=0"}));
    // A release of a button pressed elsewhere sends nothing.
    QMouseEvent release(QEvent::MouseButtonRelease, QPointF(5, 5), w.terminal->mapToGlobal(QPointF(5, 5)),
                        Qt::RightButton, Qt::NoButton, Qt::NoModifier);
    QCoreApplication::sendEvent(w.terminal, &release);
    EXPECT_EQ(w.shim.take(), Calls{});
    // Right and middle are buttons 2 and 3; back and forward are not listened to.
    QTest::mouseClick(w.terminal, Qt::RightButton, Qt::NoModifier, QPoint(1, 2));
    QTest::mouseClick(w.terminal, Qt::MiddleButton, Qt::NoModifier, QPoint(1, 2));
    QTest::mouseClick(w.terminal, Qt::BackButton, Qt::NoModifier, QPoint(1, 2));
    EXPECT_EQ(w.take("button"), (Calls{"button 1 2 mods=0", "button 0 2 mods=0", "button 1 3 mods=0",
                                       "button 0 3 mods=0"}));
}

TEST(Terminal, WheelSendsLinesOrPreciseDeltas) {
    TerminalWindow w;
    w.shim.take();
    const QPointF at(12, 34);
    const QPointF global = w.terminal->mapToGlobal(at);
    QWheelEvent notch(at, global, QPoint(), QPoint(0, 240), Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
    QCoreApplication::sendEvent(w.terminal, &notch);
    QWheelEvent precise(at, global, QPoint(3, -7), QPoint(0, -120), Qt::NoButton, Qt::ControlModifier,
                        Qt::ScrollUpdate, false);
    QCoreApplication::sendEvent(w.terminal, &precise);
    EXPECT_EQ(w.shim.take(), (Calls{"pos 12 34 mods=0", "scroll 0 2 mods=0", "pos 12 34 mods=2", "scroll 3 -7 mods=1"}));
}

}  // namespace
}  // namespace tavo
