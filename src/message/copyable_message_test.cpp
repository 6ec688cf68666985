/*
 * Tests `CopyableMessage` and its button inside a `QApplication`. They cover clipboard contents,
 * copied state keyed by element id, layout under a long text, keyboard focus, the two drawn looks,
 * and eliding with tooltips. Each test builds its own `CopiedMessages`, so no state passes between
 * tests. Clicks go through `QTest` mouse events on the button widget.
 */
#include "message/copyable_message.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QClipboard>
#include <QLabel>
#include <QLineEdit>
#include <QHelpEvent>
#include <QMimeData>
#include <QToolTip>
#include <QVBoxLayout>
#include <QtTest/QTest>

#include <memory>

namespace wendlow::message {
namespace {

// Every row in these tests uses this one style.
const auto kStyle = windows::WorkspaceGroupWindowStyle::for_kind(windows::BackendKind::Fennet);

// With no position given, `QTest` presses and releases at the widget's centre, inside the button's
// 22 pixels.
void click(CopyableMessage& row) { QTest::mouseClick(row.button(), Qt::LeftButton); }

TEST(CopyableMessage, ClickCopiesExactlyTheMessage) {
    CopiedMessages copied;
    // A multi-line text with trailing space and non-ASCII characters: nothing is added or trimmed.
    const std::string text = "ssh: connect to host h\u00e9 port 22: Connection refused\nnext line  ";
    // The row has no parent here; the `unique_ptr` deletes it.
    std::unique_ptr<CopyableMessage> row(copyable_message({"copy-status-message"}, text, kStyle, copied));
    QGuiApplication::clipboard()->setText("before");
    click(*row);
    const QMimeData* data = QGuiApplication::clipboard()->mimeData();
    ASSERT_NE(data, nullptr);
    // The text read back must match byte for byte, including the newline, the trailing spaces and
    // the accented character.
    EXPECT_EQ(data->text().toStdString(), text);
    // Exactly one clipboard format is offered: plain text.
    EXPECT_EQ(data->formats(), QStringList{"text/plain"});
}

TEST(CopyableMessage, CopiedLookFollowsTheTextShownUnderTheId) {
    CopiedMessages copied;
    int told = 0;
    std::unique_ptr<CopyableMessage> row(copyable_message({"copy-status-message"}, "first", kStyle, copied));
    row->button()->on_copied = [&] { ++told; };
    EXPECT_FALSE(row->button()->is_copied());
    EXPECT_EQ(row->button()->toolTip(), "Copy message to clipboard");

    click(*row);
    EXPECT_EQ(told, 1);
    EXPECT_TRUE(row->button()->is_copied());
    EXPECT_EQ(row->button()->toolTip(), "Copied");

    // A new text under the same id is not copied, without any event.
    row->set_message("second");
    // `set_message` alone changes the state; no click or event happens in between.
    EXPECT_FALSE(row->button()->is_copied());
    EXPECT_EQ(row->button()->toolTip(), "Copy message to clipboard");
    // Showing the copied text again brings the check back: nothing expires.
    row->set_message("first");
    EXPECT_TRUE(row->button()->is_copied());

    // A row rebuilt under the same id keeps the state; a press that leaves the button copies nothing.
    std::unique_ptr<CopyableMessage> rebuilt(copyable_message({"copy-status-message"}, "first", kStyle, copied));
    // The rebuilt row finds "first" under the same id in the shared `CopiedMessages`.
    EXPECT_TRUE(rebuilt->button()->is_copied());
    rebuilt->set_message("third");
    QTest::mousePress(rebuilt->button(), Qt::LeftButton);
    // A release at (40,40) lies outside the 22×22 button, so the armed press does not become a
    // click.
    QTest::mouseRelease(rebuilt->button(), Qt::LeftButton, {}, QPoint(40, 40));
    EXPECT_FALSE(rebuilt->button()->is_copied());
}

TEST(CopyableMessage, IdsKeepIndependentStates) {
    CopiedMessages copied;
    // Same name with numbers 3 and 4, plus the name with no number: the defaulted `<=>` keeps all
    // three as separate map keys.
    const ElementId pane_3{"pane-error", 3}, pane_4{"pane-error", 4}, named{"pane-error"};
    std::unique_ptr<CopyableMessage> a(copyable_message(pane_3, "Terminal connection ended.", kStyle, copied));
    std::unique_ptr<CopyableMessage> b(copyable_message(pane_4, "Terminal connection ended.", kStyle, copied));
    // All three rows show the same text, so only the id can tell their states apart.
    std::unique_ptr<CopyableMessage> c(copyable_message(named, "Terminal connection ended.", kStyle, copied));
    click(*a);
    EXPECT_TRUE(a->button()->is_copied());
    EXPECT_FALSE(b->button()->is_copied());
    EXPECT_FALSE(c->button()->is_copied());
}

TEST(CopyableMessage, ALongTextIsClippedAndTheButtonKeepsItsPlace) {
    CopiedMessages copied;
    QWidget window;
    auto* layout = new QVBoxLayout(&window);
    layout->setContentsMargins(0, 0, 0, 0);
    // 2000 characters are far wider than the 300-pixel window.
    auto* row = copyable_message({"copy-status-message"}, std::string(2000, 'x'), kStyle, copied);
    layout->addWidget(row);
    window.resize(300, 80);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    EXPECT_EQ(row->button()->size(), QSize(22, 22));
    // The button's right edge stays inside the row instead of being pushed off it.
    EXPECT_LE(row->button()->geometry().right(), row->width() - 1);
    // Checks a gap of at least 8 pixels between the text box and the button.
    EXPECT_GE(row->button()->x(), row->text_box()->geometry().right() + 8);
    // The box is narrower than the full text's advance, which proves the text was clipped rather
    // than widening the row.
    EXPECT_LT(row->text_box()->width(), row->text_box()->fontMetrics().horizontalAdvance(row->text_box()->text()));
}

TEST(CopyableMessage, PressingTheButtonLeavesTheFocusWhereItWas) {
    CopiedMessages copied;
    QWidget window;
    auto* layout = new QVBoxLayout(&window);
    auto* editor = new QLineEdit(&window);
    auto* row = copyable_message({"copy-status-message"}, "status", kStyle, copied);
    layout->addWidget(editor);
    layout->addWidget(row);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    // The window must be active for `setFocus` to give the editor real focus.
    QApplication::setActiveWindow(&window);
    editor->setFocus();
    ASSERT_TRUE(editor->hasFocus());
    QTest::mouseClick(row->button(), Qt::LeftButton);
    // The button's `NoFocus` policy leaves focus with the editor after the click.
    EXPECT_TRUE(editor->hasFocus());
    EXPECT_TRUE(row->button()->is_copied());
}

TEST(CopyableMessage, DrawsTheCheckOnlyWhenCopied) {
    CopiedMessages copied;
    std::unique_ptr<CopyableMessage> row(copyable_message({"id"}, "text", kStyle, copied));
    const QImage icon = row->button()->grab().toImage();
    click(*row);
    const QImage check = row->button()->grab().toImage();
    EXPECT_NE(icon, check);
    // The corners stay the button's background in both looks.
    const QColor background(0x30, 0x37, 0x43);
    // Pixel (11,2) is mid-width and above the glyph box, which starts 4 pixels down, so it shows
    // background in both looks.
    EXPECT_EQ(icon.pixelColor(11, 2), background);
    EXPECT_EQ(check.pixelColor(11, 2), background);
}

// A row that does not wrap ends a line it cuts with "…" and offers the whole text as its tooltip; a text
// that fits, or one that wraps, is drawn as it is and has no tooltip of its own.
TEST(CopyableMessage, ACutLineEndsInAnEllipsisAndItsTooltipIsTheWholeText) {
    const std::string socket = "Cannot connect to local Fennet (/run/user/1000/fennet/fennet.sock): No such file or "
                               "directory. Retrying\u2026";
    // Each case gives the text, whether the box wraps, and whether any line is expected to be cut
    // in a 360-pixel window.
    const struct {
        const char* name;
        std::string text;
        bool wraps;
        bool cut;
    } cases[] = {
        {"fits", "Fennet is disconnected; command was not sent", false, false},
        {"cut", socket, false, true},
        {"cut, a line of several", "ssh: connect to host devbox.example.org port 22: Connection refused\nretry", false,
         true},
        {"wraps", socket, true, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        CopiedMessages copied;
        QWidget window;
        auto* layout = new QVBoxLayout(&window);
        layout->setContentsMargins(0, 0, 0, 0);
        auto* row = copyable_message({"copy-status-message"}, c.text, kStyle, copied);
        // Wrapping is switched per case after the row is built. `MessageText` checks `wordWrap()`
        // each time it paints or answers a tooltip.
        row->text_box()->setWordWrap(c.wraps);
        layout->addWidget(row);
        window.resize(360, 120);
        window.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
        // Clears a tooltip left over from the previous case before this case checks visibility.
        QToolTip::hideText();

        const QString whole = QString::fromStdString(c.text);
        const QString shown = row->shown_text();
        EXPECT_EQ(row->text_box()->text(), whole) << "the box keeps the whole message";
        // The help event is sent at (4,4), inside the text box, as a hover tooltip request would
        // be.
        QHelpEvent help(QEvent::ToolTip, QPoint(4, 4), row->text_box()->mapToGlobal(QPoint(4, 4)));
        QApplication::sendEvent(row->text_box(), &help);
        if (!c.cut) {
            EXPECT_EQ(shown, whole);
            EXPECT_FALSE(QToolTip::isVisible());
            continue;
        }
        const QStringList lines = shown.split('\n'), whole_lines = whole.split('\n');
        // Eliding works line by line, so the shown text keeps the original's line count.
        ASSERT_EQ(lines.size(), whole_lines.size());
        EXPECT_TRUE(lines[0].endsWith(QChar(0x2026))) << lines[0].toStdString();
        // `chopped(1)` drops the "…", and what remains must be a prefix of the original first
        // line.
        EXPECT_TRUE(whole_lines[0].startsWith(lines[0].chopped(1))) << lines[0].toStdString();
        for (const QString& line : lines) {
            // Every shown line, elided or not, fits the box's width.
            EXPECT_LE(row->text_box()->fontMetrics().horizontalAdvance(line), row->text_box()->width());
        }
        EXPECT_TRUE(QToolTip::isVisible());
        EXPECT_EQ(QToolTip::text(), whole);
        QToolTip::hideText();
    }
}

}  // namespace
}  // namespace wendlow::message
