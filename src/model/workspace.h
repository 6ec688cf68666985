#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <unordered_set>
#include <utility>
#include <variant>
#include <vector>

namespace wendlow::model {

enum class Axis : std::uint8_t {
    Horizontal = 0,  // children side by side, first on the left
    Vertical = 1,    // children stacked, first on top
};

enum class SidebarMode : std::uint8_t { On = 0, Narrow = 1, Off = 2 };

enum class NeighborDirection : std::uint8_t { Left = 0, Right = 1, Up = 2, Down = 3 };

// (x, y, width, height) with y growing downwards.
struct Rect {
    float x = 0;
    float y = 0;
    float width = 0;
    float height = 0;
    bool operator==(const Rect&) const = default;
    // Whether the point lies inside; the right and bottom edges are outside.
    bool contains(float px, float py) const { return px >= x && py >= y && px < x + width && py < y + height; }
};

// A tab's split tree: a leaf holding a pane id, or a split owning two subtrees.
class PaneTree {
public:
    struct Leaf {
        std::uint64_t pane = 0;
        bool operator==(const Leaf&) const = default;
    };
    struct Split {
        std::uint64_t id = 0;
        Axis axis = Axis::Horizontal;
        float ratio = 0.5f;  // share of the area given to `first`
        std::unique_ptr<PaneTree> first;
        std::unique_ptr<PaneTree> second;

        Split() = default;
        Split(std::uint64_t id, Axis axis, float ratio, PaneTree first, PaneTree second);
        Split(const Split& other);
        Split(Split&&) noexcept = default;
        Split& operator=(const Split& other);
        Split& operator=(Split&&) noexcept = default;
        ~Split();
        bool operator==(const Split& other) const;
    };

    PaneTree() : node_(Leaf{0}) {}
    PaneTree(Leaf leaf) : node_(leaf) {}
    PaneTree(Split split) : node_(std::move(split)) {}

    static PaneTree leaf(std::uint64_t pane) { return PaneTree(Leaf{pane}); }
    static PaneTree split_of(std::uint64_t id, Axis axis, float ratio, PaneTree first, PaneTree second) {
        return PaneTree(Split(id, axis, ratio, std::move(first), std::move(second)));
    }

    const Leaf* as_leaf() const { return std::get_if<Leaf>(&node_); }
    const Split* as_split() const { return std::get_if<Split>(&node_); }
    Split* as_split() { return std::get_if<Split>(&node_); }

    bool operator==(const PaneTree&) const = default;

    // Leaf pane ids, the first subtree before the second.
    std::vector<std::uint64_t> panes() const;
    // Replaces the first leaf of `target` (depth first) by a split of it and `new_pane`; false when absent.
    bool split(std::uint64_t target, std::uint64_t new_pane, std::uint64_t split_id, Axis axis);
    // Appends one (pane id, rectangle) per leaf, in `panes` order.
    void layout(Rect area, std::vector<std::pair<std::uint64_t, Rect>>& out) const;
    void equalize();
    std::optional<std::uint64_t> neighbor(std::uint64_t pane, NeighborDirection direction) const;
    // The tree without that leaf; none when nothing is left.
    std::optional<PaneTree> removing(std::uint64_t pane) &&;
    void set_ratio(std::uint64_t split_id, float ratio);

private:
    std::variant<Leaf, Split> node_;
};

struct Pane {
    std::uint64_t id = 0;
    std::string directory;
    bool operator==(const Pane&) const = default;
};

struct Tab {
    std::uint64_t id = 0;
    std::optional<std::string> name;
    PaneTree tree;
    std::uint64_t focused_pane_id = 0;
    bool zoomed = false;
    bool operator==(const Tab&) const = default;
};

struct Workspace {
    std::uint64_t id = 0;
    std::string name;
    std::vector<Tab> tabs;
    std::size_t active_tab_index = 0;
    bool operator==(const Workspace&) const = default;
};

struct WorkspaceGroup {
    std::vector<Workspace> workspaces;
    std::size_t active_workspace_index = 0;
    std::vector<Pane> panes;
    std::uint16_t font_size = 14;
    SidebarMode sidebar = SidebarMode::On;
    std::uint64_t next_id = 1;

    bool operator==(const WorkspaceGroup&) const = default;

    void new_workspace(const std::string& directory);
    void close_pane(std::uint64_t pane);
    void focus(std::uint64_t pane);
    bool valid() const;
};

// Checks one tree of a model read from disk, collecting its ids into `seen` and its leaves into `leaves`.
bool tree_valid(const PaneTree& node, std::unordered_set<std::uint64_t>& seen, std::vector<std::uint64_t>& leaves,
                std::size_t depth);

}  // namespace wendlow::model
