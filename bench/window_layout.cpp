// The window frame: laying out and painting a full window (50 workspaces, 40 tabs, 16 panes in the
// active tab), and what an idle window paints between polls (nothing).
#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QImage>
#include <QPainter>

#include "support/workspace_view_fixture.h"

namespace {

using namespace wendlow;
using model::PaneTree;

// A balanced tree of `leaves` panes numbered from `next`, splits alternating side by side and stacked.
PaneTree balanced(std::size_t leaves, std::uint64_t& next, std::vector<std::uint64_t>& panes, bool across) {
    if (leaves == 1) {
        panes.push_back(next);
        return PaneTree::leaf(next++);
    }
    const std::uint64_t split = next++;
    PaneTree first = balanced(leaves / 2, next, panes, !across);
    PaneTree second = balanced(leaves - leaves / 2, next, panes, !across);
    return PaneTree::split_of(split, across ? model::Axis::Horizontal : model::Axis::Vertical, 0.5f, std::move(first),
                              std::move(second));
}

model::WorkspaceGroup busy_window() {
    model::WorkspaceGroup group;
    std::uint64_t next = 1;
    for (std::size_t w = 0; w < 50; ++w) {
        model::Workspace workspace{next++, "Workspace " + std::to_string(w + 1), {}, 0};
        const std::size_t tabs = w == 0 ? 40 : 1;
        for (std::size_t t = 0; t < tabs; ++t) {
            const std::uint64_t tab = next++;
            std::vector<std::uint64_t> panes;
            PaneTree tree = balanced(w == 0 && t == 0 ? 16 : 1, next, panes, true);
            workspace.tabs.push_back({tab, std::nullopt, std::move(tree), panes.front(), false});
            for (const std::uint64_t pane : panes) group.panes.push_back({pane, "/home/user/projects/wendlow"});
        }
        group.workspaces.push_back(std::move(workspace));
    }
    group.next_id = next;
    return group;
}

struct BusyView {
    wendlow::test_support::FakeTerminalFactory fakes;
    std::unique_ptr<app::WorkspaceGroupView> view;

    BusyView() : view(wendlow::test_support::scripted_view(fakes)) {
        view->model = busy_window();
        view->resize(1600, 1000);
        // The measured pane area is stored after the first paint.
        view->grab();
        QCoreApplication::processEvents();
    }
};

void layout(benchmark::State& state) {
    BusyView busy;
    std::size_t elements = 0;
    for (auto _ : state) {
        const app::WindowLayout laid_out = busy.view->frame_layout();
        elements = laid_out.elements.size();
        benchmark::DoNotOptimize(laid_out);
    }
    state.counters["elements"] = static_cast<double>(elements);
}
BENCHMARK(layout)->Unit(benchmark::kMicrosecond);

void layout_and_paint(benchmark::State& state) {
    BusyView busy;
    QImage image(busy.view->size(), QImage::Format_ARGB32_Premultiplied);
    for (auto _ : state) {
        // As the window paints it: the view is opaque, so nothing is filled under it first.
        busy.view->render(&image, QPoint(), QRegion(), QWidget::DrawChildren);
        benchmark::DoNotOptimize(image.constBits());
    }
}
BENCHMARK(layout_and_paint)->Unit(benchmark::kMicrosecond);

// Polls of an idle, shown window with its event loop running: the paints it causes.
class PaintCounter final : public QObject {
public:
    int paints = 0;
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == QEvent::Paint) ++paints;
        return false;
    }
};

void idle_window(benchmark::State& state) {
    BusyView busy;
    busy.view->show();
    for (int settle = 0; settle < 5; ++settle) QCoreApplication::processEvents();
    PaintCounter counter;
    busy.view->installEventFilter(&counter);
    for (auto _ : state) {
        busy.view->poll_once();
        QCoreApplication::processEvents();
    }
    busy.view->removeEventFilter(&counter);
    state.counters["paints"] = counter.paints;
}
BENCHMARK(idle_window)->Unit(benchmark::kMicrosecond);

}  // namespace
