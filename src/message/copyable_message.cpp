/*
 * Builds a message row with a copy button. `MessageText` draws each line cut to its width with "…"
 * when it does not wrap, and shows the whole text as a tooltip only when something was cut.
 * `CopyMessageButton` copies its message after a left press and release inside it, and records the
 * copy in a shared `CopiedMessages` keyed by `ElementId`. Its check mark and tooltip come from
 * comparing that record with the current message. `CopyableMessage` lays the text and button side
 * by side. `show_optional_message` creates, updates or deletes one such row through a `QPointer`.
 */
#include "message/copyable_message.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QHelpEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QToolTip>

#include <fmt/format.h>

#include "ui/paint.h"

namespace wendlow::message {
namespace {

// The copy glyph sits in a 14-pixel box inset (22 − 14) / 2 = 4 pixels on each side of the
// 22-pixel button.
constexpr int kButtonSize = 22;
constexpr int kButtonRadius = 3;
constexpr int kGlyphPixels = 14;
constexpr int kTooltipPixels = 12;

using Style = windows::WorkspaceGroupWindowStyle;

// Passes the byte count, so every byte of the string is converted, not just those up to a NUL.
QString text_of(const std::string& bytes) { return QString::fromUtf8(bytes.data(), static_cast<qsizetype>(bytes.size())); }

// The tooltip takes the window's colours: Qt styles a widget's tooltip from that widget's style sheet.
QString tooltip_style(const Style& style) {
    // Doubled braces are literal braces for fmt. The rem fractions are truncated to whole pixels.
    return QString::fromStdString(fmt::format(
        "QToolTip {{ background-color: #{:06x}; color: #{:06x}; border: none; padding: {}px {}px; "
        "border-radius: {}px; font-size: {}px; }}",
        style[Style::kButtonBackground], style[Style::kText], static_cast<int>(0.5 * ui::kRem),
        static_cast<int>(0.75 * ui::kRem), static_cast<int>(0.375 * ui::kRem), kTooltipPixels));
}

// Two overlapping sheets in a 14-pixel box: the back one shows only its top and left edges.
void paint_copy_icon(QPainter& painter, QPointF origin, const QColor& colour) {
    painter.setPen(QPen(colour, 1));
    painter.setBrush(Qt::NoBrush);
    const QPointF o = origin + QPointF(0.5, 0.5);  // centre 1-pixel lines on pixels
    QPainterPath back;
    // The back sheet is one open path: from (1,9) up to (1,2), a quarter curve to (2,1), then
    // across to (8,1). This leaves its right and bottom edges undrawn.
    back.moveTo(o + QPointF(1, 1 + 9 - 1));
    back.lineTo(o + QPointF(1, 2));
    back.quadTo(o + QPointF(1, 1), o + QPointF(2, 1));
    back.lineTo(o + QPointF(1 + 8 - 1, 1));
    painter.drawPath(back);
    // The front sheet spans 4 to 12 in the box and overlaps the back sheet's missing corner.
    painter.drawRoundedRect(QRectF(o + QPointF(4, 4), QSizeF(9 - 1, 9 - 1)), 1, 1);
}

// The message's text box. One that does not wrap cuts each line to its width with "…", so a clipped row
// shows that text is missing; its tooltip then holds the whole text.
class MessageText final : public QLabel {
public:
    MessageText(const Style& style, QWidget* parent) : QLabel(parent) { setStyleSheet(tooltip_style(style)); }

    // Each line is elided on its own to the contents width. A line that fits comes back unchanged,
    // so the result equals `text()` exactly when nothing was cut.
    QString shown() const {
        if (wordWrap()) return text();
        const QFontMetrics metrics(font());
        QStringList lines = text().split(QLatin1Char('\n'));
        for (QString& line : lines) line = metrics.elidedText(line, Qt::ElideRight, contentsRect().width());
        return lines.join(QLatin1Char('\n'));
    }

protected:
    // The non-wrapping path draws `shown()` itself so that a cut line ends in "…" instead of being
    // clipped mid-glyph.
    void paintEvent(QPaintEvent* event) override {
        if (wordWrap()) {
            QLabel::paintEvent(event);
            return;
        }
        QPainter painter(this);
        painter.setPen(palette().color(foregroundRole()));
        painter.setFont(font());
        painter.drawText(contentsRect(), static_cast<int>(alignment()), shown());
    }

