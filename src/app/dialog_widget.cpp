/*
 * Paints the open dialog and turns clicks on it into the view's actions. Every paint, press,
 * release and move lays the dialog out afresh through elements(), which reads the view's overlay,
 * size and editor and measures text with widget_text_measure, so painting and hit tests share one
 * layout. Painting walks the elements in order, drawing the card and menu as shadowed boxes and
 * text in colours from the view's style. A click acts only when press and release land on the same
 * enabled button or menu entry; pressed_ keeps the press's target and hovered_ the target under
 * the pointer, for the highlight and cursor.
 */
#include "app/dialog_widget.h"

#include <QFontMetricsF>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>

#include <map>
#include <memory>

#include "app/workspace_group_view.h"
#include "editor/line_edit.h"
#include "ui/paint.h"

namespace wendlow::app {
namespace {

using Style = windows::WorkspaceGroupWindowStyle;

// Indices into the view's style, read for the hint and help-key text, the confirm button's fill
// and the fill and border of the card and menu.
constexpr std::size_t kHintText = 18;
constexpr std::size_t kHelpKeyText = 19;
constexpr std::size_t kConfirmBackground = 54;
constexpr std::size_t kCardBackground = 55;
constexpr std::size_t kCardBorder = 56;
constexpr qreal kCardRadius = 9;
constexpr qreal kMenuRadius = 6;
constexpr qreal kButtonRadius = 6;
constexpr qreal kEntryRadius = 4;
constexpr qreal kEntryPaddingX = 12;

// Two soft layers under the card or menu (offset 10, blur 15, spread −3; offset 4, blur 6, spread −4), each
// drawn as a few rounded rectangles of growing size and fading black.
void paint_shadow(QPainter& painter, const QRectF& box, qreal radius) {
    struct Layer {
        qreal offset, blur, spread;
    };
    // Each layer draws four rectangles from largest to smallest, each at alpha 255 × 0.1 / 4 = 6,
    // so the overlaps darken toward the box.
    for (const Layer layer : {Layer{10, 15, -3}, Layer{4, 6, -4}}) {
        constexpr int kSteps = 4;
        for (int step = kSteps; step >= 1; --step) {
            // In the first layer, step 4 grows the box by −3 + 15 × 4 / 8 = 4.5 and step 1 by
            // −1.125, so the smallest rectangle sits inside the box.
            const qreal grow = layer.spread + layer.blur * step / (2.0 * kSteps);
            QColor black(0, 0, 0, static_cast<int>(255 * 0.1 / kSteps));
            painter.setPen(Qt::NoPen);
            painter.setBrush(black);
            // The corner radius grows with the rectangle, so each outline stays parallel to the
            // box's own.
            painter.drawRoundedRect(box.adjusted(-grow, -grow, grow, grow).translated(0, layer.offset), radius + grow,
                                    radius + grow);
        }
    }
}

void paint_box(QPainter& painter, const Style& style, const QRectF& box, qreal radius) {
    // The shadow goes first, so the box's fill covers its inner part.
    paint_shadow(painter, box, radius);
    painter.setPen(QPen(ui::rgb_colour(style[kCardBorder]), 1));
    painter.setBrush(ui::rgb_colour(style[kCardBackground]));
    // Inset by half a pixel so the 1-pixel border falls on whole pixels inside the box rather than
    // across its edge.
    painter.drawRoundedRect(box.adjusted(0.5, 0.5, -0.5, -0.5), radius, radius);
}

QFont font_of(const QWidget& widget, float size) {
    // A size of 0 keeps the widget's own font, matching the layout's meaning of 0; other sizes are
    // passed on as whole numbers.
    return size > 0 ? ui::pixel_font(static_cast<int>(size)) : widget.font();
}

}  // namespace

MeasureText widget_text_measure(const QWidget& widget) {
    // A layout measures many texts at a few sizes: the metrics are made once per size.
    auto metrics_by_size = std::make_shared<std::map<float, QFontMetricsF>>();
    // The map is shared by every copy of the returned function, so all measures of one layout
    // reuse it; the widget is held by reference and has to outlive the function.
    return [&widget, metrics_by_size](std::string_view text, float size, float wrap_width) {
        auto found = metrics_by_size->find(size);
        if (found == metrics_by_size->end()) found = metrics_by_size->emplace(size, QFontMetricsF(font_of(widget, size))).first;
        const QFontMetricsF& metrics = found->second;
        const QString string = QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
        if (wrap_width <= 0) {
            // One line needs no text layout: its advance and the font's height.
            return TextSize{static_cast<float>(std::ceil(metrics.horizontalAdvance(string))),
                            static_cast<float>(std::ceil(metrics.height()))};
        }
        // The box is 1e6 high so height never limits the wrapped text; both sizes round up to
        // whole pixels, as for one line.
        const QRectF bounds = metrics.boundingRect(QRectF(0, 0, wrap_width, 1e6), Qt::TextWordWrap, string);
        return TextSize{static_cast<float>(std::ceil(bounds.width())), static_cast<float>(std::ceil(bounds.height()))};
    };
}

DialogWidget::DialogWidget(WorkspaceGroupView& view) : QWidget(&view), view_(view) {
    // Moves arrive without a held button, which the hover highlight and cursor need.
    setMouseTracking(true);
    // Covering the view's whole rectangle lets the backdrop paint everywhere and every press reach
    // this widget.
    setGeometry(view.rect());
}

std::vector<DialogElement> DialogWidget::elements() const {
    if (!view_.overlay) return {};
    // Starts without an editor; when the view has one, its height is passed so the layout keeps a
    // place for it.
    DialogLayoutInput input{static_cast<float>(width()), static_cast<float>(height()), false, 0};
    if (view_.editor) {
        input.editor = true;
        input.editor_height = static_cast<float>(view_.editor->height());
    }
    return dialog_layout(*view_.overlay, view_.model, input, widget_text_measure(*this));
}

void DialogWidget::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const Style& style = view_.style;
    for (const DialogElement& element : elements()) {
        const QRectF box = ui::qt_rect(element.rect);
        // Matches on id and position together, since the menu's entries share one id.
        const bool hovered = hovered_ && hovered_->id == element.id && hovered_->position == element.position;
        QColor text_colour = ui::rgb_colour(style[Style::kText]);
        switch (element.part) {
            case DialogPart::Backdrop:
                painter.fillRect(box, ui::rgba_colour(style[Style::kDialogBackdrop]));
                continue;
            case DialogPart::Card:
                paint_box(painter, style, box, kCardRadius);
                continue;
            case DialogPart::Menu:
                paint_box(painter, style, box, kMenuRadius);
                continue;
            case DialogPart::Editor:
                continue;  // the editor is a widget of its own, placed over this rectangle
            case DialogPart::Button: {
                // Only confirm-close has its own fill, and only confirm-take-control changes fill
                // when hovered; every other button takes the common button background.
                std::size_t slot = element.id == "confirm-close" ? kConfirmBackground : Style::kButtonBackground;
                if (element.id == "confirm-take-control" && hovered) slot = Style::kButtonHovered;
                painter.setPen(Qt::NoPen);
                painter.setBrush(ui::rgb_colour(style[slot]));
                painter.drawRoundedRect(box, kButtonRadius, kButtonRadius);
                painter.setFont(font_of(*this, element.text_size));
                painter.setPen(text_colour);
                painter.drawText(box, Qt::AlignCenter, QString::fromUtf8(element.text.data(), element.text.size()));
                continue;
            }
            case DialogPart::MenuEntry:
                if (element.enabled && hovered) {
                    painter.setPen(Qt::NoPen);
                    painter.setBrush(ui::rgb_colour(style[Style::kButtonHovered]));
                    painter.drawRoundedRect(box, kEntryRadius, kEntryRadius);
                }
                // A disabled entry never gets the hover fill and takes the hint colour.
                if (!element.enabled) text_colour = ui::rgb_colour(style[kHintText]);
                painter.setFont(font_of(*this, element.text_size));
                painter.setPen(text_colour);
                painter.drawText(box.adjusted(kEntryPaddingX, 0, -kEntryPaddingX, 0), Qt::AlignVCenter | Qt::AlignLeft,
                                 QString::fromUtf8(element.text.data(), element.text.size()));
                continue;
            case DialogPart::Hint:
                text_colour = ui::rgb_colour(style[kHintText]);
                break;
            case DialogPart::HelpKey:
                text_colour = ui::rgb_colour(style[kHelpKeyText]);
                break;
            case DialogPart::Title:
            case DialogPart::Body:
            case DialogPart::HelpDescription:
                break;
        }
        // Title, body, hint and help texts reach here: each wraps inside its rectangle from the
        // top left.
        painter.setFont(font_of(*this, element.text_size));
        painter.setPen(text_colour);
        painter.drawText(box, Qt::TextWordWrap | Qt::AlignLeft | Qt::AlignTop,
                         QString::fromUtf8(element.text.data(), element.text.size()));
    }
}

