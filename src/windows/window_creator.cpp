/*
 * Implements the window chooser. `creator_layout` places the heading, a scrollable list of rows
 * (the local shell, then one per remote), a footer whose "add remote" link may wrap, and an
 * optional error, using only measured sizes. `WindowCreator` rebuilds that layout from its fonts
 * and current size each time it paints, hit-tests, scrolls or refreshes, so all of these agree.
 * The selection indexes items as 0 for the local shell, k for remote k-1, and remotes.size() + 1
 * for the link. Keys cycle through these items; Enter, Space or a click runs `activate_selected`,
 * which opens a workspace through the environment, then closes the creator on success or keeps it
 * open showing the error.
 */
#include "windows/window_creator.h"

#include <QApplication>
#include <QFontMetricsF>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QScreen>
#include <QWheelEvent>

#include <algorithm>

#include "backend/ssh/destination.h"
#include "commands/shortcut.h"
#include "settings/ssh_remotes.h"
#include "ui/key_capture.h"
#include "ui/keystroke.h"
#include "ui/paint.h"
#include "ui/queued_call.h"
#include "ui/window_placement.h"
#include "windows/remote_prompt.h"

namespace wendlow::windows {
namespace {

namespace c = commands::shortcut_command;

// The creator's own fixed colours; the rest it shares with its prompt.
constexpr std::uint32_t kRowBorder = 0x394354;
constexpr std::uint32_t kSelectedBorder = 0x8ca8d1;
constexpr std::uint32_t kLinkColour = 0x8ca8d1;

// Spacing is given in rem units; the gaps and paddings below are the only fixed distances
// `creator_layout` adds to the measured text sizes.
constexpr float kPadding = 1.5F * ui::kRem;
constexpr float kGap = 1.0F * ui::kRem;
constexpr float kRowGap = 0.5F * ui::kRem;
constexpr float kRowPaddingY = 0.75F * ui::kRem;
constexpr float kRowPaddingX = 1.0F * ui::kRem;
constexpr float kRowRadius = 0.375F * ui::kRem;
constexpr float kFooterGap = 0.25F * ui::kRem;
// `layout()` measures with these pixel sizes and `paintEvent` draws with them, so each pair must
// stay the same or the text will overflow its boxes.
constexpr int kHeadingPixels = 20;
constexpr int kRowPixels = 14;
constexpr int kFooterPixels = 12;

const char* const kHeading = "What window would you like to create?";
const char* const kLocalLabel = "create local terminal without fennet";
// The footer's measured width decides whether the link wraps, so changing this text moves that
// threshold.
const char* const kFooterText = "\u2191/\u2193 to choose \u00b7 Enter to select \u00b7 Esc to cancel \u00b7";
const char* const kLinkText = "add remote";

// The test is half-open: a point on the right or bottom edge falls outside, so neighbouring rects
// never both claim it.
bool contains(const model::Rect& rect, float x, float y) {
    return x >= rect.x && x < rect.x + rect.width && y >= rect.y && y < rect.y + rect.height;
}

}  // namespace

// Sets only the opening height. Three remotes give 240 + 3 * 56 = 408; ten are capped at six and
// give 576, and the rows beyond those scroll.
int creator_height(std::size_t remotes) { return 240 + 56 * static_cast<int>(std::min<std::size_t>(remotes, 6)); }

CreatorLayout creator_layout(const CreatorLayoutInput& input) {
    CreatorLayout layout;
    // Clamping at zero means a window smaller than its padding gets empty boxes rather than
    // negative sizes.
    const float inner_width = std::max(0.0F, input.width - 2 * kPadding);
    const float inner_height = std::max(0.0F, input.height - 2 * kPadding);
    // A row is its text height plus vertical padding above and below, plus 2 pixels.
    layout.row_height = 2 * kRowPaddingY + 2 + input.row_text_height;
    const auto rows = static_cast<float>(input.rows);
    // Gaps fall only between rows: three rows take 3 row heights plus 2 gaps. With no rows the max
    // keeps the gap count at zero.
    layout.list_content_height = rows * layout.row_height + std::max(0.0F, rows - 1) * kRowGap;

    // The footer wraps its link onto a second line when both do not fit.
    const bool footer_wraps = input.footer_text_width + kFooterGap + input.link_width > inner_width;
    // A wrapped footer puts the link on a second line, so the footer takes two line heights.
    const float footer_height = input.footer_line_height * (footer_wraps ? 2 : 1);
    // The heading, footer and error keep their height; the list gives way and scrolls.
    float fixed = input.heading_height + kGap + kGap + footer_height;
    if (input.error_height) fixed += kGap + *input.error_height;
    // The list is never taller than its rows and shrinks to zero when the fixed parts already fill
    // the window. For example, 400 of inner height, 150 fixed and 500 of rows give a 250-high
    // list.
    const float list_height = std::clamp(inner_height - fixed, 0.0F, layout.list_content_height);
    const float total = fixed + list_height;
    // Leftover height is split above and below so the block sits centred. Once the list fills the
    // window, the block starts right at the padding.
    float y = kPadding + std::max(0.0F, (inner_height - total) / 2);

    layout.elements.push_back({CreatorPart::Heading, 0, {kPadding, y, inner_width, input.heading_height}});
    y += input.heading_height + kGap;
    layout.list = {kPadding, y, inner_width, list_height};
    layout.elements.push_back({CreatorPart::List, 0, layout.list});
    for (std::size_t row = 0; row < input.rows; ++row) {
        // Rows are offset by the scroll, so rows scrolled past sit above the list's top. Painting
        // clips them, and `creator_element_at` ignores them outside the list.
        const float top = y + static_cast<float>(row) * (layout.row_height + kRowGap) - input.scroll;
        layout.elements.push_back({CreatorPart::Row, row, {kPadding, top, inner_width, layout.row_height}});
    }
    y += list_height + kGap;
    layout.elements.push_back({CreatorPart::FooterText, 0, {kPadding, y, input.footer_text_width, input.footer_line_height}});
    const model::Rect link = footer_wraps
        ? model::Rect{kPadding, y + input.footer_line_height, input.link_width, input.footer_line_height}
        : model::Rect{kPadding + input.footer_text_width + kFooterGap, y, input.link_width, input.footer_line_height};
    // `input.rows` is remotes + 1, which is exactly the link's item index, so the link element
    // carries the same index as its selection.
    layout.elements.push_back({CreatorPart::Link, input.rows, link});
    y += footer_height;
    if (input.error_height) {
        layout.elements.push_back({CreatorPart::Error, 0, {kPadding, y + kGap, inner_width, *input.error_height}});
    }
    return layout;
}

// Only the link and rows can be hit. A row must also lie inside the visible list, so a row
// scrolled under the heading or footer does not take the click.
const CreatorElement* creator_element_at(const CreatorLayout& layout, float x, float y) {
    for (const CreatorElement& element : layout.elements) {
        if (element.part == CreatorPart::Link && contains(element.rect, x, y)) return &element;
        if (element.part == CreatorPart::Row && contains(layout.list, x, y) && contains(element.rect, x, y)) {
            return &element;
        }
    }
    return nullptr;
}

float scroll_into_view(const CreatorLayout& layout, float scroll, std::size_t row) {
    // Works in content coordinates, before the scroll. With 40-high rows, 8 gaps and a 100-high
    // list at scroll 0, row 2 spans 96 to 136 and returns 136 - 100 = 36. Row 0 at scroll 36
    // returns 0.
    const float top = static_cast<float>(row) * (layout.row_height + kRowGap);
    const float bottom = top + layout.row_height;
    if (top < scroll) return top;
    if (bottom > scroll + layout.list.height) return bottom - layout.list.height;
    return scroll;
}

WindowCreator::WindowCreator(std::vector<std::string> remotes, std::optional<std::string> error,
                             CreatorEnvironment environment)
    : remotes(std::move(remotes)), error(std::move(error)), environment_(std::move(environment)) {
    // With this attribute, `close()` also deletes the widget, so the handlers below return right
    // after calling it.
    setAttribute(Qt::WA_DeleteOnClose);
    // `paintEvent` fills the whole rect first, so Qt need not clear it.
    setAttribute(Qt::WA_OpaquePaintEvent);
    // Tracking is needed so that hover and the cursor update while no button is held.
    setMouseTracking(true);
    setFocusPolicy(Qt::StrongFocus);
    setWindowTitle(QStringLiteral("New window \u2014 Wendlow"));
    setMinimumSize(kCreatorMinimumWidth, kCreatorMinimumHeight);
    // In the Override phase the handler only reports which keys it wants, so Qt does not fire
    // shortcuts for them; it acts on them in the Press phase.
    new ui::KeyCapture(*this, [this](const ui::Keystroke& keystroke, ui::KeyPhase phase) {
        if (phase == ui::KeyPhase::Override) return consumes_key_down(keystroke);
        if (phase == ui::KeyPhase::Press) return capture_key_down(keystroke);
        return false;
    });
    // Shows any load error passed in and places it before the first paint.
    refresh();
}

WindowCreator::~WindowCreator() = default;

CreatorLayout WindowCreator::layout() const {
    const QFontMetricsF heading(ui::pixel_font(kHeadingPixels));
    const QFontMetricsF row(ui::pixel_font(kRowPixels));
    const QFontMetricsF footer(ui::pixel_font(kFooterPixels));
    CreatorLayoutInput input;
    input.width = static_cast<float>(width());
    input.height = static_cast<float>(height());
    // The link is not a row, so rows counts only the local shell and the remotes.
    input.rows = remotes.size() + 1;
    input.scroll = list_scroll;
    input.heading_height = static_cast<float>(heading.height());
    input.row_text_height = static_cast<float>(row.height());
    input.footer_text_width = static_cast<float>(footer.horizontalAdvance(QString::fromUtf8(kFooterText)));
    input.link_width = static_cast<float>(footer.horizontalAdvance(QString::fromUtf8(kLinkText)));
    input.footer_line_height = static_cast<float>(footer.height());
    // The error takes space only while its message widget exists, and its height comes from that
    // widget.
    if (error_message_) input.error_height = static_cast<float>(error_message_->sizeHint().height());
    return creator_layout(input);
}

void WindowCreator::refresh() {
    // Creates, updates or removes `error_message_` to match `error`. This must come before
    // `layout()`, because the layout reads the widget's height.
    message::show_optional_message(error_message_, error, message::ElementId("copy-creator-error"),
                                   WorkspaceGroupWindowStyle::for_kind(BackendKind::Fennet), copied_messages_, *this,
                                   kFooterPixels, chooser_colour::kError);
    if (error_message_) {
        for (const CreatorElement& element : layout().elements) {
            // The error is a child widget rather than painted text, so it has to be moved to its
            // layout box.
            if (element.part == CreatorPart::Error) error_message_->setGeometry(ui::qt_rect(element.rect).toRect());
        }
    }
    // The list may have become shorter than its scroll position.
    const CreatorLayout placed = layout();
    // With 300 of content and a 200-high list, the scroll is held within 0 to 100.
    list_scroll = std::clamp(list_scroll, 0.0F, std::max(0.0F, placed.list_content_height - placed.list.height));
    update();
}

void WindowCreator::resizeEvent(QResizeEvent*) { refresh(); }

void WindowCreator::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.fillRect(rect(), ui::rgb_colour(chooser_colour::kBackground));
    const CreatorLayout placed = layout();
    // Matches the link's item index, which is one past the last remote.
    const std::size_t link_index = remotes.size() + 1;
    for (const CreatorElement& element : placed.elements) {
        const QRectF box = ui::qt_rect(element.rect);
        switch (element.part) {
        case CreatorPart::Heading:
            painter.setFont(ui::pixel_font(kHeadingPixels));
            painter.setPen(ui::rgb_colour(chooser_colour::kText));
            painter.drawText(box, Qt::AlignLeft | Qt::AlignVCenter, QString::fromUtf8(kHeading));
            break;
        case CreatorPart::Row: {
            painter.save();
            // Clipping to the list cuts rows that are partly scrolled out.
            painter.setClipRect(ui::qt_rect(placed.list));
            const bool chosen = element.index == selected;
            const bool hovered = hover_ && hover_->part == CreatorPart::Row && hover_->index == element.index;
            // Hover takes the fill over selection, but the border always shows the selection.
            const std::uint32_t fill = hovered ? chooser_colour::kHovered : chosen ? chooser_colour::kSelected : chooser_colour::kRow;
            painter.setPen(QPen(ui::rgb_colour(chosen ? kSelectedBorder : kRowBorder), 1));
            painter.setBrush(ui::rgb_colour(fill));
            // Inset by half a pixel so the 1-pixel pen lies on whole pixels inside the box.
            painter.drawRoundedRect(box.adjusted(0.5, 0.5, -0.5, -0.5), kRowRadius, kRowRadius);
            // The label is cut to its row and ends with "…"; the stored text stays whole.
            const QRectF label = box.adjusted(kRowPaddingX, kRowPaddingY, -kRowPaddingX, -kRowPaddingY);
            const QFont font = ui::pixel_font(kRowPixels);
            painter.setFont(font);
            painter.setPen(ui::rgb_colour(chooser_colour::kText));
            const QString text =
                element.index == 0 ? QString::fromUtf8(kLocalLabel) : QString::fromStdString(remotes[element.index - 1]);
            painter.setClipRect(label.intersected(ui::qt_rect(placed.list)));
            painter.drawText(label, Qt::AlignLeft | Qt::AlignVCenter,
                             QFontMetricsF(font).elidedText(text, Qt::ElideRight, label.width()));
            painter.restore();
            break;
        }
        case CreatorPart::FooterText:
            painter.setFont(ui::pixel_font(kFooterPixels));
            painter.setPen(ui::rgb_colour(chooser_colour::kQuiet));
            painter.drawText(box, Qt::AlignLeft | Qt::AlignVCenter, QString::fromUtf8(kFooterText));
            break;
        case CreatorPart::Link: {
            QFont font = ui::pixel_font(kFooterPixels);
            // The link has no box of its own, so an underline marks it as selected from the
            // keyboard.
            font.setUnderline(selected == link_index);
            painter.setFont(font);
            painter.setPen(ui::rgb_colour(kLinkColour));
            painter.drawText(box, Qt::AlignLeft | Qt::AlignVCenter, QString::fromUtf8(kLinkText));
            break;
        }
        // The error is drawn by its own widget, and the list draws nothing beyond its rows.
        case CreatorPart::List:
        case CreatorPart::Error:
            break;
        }
    }
}