    bool event(QEvent* event) override {
        if (event->type() != QEvent::ToolTip) return QLabel::event(event);
        // A tooltip appears only when at least one line was cut.
        if (shown() != text()) {
            QToolTip::showText(static_cast<QHelpEvent*>(event)->globalPos(), text(), this);
        } else {
            // Hides any tooltip left from an earlier, longer text. Returning true still consumes
            // the event, so `QLabel` shows no tooltip of its own.
            QToolTip::hideText();
            event->ignore();
        }
        return true;
    }
};

}  // namespace

// Returns nullptr for an id that has never been copied.
const std::string* CopiedMessages::copied(const ElementId& id) const {
    const auto found = texts_.find(id);
    return found == texts_.end() ? nullptr : &found->second;
}

// A later copy under the same id replaces the earlier one.
void CopiedMessages::set(const ElementId& id, std::string text) { texts_[id] = std::move(text); }

CopyMessageButton::CopyMessageButton(ElementId id, CopiedMessages& copied, const Style& style, QWidget* parent)
    : QWidget(parent), id_(std::move(id)), copied_(copied), style_(style) {
    setFixedSize(kButtonSize, kButtonSize);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    setCursor(Qt::PointingHandCursor);
    // A press on the button must not take the keyboard focus from the terminal or editor.
    setFocusPolicy(Qt::NoFocus);
    setAttribute(Qt::WA_Hover);
    setStyleSheet(tooltip_style(style_));
    refresh();
}

void CopyMessageButton::set_message(std::string message) {
    message_ = std::move(message);
    refresh();
}

// Because this compares the stored text with the current message, `set_message` alone switches the
// look between icon and check.
bool CopyMessageButton::is_copied() const {
    const std::string* stored = copied_.copied(id_);
    return stored != nullptr && *stored == message_;
}

void CopyMessageButton::refresh() {
    setToolTip(is_copied() ? QStringLiteral("Copied") : QStringLiteral("Copy message to clipboard"));
    update();
}

void CopyMessageButton::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    // `WA_Hover` plus the enter and leave repaints keep this background in step with
    // `underMouse()`.
    painter.setBrush(ui::rgb_colour(style_[underMouse() ? Style::kButtonHovered : Style::kButtonBackground]));
    painter.drawRoundedRect(rect(), kButtonRadius, kButtonRadius);
    const QColor text = ui::rgb_colour(style_[Style::kText]);
    if (is_copied()) {
        painter.setPen(text);
        painter.setFont(ui::pixel_font(kGlyphPixels));
        painter.drawText(rect(), Qt::AlignCenter, QStringLiteral("\u2713"));
    } else {
        const double inset = (kButtonSize - kGlyphPixels) / 2.0;
        paint_copy_icon(painter, QPointF(inset, inset), text);
    }
}

void CopyMessageButton::mousePressEvent(QMouseEvent* event) {
    // The press stops here: the pane or row beneath never sees it.
    event->accept();
    // Only a left press arms the click. A press with any other button disarms it.
    pressed_ = event->button() == Qt::LeftButton;
}

void CopyMessageButton::mouseReleaseEvent(QMouseEvent* event) {
    event->accept();
    // A click needs an armed press and a left release inside the button. Releasing after dragging
    // off copies nothing.
    const bool click = pressed_ && event->button() == Qt::LeftButton && rect().contains(event->position().toPoint());
    pressed_ = false;
    if (!click) return;
    // One plain-text entry, exactly the message.
    QGuiApplication::clipboard()->setText(text_of(message_));
    // Stored under the id after the clipboard is set, so `refresh` below already sees
    // `is_copied()` as true.
    copied_.set(id_, message_);
    refresh();
    // Called last, after the tooltip and repaint reflect the new state.
    if (on_copied) on_copied();
}

void CopyMessageButton::enterEvent(QEnterEvent*) { update(); }
void CopyMessageButton::leaveEvent(QEvent*) { update(); }

CopyableMessage::CopyableMessage(ElementId id, CopiedMessages& copied, const Style& style, QWidget* parent)
    : QWidget(parent), text_(new MessageText(style, this)), button_(new CopyMessageButton(std::move(id), copied, style, this)) {
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(static_cast<int>(0.5 * ui::kRem));
    row->setAlignment(Qt::AlignTop);
    // The text takes the room that is left and is clipped to it; it never pushes the button out.
    text_->setTextFormat(Qt::PlainText);
    // The Ignored horizontal policy lets the layout give the text whatever width remains. Stretch
    // 1 against the button's 0 keeps the button at its fixed 22 pixels.
    text_->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    text_->setMinimumWidth(0);
    text_->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    row->addWidget(text_, 1, Qt::AlignTop);
    row->addWidget(button_, 0, Qt::AlignTop);
    setMinimumWidth(0);
}

void CopyableMessage::set_message(std::string message) {
    text_->setText(text_of(message));
    button_->set_message(std::move(message));
}

// `text_` is always the `MessageText` made in the constructor, so the cast reaches its `shown()`.
QString CopyableMessage::shown_text() const { return static_cast<const MessageText*>(text_)->shown(); }

CopyableMessage* copyable_message(ElementId id, std::string message, const Style& style, CopiedMessages& copied,
                                  QWidget* parent) {
    auto* row = new CopyableMessage(std::move(id), copied, style, parent);
    row->set_message(std::move(message));
    return row;
}

void show_optional_message(QPointer<CopyableMessage>& shown, const std::optional<std::string>& text, const ElementId& id,
                           const Style& style, CopiedMessages& copied, QWidget& parent, int pixels, std::uint32_t colour) {
    if (!text) {
        // Deleting the widget sets the `QPointer` to null, so a later call with a text builds a
        // new row.
        if (shown) delete shown.data();
        return;
    }
    if (shown) {
        // An unchanged text is left alone, which avoids a needless refresh and repaint.
        if (shown->button()->message() != *text) shown->set_message(*text);
        return;
    }
    shown = copyable_message(id, *text, style, copied, &parent);
    // The font and colour are applied only when the row is created. Later texts keep them.
    shown->text_box()->setFont(ui::pixel_font(pixels));
    QPalette palette = shown->text_box()->palette();
    palette.setColor(QPalette::WindowText, ui::rgb_colour(colour));
    shown->text_box()->setPalette(palette);
    shown->show();
}

}  // namespace wendlow::message