std::optional<DialogWidget::Target> DialogWidget::target_at(QPointF point) const {
    const std::vector<DialogElement> laid_out = elements();
    const DialogElement* hit =
        dialog_element_at(laid_out, static_cast<float>(point.x()), static_cast<float>(point.y()));
    // Disabled entries and every part other than buttons and entries give no target, so the card,
    // its text and the backdrop do nothing on click.
    if (hit == nullptr || !hit->enabled) return std::nullopt;
    if (hit->part != DialogPart::Button && hit->part != DialogPart::MenuEntry) return std::nullopt;
    return Target{hit->id, hit->position};
}

void DialogWidget::mousePressEvent(QMouseEvent* event) {
    // The dialog takes every press: nothing under it reacts while it is open.
    event->accept();
    if (!view_.overlay) return;
    // Only the menu closes on a press outside it: it has no backdrop, so a miss hits nothing,
    // while a card's backdrop catches every press and keeps the card open.
    if (std::holds_alternative<overlay::TabContextMenu>(*view_.overlay)) {
        const std::vector<DialogElement> laid_out = elements();
        const DialogElement* hit = dialog_element_at(laid_out, static_cast<float>(event->position().x()),
                                                     static_cast<float>(event->position().y()));
        if (hit == nullptr) {
            view_.dismiss();
            return;
        }
    }
    // Only a left press arms a target; any other press clears an earlier one.
    pressed_ = event->button() == Qt::LeftButton ? target_at(event->position()) : std::nullopt;
}

