/*
 * Implements the pane split tree and the edits made to a workspace group. A PaneTree is a variant
 * holding either a leaf pane id or a Split that owns its two subtrees on the heap, so copying a
 * tree copies every level. Every recursive method walks the first subtree before the second.
 * WorkspaceGroup holds workspaces of tabs, each tab with one tree, plus a flat list of pane
 * records whose ids must match the tree leaves. new_workspace and close_pane keep that list, the
 * active indexes and the focused pane in step, and valid checks all of these rules together for a
 * group read from disk.
 */
#include "model/workspace.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <string>

namespace wendlow::model {
namespace {

// These bound a split's share. set_ratio clamps into this range and tree_valid refuses ratios
// outside it, so neither child gets less than 12 percent of the area.
constexpr float kMinRatio = 0.12f;
constexpr float kMaxRatio = 0.88f;
// The root counts as depth 0, so tree_valid accepts 32 levels of splits below it.
constexpr std::size_t kMaxTreeDepth = 32;

// A key whose integer order is the IEEE total order of the floats, so that NaN scores cannot break the minimum.
std::int32_t total_order_key(float value) {
    // Non-negative floats already order the same way as their bit patterns. Flipping every bit but
    // the sign of a negative one reverses their order, so -1.0f gets a smaller key than -0.5f.
    const auto bits = std::bit_cast<std::int32_t>(value);
    return bits < 0 ? static_cast<std::int32_t>(bits ^ 0x7fffffff) : bits;
}

bool contains(const std::vector<std::uint64_t>& ids, std::uint64_t id) {
    return std::find(ids.begin(), ids.end(), id) != ids.end();
}

}  // namespace

// Moves both subtrees onto the heap, so a Split built this way always has two children.
PaneTree::Split::Split(std::uint64_t id, Axis axis, float ratio, PaneTree first, PaneTree second)
    : id(id),
      axis(axis),
      ratio(ratio),
      first(std::make_unique<PaneTree>(std::move(first))),
      second(std::make_unique<PaneTree>(std::move(second))) {}

// Copies each child level by level. A child left null by a move stays null instead of being
// dereferenced.
PaneTree::Split::Split(const Split& other)
    : id(other.id),
      axis(other.axis),
      ratio(other.ratio),
      first(other.first ? std::make_unique<PaneTree>(*other.first) : nullptr),
      second(other.second ? std::make_unique<PaneTree>(*other.second) : nullptr) {}

PaneTree::Split& PaneTree::Split::operator=(const Split& other) {
    // Copies into a temporary and then move-assigns it, so a copy that throws leaves this split
    // unchanged; the self check skips a needless copy.
    if (this != &other) *this = Split(other);
    return *this;
}

PaneTree::Split::~Split() = default;

bool PaneTree::Split::operator==(const Split& other) const {
    // Children compare by value when both exist; otherwise they are equal only when both are null.
    const auto same_child = [](const std::unique_ptr<PaneTree>& a, const std::unique_ptr<PaneTree>& b) {
        return a && b ? *a == *b : a == b;
    };
    // Ratios compare by bit pattern, unlike float ==. Two NaNs with the same bits are equal, while
    // 0.0 and -0.0 differ.
    return id == other.id && axis == other.axis && std::bit_cast<std::uint32_t>(ratio) ==
                                                       std::bit_cast<std::uint32_t>(other.ratio) &&
           same_child(first, other.first) && same_child(second, other.second);
}

namespace {
// Visits depth first, first subtree before second, which is the order that layout and close_pane's
// choice of focus rely on.
void collect_panes(const PaneTree& node, std::vector<std::uint64_t>& out) {
    if (const PaneTree::Leaf* leaf = node.as_leaf()) {
        out.push_back(leaf->pane);
        return;
    }
    const PaneTree::Split& split = *node.as_split();
    collect_panes(*split.first, out);
    collect_panes(*split.second, out);
}
}  // namespace

std::vector<std::uint64_t> PaneTree::panes() const {
    std::vector<std::uint64_t> out;
    collect_panes(*this, out);
    return out;
}

// Stops at the first leaf holding target, because || skips the second subtree once the first has
// succeeded. The target stays as the first child (left or top) at ratio 0.5 and the new pane
// becomes the second. Nothing here checks that new_pane or split_id are unused.
bool PaneTree::split(std::uint64_t target, std::uint64_t new_pane, std::uint64_t split_id, Axis axis) {
    if (const Leaf* leaf = as_leaf()) {
        if (leaf->pane != target) return false;
        node_ = Split(split_id, axis, 0.5f, PaneTree::leaf(target), PaneTree::leaf(new_pane));
        return true;
    }
    Split& node = std::get<Split>(node_);
    return node.first->split(target, new_pane, split_id, axis) || node.second->split(target, new_pane, split_id, axis);
}

void PaneTree::layout(Rect area, std::vector<std::pair<std::uint64_t, Rect>>& out) const {
    if (const Leaf* leaf = as_leaf()) {
        out.emplace_back(leaf->pane, area);
        return;
    }
    const Split& node = std::get<Split>(node_);
    const float r = node.ratio;
    // For example, a Horizontal split of (0, 0, 1, 1) at ratio 0.3 gives the first child (0, 0,
    // 0.3, 1) and the second (0.3, 0, 0.7, 1).
    const auto [x, y, w, h] = area;
    if (node.axis == Axis::Horizontal) {
        node.first->layout(Rect{x, y, w * r, h}, out);
        node.second->layout(Rect{x + w * r, y, w * (1 - r), h}, out);
    } else {
        node.first->layout(Rect{x, y, w, h * r}, out);
        node.second->layout(Rect{x, y + h * r, w, h * (1 - r)}, out);
    }
}

// Resets every split in the subtree to 0.5; leaves need nothing.
void PaneTree::equalize() {
    if (Split* node = as_split()) {
        node->ratio = 0.5f;
        node->first->equalize();
        node->second->equalize();
    }
}

// Lays the tree out on the unit square. A candidate must lie beyond this pane's center by more
// than epsilon in the direction and overlap it on the other axis; the lowest primary + 2 *
// secondary wins. Example: own pane (0, 0, 0.5, 1), right column split at centers (0.75, 0.25) and
// (0.75, 0.75). Going Right, both score 0.5 + 2 * 0.25 = 1.0, so the top one, earlier in layout
// order, is chosen.
std::optional<std::uint64_t> PaneTree::neighbor(std::uint64_t pane, NeighborDirection direction) const {
    std::vector<std::pair<std::uint64_t, Rect>> rects;
    layout(Rect{0, 0, 1, 1}, rects);
    const auto own = std::find_if(rects.begin(), rects.end(), [&](const auto& entry) { return entry.first == pane; });
    // A pane that is not in this tree has no neighbor.
    if (own == rects.end()) return std::nullopt;

    constexpr float epsilon = 0.001f;
    const auto [x, y, w, h] = own->second;
    const float cx = x + w * 0.5f;
    const float cy = y + h * 0.5f;

    std::optional<std::uint64_t> best;
    std::int32_t best_score = 0;
    for (auto it = rects.begin(); it != rects.end(); ++it) {
        if (it == own) continue;
        const auto [ox, oy, ow, oh] = it->second;
        const float ocx = ox + ow * 0.5f;
        const float ocy = oy + oh * 0.5f;
        // The overlap must exceed epsilon, so panes that meet only at an edge or a corner are not
        // candidates.
        const bool overlap_vertically = oy < y + h - epsilon && oy + oh > y + epsilon;
        const bool overlap_horizontally = ox < x + w - epsilon && ox + ow > x + epsilon;
        float primary = 0;
        float secondary = 0;
        bool candidate = false;
        switch (direction) {
            case NeighborDirection::Left:
                primary = cx - ocx;
                secondary = std::fabs(cy - ocy);
                candidate = overlap_vertically;
                break;
            case NeighborDirection::Right:
                primary = ocx - cx;
                secondary = std::fabs(cy - ocy);
                candidate = overlap_vertically;
                break;
            case NeighborDirection::Up:
                primary = cy - ocy;
                secondary = std::fabs(cx - ocx);
                candidate = overlap_horizontally;
                break;
            case NeighborDirection::Down:
                primary = ocy - cy;
                secondary = std::fabs(cx - ocx);
                candidate = overlap_horizontally;
                break;
        }
        // The negated comparison also drops a NaN distance.
        if (!candidate || !(primary > epsilon)) continue;
        const std::int32_t score = total_order_key(primary + 2 * secondary);
        // Strictly smaller only: on equal scores the earlier rectangle in layout order stays.
        if (!best || score < best_score) {
            best = it->first;
            best_score = score;
        }
    }
    return best;
}

// Consumes the tree. Both subtrees are searched, so every leaf with that id is removed. When one
// side becomes empty, the other side takes the split's place and the split's id and ratio are
// dropped. When both sides survive, the split is rebuilt with its id, axis and ratio.
std::optional<PaneTree> PaneTree::removing(std::uint64_t pane) && {
    if (const Leaf* leaf = as_leaf()) {
        if (leaf->pane == pane) return std::nullopt;
        return std::move(*this);
    }
    Split& node = std::get<Split>(node_);
    std::optional<PaneTree> first = std::move(*node.first).removing(pane);
    std::optional<PaneTree> second = std::move(*node.second).removing(pane);
    if (!first) return second;
    if (!second) return first;
    return PaneTree::split_of(node.id, node.axis, node.ratio, std::move(*first), std::move(*second));
}

// A non-finite ratio is ignored; any other is clamped, so 0.95 becomes 0.88. The whole tree is
// searched and the method returns at the first split with that id; an unknown id changes nothing.
void PaneTree::set_ratio(std::uint64_t split_id, float ratio) {
    if (!std::isfinite(ratio)) return;
    Split* node = as_split();
    if (node == nullptr) return;
    if (node->id == split_id) {
        node->ratio = std::clamp(ratio, kMinRatio, kMaxRatio);
        return;
    }
    node->first->set_ratio(split_id, ratio);
    node->second->set_ratio(split_id, ratio);
}

// Takes three consecutive ids: n for the workspace, n + 1 for its only tab and n + 2 for its pane.
// Starting from next_id 1 this gives 1, 2 and 3 and leaves next_id at 4. The new workspace becomes
// active. Its name counts the workspaces, so names can repeat after some are closed.
void WorkspaceGroup::new_workspace(const std::string& directory) {
    const std::uint64_t n = next_id;
    next_id = n + 3;
    panes.push_back(Pane{n + 2, directory});
    Tab tab{n + 1, std::nullopt, PaneTree::leaf(n + 2), n + 2, false};
    Workspace workspace{n, "Workspace " + std::to_string(workspaces.size() + 1), {}, 0};
    workspace.tabs.push_back(std::move(tab));
    active_workspace_index = workspaces.size();
    workspaces.push_back(std::move(workspace));
}

// Only the first tab containing the pane is edited in each workspace.
void WorkspaceGroup::close_pane(std::uint64_t pane) {
    for (Workspace& workspace : workspaces) {
        auto tab_it = std::find_if(workspace.tabs.begin(), workspace.tabs.end(),
                                   [&](const Tab& tab) { return contains(tab.tree.panes(), pane); });
        if (tab_it == workspace.tabs.end()) continue;
        Tab& tab = *tab_it;
        const std::vector<std::uint64_t> old_panes = tab.tree.panes();
        // removing consumes its tree, so it works on a copy and the tab changes only once the
        // result is known.
        std::optional<PaneTree> rest = PaneTree(tab.tree).removing(pane);
        if (!rest) {
            const std::size_t removed = static_cast<std::size_t>(tab_it - workspace.tabs.begin());
            workspace.tabs.erase(tab_it);
            // When an earlier tab goes, the same tab stays active. With tabs 0, 1 and 2 and tab 2
            // active, removing tab 1 leaves index 1 on that same tab. When the active tab itself
            // goes, the previous tab becomes active. The clamp below covers a workspace left
            // empty.
            if (removed <= workspace.active_tab_index && workspace.active_tab_index > 0) --workspace.active_tab_index;
            workspace.active_tab_index =
                std::min(workspace.active_tab_index, workspace.tabs.empty() ? 0 : workspace.tabs.size() - 1);
            continue;
        }
        if (tab.focused_pane_id == pane) {
            // Focus moves to the pane before the closed one in the old leaf order, or to the new
            // first pane when the closed one was first. With [3, 5, 7], closing 5 focuses 3 and
            // closing 3 focuses 5.
            const std::size_t p =
                static_cast<std::size_t>(std::find(old_panes.begin(), old_panes.end(), pane) - old_panes.begin());
            const std::size_t q = p == 0 ? 0 : p - 1;
            const std::vector<std::uint64_t> new_panes = rest->panes();
            tab.focused_pane_id = new_panes[std::min(q, new_panes.size() - 1)];
        }
        tab.tree = std::move(*rest);
        // Zoom is cleared whenever a pane is removed from the tab.
        tab.zoomed = false;
    }

    // Walks backwards so that erasing does not shift the workspaces still to be visited. Erasing a
    // workspace before the active one moves the active index down with it.
    for (std::size_t i = workspaces.size(); i-- > 0;) {
        if (!workspaces[i].tabs.empty()) continue;
        workspaces.erase(workspaces.begin() + static_cast<std::ptrdiff_t>(i));
        if (i < active_workspace_index) --active_workspace_index;
    }
    // The index becomes 0 when no workspace is left.
    active_workspace_index = std::min(active_workspace_index, workspaces.empty() ? 0 : workspaces.size() - 1);

    // The pane record is removed whether or not a tree held the pane.
    std::erase_if(panes, [&](const Pane& record) { return record.id == pane; });
}

// Searches only the active tab of the active workspace. A pane that is elsewhere or absent, or an
// out-of-range index, leaves focus unchanged.
void WorkspaceGroup::focus(std::uint64_t pane) {
    if (active_workspace_index >= workspaces.size()) return;
    Workspace& workspace = workspaces[active_workspace_index];
    if (workspace.active_tab_index >= workspace.tabs.size()) return;
    Tab& tab = workspace.tabs[workspace.active_tab_index];
    if (contains(tab.tree.panes(), pane)) tab.focused_pane_id = pane;
}

// Workspace, tab, split and pane ids all go into one set, so an id used twice anywhere in the
// group fails. Depth counts from 0 at the root.
bool tree_valid(const PaneTree& node, std::unordered_set<std::uint64_t>& seen, std::vector<std::uint64_t>& leaves,
                std::size_t depth) {
    if (depth > kMaxTreeDepth) return false;
    if (const PaneTree::Leaf* leaf = node.as_leaf()) {
        leaves.push_back(leaf->pane);
        return seen.insert(leaf->pane).second;
    }
    const PaneTree::Split& split = *node.as_split();
    if (!seen.insert(split.id).second) return false;
    // isfinite comes first because comparisons with NaN are false, so a NaN would pass the two
    // range checks.
    if (!std::isfinite(split.ratio) || split.ratio < kMinRatio || split.ratio > kMaxRatio) return false;
    return tree_valid(*split.first, seen, leaves, depth + 1) && tree_valid(*split.second, seen, leaves, depth + 1);
}

bool WorkspaceGroup::valid() const {
    // An empty group and font sizes outside 8 to 40 are refused.
    if (workspaces.empty() || active_workspace_index >= workspaces.size() || font_size < 8 || font_size > 40) {
        return false;
    }
    std::unordered_set<std::uint64_t> seen;
    std::vector<std::uint64_t> leaves;
    for (const Workspace& workspace : workspaces) {
        if (!seen.insert(workspace.id).second) return false;
        if (workspace.tabs.empty() || workspace.active_tab_index >= workspace.tabs.size()) return false;
        for (const Tab& tab : workspace.tabs) {
            if (!seen.insert(tab.id).second) return false;
            if (!tree_valid(tab.tree, seen, leaves, 0)) return false;
            if (!contains(tab.tree.panes(), tab.focused_pane_id)) return false;
        }
    }
    std::vector<std::uint64_t> records;
    records.reserve(panes.size());
    for (const Pane& pane : panes) records.push_back(pane.id);
    std::sort(leaves.begin(), leaves.end());
    std::sort(records.begin(), records.end());
    // Comparing the sorted lists checks that leaves and pane records hold the same ids: every leaf
    // has a record and every record has a leaf.
    if (leaves != records) return false;
    // Every id must stay below next_id, so the three ids taken by new_workspace cannot collide
    // with one already in use.
    return std::all_of(seen.begin(), seen.end(), [&](std::uint64_t id) { return id < next_id; });
}

}  // namespace wendlow::model