void WindowCreator::set_hover(std::optional<CreatorElement> element) {
    // The cursor is set on every move, but a repaint happens only when the hovered part or index
    // changes.
    setCursor(element ? Qt::PointingHandCursor : Qt::ArrowCursor);
    // When `element` is set and `hover_` is not, the first test is already true, so `hover_` is
    // never dereferenced while empty.
    const bool changed = element.has_value() != hover_.has_value() ||
                         (element && (element->part != hover_->part || element->index != hover_->index));
    hover_ = element;
    if (changed) update();
}

void WindowCreator::mouseMoveEvent(QMouseEvent* event) {
    const CreatorLayout placed = layout();
    const QPointF at = event->position();
    const CreatorElement* element = creator_element_at(placed, static_cast<float>(at.x()), static_cast<float>(at.y()));
    set_hover(element ? std::optional<CreatorElement>(*element) : std::nullopt);
}

void WindowCreator::leaveEvent(QEvent*) { set_hover(std::nullopt); }

void WindowCreator::mousePressEvent(QMouseEvent* event) {
    // Other buttons, and clicks that hit nothing, are left for Qt.
    if (event->button() != Qt::LeftButton) return;
    const CreatorLayout placed = layout();
    const QPointF at = event->position();
    const CreatorElement* element = creator_element_at(placed, static_cast<float>(at.x()), static_cast<float>(at.y()));
    if (element == nullptr) return;
    event->accept();
    if (element->part == CreatorPart::Link) {
        // The link leaves the selection alone.
        add_remote();
        return;
    }
    // A single click both selects and activates.
    selected = element->index;
    update();
    activate_selected();
}