void DialogWidget::mouseReleaseEvent(QMouseEvent* event) {
    event->accept();
    // The press is taken and cleared first, so a later release without a new press never acts, and
    // a release off the pressed target cancels the click.
    std::optional<Target> pressed = std::exchange(pressed_, std::nullopt);
    if (event->button() != Qt::LeftButton || !pressed || target_at(event->position()) != pressed) return;
    activate(*pressed);
}

void DialogWidget::activate(const Target& target) {
    if (target.id == "cancel-close" || target.id == "cancel-take-control") {
        view_.dismiss();
    } else if (target.id == "confirm-close") {
        view_.confirm_close();
    } else if (target.id == "confirm-take-control") {
        view_.confirm_take_control();
    } else if (target.id == "confirm-paste" || target.id == "cancel-paste") {
        view_.answer_paste(target.id == "confirm-paste");
    } else if (target.id == "tab-context-action" && view_.overlay) {
        // Entries carry only their position; the tab comes from the open menu.
        const auto* menu = std::get_if<overlay::TabContextMenu>(&*view_.overlay);
        if (menu == nullptr) return;
        static constexpr TabMenuAction kActions[] = {TabMenuAction::Close, TabMenuAction::ReorderLeft,
                                                     TabMenuAction::ReorderRight};
        // Positions follow the entries' order: 0 closes the tab, 1 moves it left, 2 moves it
        // right; other positions do nothing.
        if (target.position >= 0 && target.position < 3) view_.tab_menu_action(menu->tab_id, kActions[target.position]);
    }
}

void DialogWidget::mouseMoveEvent(QMouseEvent* event) {
    std::optional<Target> hovered = target_at(event->position());
    setCursor(hovered ? Qt::PointingHandCursor : Qt::ArrowCursor);
    // Repaints only when the target changes, since every move already costs a full layout.
    if (hovered != hovered_) {
        hovered_ = hovered;
        update();
    }
}

void DialogWidget::leaveEvent(QEvent*) {
    // Leaving clears the hover so no highlight stays behind the pointer.
    if (hovered_) {
        hovered_.reset();
        update();
    }
}

}  // namespace wendlow::app
