#pragma once

#include <QWidget>

#include <optional>
#include <string_view>
#include <vector>

#include "app/dialog_layout.h"

namespace wendlow::app {

class WorkspaceGroupView;

// The open dialog, drawn over the whole view: the card with its backdrop, or the tab context menu. It
// reads the view's `overlay` whenever it paints or is clicked, so it never shows a stale dialog.
class DialogWidget final : public QWidget {
public:
    // A child of the view, which owns it.
    explicit DialogWidget(WorkspaceGroupView& view);

    // The dialog's elements for the view's current size and overlay; empty without an overlay.
    std::vector<DialogElement> elements() const;

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void leaveEvent(QEvent* event) override;

private:
    struct Target {
        std::string_view id;
        int position = -1;
        bool operator==(const Target&) const = default;
    };
    // The enabled button or menu entry under a point.
    std::optional<Target> target_at(QPointF point) const;
    void activate(const Target& target);

    WorkspaceGroupView& view_;
    std::optional<Target> pressed_;
    std::optional<Target> hovered_;
};

// Text sizes as the widget draws them: the application font at a size in points, the default font at 0.
MeasureText widget_text_measure(const QWidget& widget);

}  // namespace wendlow::app