void WindowCreator::wheelEvent(QWheelEvent* event) {
    const CreatorLayout placed = layout();
    const float limit = std::max(0.0F, placed.list_content_height - placed.list.height);
    // Pixel deltas are used where the device gives them; otherwise a 120-unit notch scrolls 48
    // pixels. Subtracting means wheel-up, a positive delta, moves toward the top.
    const float step = event->pixelDelta().isNull() ? static_cast<float>(event->angleDelta().y()) / 120.0F * 48.0F
                                                    : static_cast<float>(event->pixelDelta().y());
    list_scroll = std::clamp(list_scroll - step, 0.0F, limit);
    update();
    event->accept();
}

void WindowCreator::scroll_to_selected() {
    // The link sits in the footer and has no list position.
    if (selected > remotes.size()) return;
    list_scroll = scroll_into_view(layout(), list_scroll, selected);
}

// Must accept exactly the keys that `capture_key_down` handles, or Qt may run a shortcut instead
// of the creator.
bool WindowCreator::consumes_key_down(const ui::Keystroke& keystroke) const {
    if (const auto command = commands::shortcut(keystroke)) {
        if (std::holds_alternative<c::NewWindow>(*command) || std::holds_alternative<c::ClosePane>(*command) ||
            std::holds_alternative<c::Quit>(*command)) {
            return true;
        }
    }
    const std::string& key = keystroke.key;
    return key == "escape" || key == "down" || key == "up" || key == "tab" || key == "enter" || key == "space";
}

bool WindowCreator::capture_key_down(const ui::Keystroke& keystroke) {
    // 1. The shortcuts that stay meaningful in the creator.
    if (const auto command = commands::shortcut(keystroke)) {
        // New-window is consumed and does nothing here.
        if (std::holds_alternative<c::NewWindow>(*command)) return true;
        if (std::holds_alternative<c::ClosePane>(*command)) {
            close();
            return true;
        }
        if (std::holds_alternative<c::Quit>(*command)) {
            // Quitting looks at every window, so it waits for this event to end.
            if (!keystroke.repeat && environment_.request_quit) {
                // The std::function is captured by value, so the queued call still has it after
                // the creator is gone. A held key queues it only once.
                ui::queue_call(qApp, [quit = environment_.request_quit](QCoreApplication&) { quit(); });
            }
            return true;
        }
    }
    // 2. The key name alone decides the rest.
    const std::size_t count = item_count();
    const std::string& key = keystroke.key;
    bool moved = false;
    if (key == "escape") {
        close();
        return true;
    }
    if (key == "down" || (key == "tab" && !keystroke.shift)) {
        // With two remotes the count is 4, and the link (3) moves to 0, the local shell.
        selected = (selected + 1) % count;
        moved = true;
    } else if (key == "up" || key == "tab") {
        // Adding count - 1 avoids unsigned underflow: 0 becomes 3. Shift+Tab reaches this branch
        // because a plain Tab was taken above.
        selected = (selected + count - 1) % count;
        moved = true;
    } else if (key == "enter" || key == "space") {
        // A held key acts once.
        if (!keystroke.repeat) activate_selected();
        return true;
    } else {
        return false;
    }
    // 3. A selected row comes into view; the link sits in the footer.
    if (moved) scroll_to_selected();
    update();
    return true;
}

void WindowCreator::activate_selected() {
    std::expected<void, std::string> opened;
    // Runs one of three actions by index: the local shell, a remote, or the link.
    if (selected == 0) {
        const backend::WorkspaceGroupBackendConfig config = backend::ShellConfig{};
        opened = environment_.open_workspace(config, WorkspaceGroupWindowStyle::for_config(config));
    } else if (selected <= remotes.size()) {
        // A copy: a failure below may replace the list.
        const std::string destination = remotes[selected - 1];
        // An invalid destination shows its error and never reaches `open_workspace`.
        if (auto valid = backend::ssh::validate_destination(destination); !valid) {
            error = valid.error();
            refresh();
            return;
        }
        const backend::WorkspaceGroupBackendConfig config = backend::SshRemoteFennetConfig{destination};
        opened = environment_.open_workspace(config, WorkspaceGroupWindowStyle::for_config(config));
    } else {
        add_remote();
        return;
    }
    // On success the creator closes; on failure it stays open, keeps its selection and shows the
    // error text.
    if (opened) {
        close();
        return;
    }
    error = opened.error();
    refresh();
}

void WindowCreator::add_remote() {
    // There is at most one prompt per creator. `QPointer` becomes null once the prompt is
    // destroyed, so a later call opens a new one.
    if (prompt) {
        prompt->raise();
        prompt->activateWindow();
        prompt->focus_editor();
        return;
    }
    auto opened = RemotePrompt::open(this, environment_.remotes_file);
    if (!opened) {
        // A prompt that fails to open is reported in the creator's own error.
        error = "Could not open SSH remote prompt: " + opened.error();
        refresh();
        return;
    }
    prompt = *opened;
}

// `row` is an item index, so remote k is at k + 1. `refresh` runs before the scroll so it can drop
// the old error and clamp to the new list first; the `update` then repaints, since
// `scroll_to_selected` does not.
void WindowCreator::take_remotes(std::vector<std::string> list, std::size_t row) {
    remotes = std::move(list);
    selected = row;
    error.reset();
    refresh();
    scroll_to_selected();
    update();
}

std::expected<WindowCreator*, std::string> open_creator(CreatorEnvironment environment) {
    // 1, 2. The remotes, read once; a damaged file still opens the window.
    std::vector<std::string> remotes;
    std::optional<std::string> error;
    // A failed load is not fatal: the window opens with no remotes and shows the reason.
    if (auto loaded = settings::load_ssh_remotes(environment.remotes_file, environment.warn)) {
        remotes = std::move(*loaded);
    } else {
        error = "Could not load SSH remotes: " + loaded.error();
    }
    // 3-5.
    const QScreen* screen = QGuiApplication::primaryScreen();
    // Checked before anything is built, so a failure leaves no widget behind.
    if (screen == nullptr) return std::unexpected(std::string("Could not open window chooser: no screen"));
    auto* creator = new WindowCreator(std::move(remotes), std::move(error), std::move(environment));
    // The opening height depends on the remote count, and the window is centred on the primary
    // screen.
    ui::place_centred(*creator, QSize(kCreatorWidth, creator_height(creator->remotes.size())), *screen);
    creator->show();
    // Activating and focusing the window lets keys reach it without a click.
    creator->activateWindow();
    creator->setFocus();
    return creator;
}

}  // namespace wendlow::windows
