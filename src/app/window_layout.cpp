/*
 * Turns a workspace group and the window's state into one ordered list of positioned window
 * elements, and answers hit-tests and id lookups on that list. A private Builder walks the window
 * from the top. build lays out the tab bar, then the sidebar if one is shown, then the main
 * column: search bar, status row and read-only banners, and last the panes or the empty state.
 * Every element is appended through add, so the list order is also the painting order. Text is
 * sized through the caller's measure callback, with single-line heights cached per font size. Free
 * helpers find the active workspace, tab and shown panes, shorten paths under home, and find split
 * ratios and divider rectangles in a pane tree.
 */
#include "app/window_layout.h"

#include <algorithm>
#include <array>
#include <utility>

#include "text/lossy_utf8.h"

namespace wendlow::app {
namespace {

using model::Rect;

// The whole bar's height. The sidebar and main column start below it, and they share the window
// height minus this.
constexpr float kTabBarHeight = 39;
// The tab strip starts this far from the left outside full screen, and at 0 in full screen.
constexpr float kTitleBarSpacer = 80;
constexpr float kRightSpacer = 48;
// Each tab's natural width is clamped between these bounds. A 20-point title on a one-pane tab
// gives 2*16+20 = 52, which is raised to 110.
constexpr float kTabMinWidth = 110;
constexpr float kTabMaxWidth = 240;
constexpr float kTabPadding = 16;
constexpr float kGap = 8;
// The sidebar width, and so the main column's x. SidebarMode::On uses 214; any other mode except
// Off uses 80.
constexpr float kWideSidebar = 214;
constexpr float kNarrowSidebar = 80;
constexpr float kHeaderHeight = 42;
constexpr float kListPadding = 8;
constexpr float kRowMargin = 4;
constexpr float kWideRowPadding = 10;
// Narrow rows have this fixed height whatever their text.
constexpr float kNarrowRowHeight = 60;
constexpr float kNarrowRowPadding = 4;
constexpr float kSearchBarHeight = 44;
constexpr float kSearchFieldWidth = 300;
constexpr float kSearchFieldHeight = 26;
constexpr float kRowPaddingY = 8;
constexpr float kRowPaddingX = 12;
// The copy button beside a message is this tall, so a message row is never lower.
constexpr float kCopyButtonHeight = 22;
// Each pane cell is inset 2 points on every side, so neighbours sit 4 apart. This matches
// kDividerThickness, so a divider centred on the split line fills the gap.
constexpr float kPaneInset = 2;
constexpr float kPaneHeaderHeight = 23;
constexpr float kPaneHeaderPadding = 10;
constexpr float kBodyPadding = 24;
constexpr float kDividerThickness = 4;
constexpr float kMobileWidth = 32;
constexpr float kMobileHeight = 30;
constexpr float kFooterPadding = 12;

// Shortcut labels follow the Linux names of the keys; the 80-point narrow column has room for the bare key.
constexpr std::string_view kCommandPrefix = "Super+";
// The sidebar's shortcut hint, widest first: the first that fits its column is shown, so no word is cut.
constexpr std::array<std::string_view, 3> kShortcutHints = {"Super+N  workspace     Super+T  tab",
                                                            "Super+N workspace  Super+T tab", "Super+N  workspace"};
// The hint and the header are inset this far from the sidebar's edges.
constexpr float kSidebarTextPadding = 18;

// Holds references to the group, the input and the measure callback, so all three must outlive it.
// build moves out_ away, so each Builder builds once.
class Builder {
public:
    Builder(const model::WorkspaceGroup& group, const WindowLayoutInput& input, const MeasureText& measure)
        : group_(group), in_(input), measure_(measure) {}

    // The order matters. Hints are decided before tab_bar reads them, and the sidebar's width
    // fixes where the main column starts.
    WindowLayout build() {
        // The content height is clamped to 0, so a window shorter than the tab bar gives empty
        // areas rather than negative heights.
        const float content_height = std::max(0.f, in_.height - kTabBarHeight);
        out_.hints = tab_hints_shown(in_);
        tab_bar();
        float main_x = 0;
        if (group_.sidebar != model::SidebarMode::Off) {
            main_x = group_.sidebar == model::SidebarMode::On ? kWideSidebar : kNarrowSidebar;
            sidebar(main_x, content_height);
        }
        // The main column gets whatever width the sidebar leaves, down to nothing.
        main_column(main_x, std::max(0.f, in_.width - main_x), content_height);
        return std::move(out_);
    }

private:
    // A wrap width of 0 measures the text on one unwrapped line.
    float text_width(std::string_view text, float size) const { return measure_(text, size, 0).width; }
    float text_height(std::string_view text, float size, float wrap) const { return measure_(text, size, wrap).height; }
    // One line of text is as high as its font, whatever it says; measured once per size.
    float line_height(float size) {
        auto found = line_heights_.find(size);
        // "Ag" stands for any line at this size. The first lookup for a size calls measure, and
        // later lookups reuse the stored height.
        if (found == line_heights_.end()) found = line_heights_.emplace(size, measure_("Ag", size, 0).height).first;
        return found->second;
    }

    // Returns a reference to the element just pushed. A later add can reallocate the vector, so
    // callers set extra fields on it straight away.
    WindowElement& add(WindowPart part, std::string_view id, std::optional<std::uint64_t> number, Rect rect,
                       std::string text = {}, float size = 12) {
        WindowElement element;
        element.part = part;
        element.id = id;
        element.number = number;
        element.rect = rect;
        element.text = std::move(text);
        element.text_size = size;
        out_.elements.push_back(std::move(element));
        return out_.elements.back();
    }

    // Lays out tabs in two passes: first measure every tab to get the total width, then place them
    // along the strip, shifted by the clamped scroll.
    void tab_bar() {
        add(WindowPart::TabBar, "workspace-tab-bar", std::nullopt, {0, 0, in_.width, kTabBarHeight});
        const float left = in_.full_screen ? 0 : kTitleBarSpacer;
        const float strip_width = std::max(0.f, in_.width - left - kRightSpacer);
        // The bar's 1-point bottom border lies inside its height.
        const Rect strip{left, 0, strip_width, kTabBarHeight - 1};
        add(WindowPart::TabStrip, "tab-strip", std::nullopt, strip);
        out_.tab_strip_width = strip_width;
        // With no active workspace, the bar and the empty strip are all that is laid out.
        const model::Workspace* workspace = active_workspace(group_);
        if (workspace == nullptr) return;

        // A tab's clamped width, its title's natural width, and its pane-count width (0 when the
        // tab has one pane).
        struct Measured {
            float width, title_width, count_width;
        };
        std::vector<Measured> sizes;
        std::vector<std::string> titles;
        float total = 0;
        for (const model::Tab& tab : workspace->tabs) {
            const std::size_t panes = tab.tree.panes().size();
            // Titles come from the caller's callback. Without one, every title is empty and each
            // tab falls back to the minimum width.
            titles.push_back(in_.tab_title ? in_.tab_title(tab) : std::string());
            const float title = text_width(titles.back(), 12);
            const float count = panes > 1 ? text_width(std::to_string(panes), 10) : 0;
            // The count label and its gap are reserved only for split tabs. A 60-point title with
            // 3 panes and a 7-point count gives 32+60+8+7 = 107, clamped to 110.
            const float natural = 2 * kTabPadding + title + (panes > 1 ? kGap + count : 0);
            sizes.push_back({std::clamp(natural, kTabMinWidth, kTabMaxWidth), title, count});
            total += sizes.back().width;
        }
        out_.tab_content_width = total;
        // Scroll is clamped so the last tab can reach the strip's right edge but no further. A
        // total of 900 in a 600-wide strip allows 0 to 300.
        const float scroll = std::clamp(in_.tab_scroll, 0.f, std::max(0.f, total - strip_width));
        // Tabs start at the strip's left minus the scroll. Tabs pushed outside the strip stay in
        // the list and are hidden by clip.
        float x = left - scroll;
        for (std::size_t index = 0; index < workspace->tabs.size(); ++index) {
            const model::Tab& tab = workspace->tabs[index];
            const Measured size = sizes[index];
            const bool active = index == workspace->active_tab_index;
            const Rect row{x, 0, size.width, strip.height};
            WindowElement& element = add(WindowPart::Tab, "tab", tab.id, row, titles[index]);
            element.active = active;
            element.index = index;
            element.clip = strip;
            const std::size_t panes = tab.tree.panes().size();
            // The title gets what the padding and count leave. In the 110-wide example, room =
            // 110-32-15 = 63, so a 60-point title keeps its width.
            const float room = size.width - 2 * kTabPadding - (panes > 1 ? kGap + size.count_width : 0);
            const float title_width = std::min(size.title_width, std::max(0.f, room));
            // The title is copied to a local before the next add, which may move the vector that
            // element lives in.
            const std::string title = element.text;
            // Title and count are centred vertically in the strip using the cached line height for
            // their size.
            const float title_height = line_height(12);
            WindowElement& title_element = add(WindowPart::TabTitle, "tab-title", tab.id,
                                               {x + kTabPadding, (row.height - title_height) / 2, title_width,
                                                title_height},
                                               title, 12);
            title_element.active = active;
            title_element.clip = strip;
            if (panes > 1) {
                const std::string count = std::to_string(panes);
                const float height = line_height(10);
                add(WindowPart::TabPaneCount, "tab-pane-count", tab.id,
                    {x + kTabPadding + title_width + kGap, (row.height - height) / 2, size.count_width, height}, count,
                    10)
                    .clip = strip;
            }
            // Badges appear only while hints are shown and only on the first nine tabs, labelled
            // '^' plus 1 to 9. Each sits 2 points from the top, 14 high, and 4 points in from the
            // tab's right edge.
            if (out_.hints && index < 9) {
                std::string badge(1, '^');
                badge += std::to_string(index + 1);
                const float width = text_width(badge, 10) + 8;
                add(WindowPart::TabBadge, "tab-badge", tab.id, {x + size.width - 4 - width, 2, width, 14}, badge, 10)
                    .clip = strip;
            }
            x += size.width;
        }
    }

    // The list of workspaces must come before its rows in paint order, yet its height depends on
    // the footer. So the footer is laid out first, cut out of the list, and put back at the end.
    void sidebar(float width, float height) {
        const bool wide = group_.sidebar == model::SidebarMode::On;
        const float top = kTabBarHeight;
        add(WindowPart::Sidebar, "sidebar", std::nullopt, {0, top, width, height});
        // The 1-point right border lies inside the width.
        const float inner = width - 1;
        float list_top = top;
        float list_bottom = top + height;
        if (wide) {
            add(WindowPart::SidebarHeader, "workspaces-header", std::nullopt, {0, top, inner, kHeaderHeight},
                "WORKSPACES", 12);
            list_top += kHeaderHeight;
        }
        // The connection button sits at the bottom right, kFooterPadding from the edges. The
        // list's bottom moves up to the button's top.
        if (in_.relay) {
            const float footer_top = list_bottom - kMobileHeight - kFooterPadding;
            WindowElement& button =
                add(WindowPart::MobileButton, "mobile-connection", std::nullopt,
                    {inner - kFooterPadding - kMobileWidth, footer_top, kMobileWidth, kMobileHeight}, "\u203a_", 10);
            button.active = in_.relay_active;
            list_bottom = footer_top;
        }
        if (wide) {
            // The hint block is 26 points plus one 11-point line, and it sits right above the
            // footer, or above the sidebar's bottom when there is no footer.
            const float hint_height = 2 * 13 + line_height(11);
            list_bottom -= hint_height;
            add(WindowPart::ShortcutHint, "shortcut-hint", std::nullopt, {0, list_bottom, inner, hint_height},
                shortcut_hint(inner - 2 * kSidebarTextPadding), 11);
        }
        // Later siblings keep their size: the list takes what is left, down to nothing.
        const Rect list{0, list_top, inner, std::max(0.f, list_bottom - list_top)};
        // The list goes before its rows and the footer's elements after, for the painting order.
        const std::size_t list_at = out_.elements.size() - (wide ? 1 : 0) - (in_.relay ? 1 : 0);
        std::vector<WindowElement> after(out_.elements.begin() + static_cast<std::ptrdiff_t>(list_at),
                                         out_.elements.end());
        // Dropping the footer here keeps the rows contiguous directly after the list element,
        // which the scroll loop below relies on.
        out_.elements.resize(list_at);
        add(WindowPart::WorkspaceList, "workspaces", std::nullopt, list);
        out_.workspace_list_height = list.height;

        const float row_width = inner - 2 * kListPadding;
        const float start = list.y;
        // Wide lists start flush with the list's top; narrow lists start 8 points down. Rows are
        // first placed as if unscrolled.
        float content = wide ? 0 : kListPadding;
        std::vector<std::size_t> rows;
        for (std::size_t index = 0; index < group_.workspaces.size(); ++index) {
            const float row_height = wide ? wide_row(index, kListPadding, start + content, row_width)
                                          : narrow_row(index, kListPadding, start + content, row_width);
            // Every row, including the last, adds its height plus the margin. This sum is the
            // scrollable content height.
            content += row_height + kRowMargin;
        }
        out_.workspace_content_height = content;
        // Scroll is clamped the same way as the tabs: 0 up to the content's overflow, or 0 when
        // everything fits.
        const float scroll = std::clamp(in_.workspace_scroll, 0.f, std::max(0.f, content - list.height));
        // Every element after the list element is a row or a row's part, so each is shifted up by
        // the scroll and clipped to the list.
        for (std::size_t at = list_at + 1; at < out_.elements.size(); ++at) {
            out_.elements[at].rect.y -= scroll;
            out_.elements[at].clip = list;
        }
        out_.elements.insert(out_.elements.end(), after.begin(), after.end());
    }

    // Returns the widest hint that fits the room, or an empty string when even the shortest is too
    // wide.
    std::string shortcut_hint(float room) const {
        for (std::string_view hint : kShortcutHints) {
            if (text_width(hint, 11) <= room) return std::string(hint);
        }
        return {};
    }

    // The path shown under a wide row is the directory of the focused pane in the workspace's
    // active tab. It is found by id in the group's panes and is empty when there is no active tab
    // or no matching pane.
    std::string directory_line(const model::Workspace& workspace) const {
        if (workspace.active_tab_index >= workspace.tabs.size()) return {};
        const std::uint64_t focused = workspace.tabs[workspace.active_tab_index].focused_pane_id;
        for (const model::Pane& pane : group_.panes) {
            if (pane.id == focused) return home_shortened(pane.directory, in_.home);
        }
        return {};
    }

    // Two lines: the name, with the shortcut label right-aligned beside it, and the directory
    // below. Returns the row height.
    float wide_row(std::size_t index, float x, float y, float width) {
        const model::Workspace& workspace = group_.workspaces[index];
        const bool active = index == group_.active_workspace_index;
        // Only the first nine workspaces get a shortcut label.
        const std::string hint = index < 9 ? std::string(kCommandPrefix) + std::to_string(index + 1) : std::string();
        const std::string directory = directory_line(workspace);
        // The first line is tall enough for both the 13-point name and the 11-point label, so both
        // sit on one baseline box.
        const float line = std::max(line_height(13), line_height(11));
        const float second = line_height(11);
        // Padding above and below, both lines, and a margin between them.
        const float height = 2 * kWideRowPadding + line + kRowMargin + second;
        WindowElement& row = add(WindowPart::WorkspaceRow, "workspace", workspace.id, {x, y, width, height}, workspace.name);
        row.active = active;
        row.index = index;
        const float inner = width - 2 * kWideRowPadding;
        const float hint_width = text_width(hint, 11);
        // The name's width leaves room for the label and a gap. Without a label it takes the full
        // inner width, and it never goes below 0.
        const float name_width = std::max(0.f, inner - (hint.empty() ? 0 : hint_width + kGap));
        add(WindowPart::WorkspaceName, "workspace-name", workspace.id, {x + kWideRowPadding, y + kWideRowPadding,
                                                                      name_width, line},
            workspace.name, 13)
            .active = active;
        if (!hint.empty()) {
            add(WindowPart::WorkspaceHint, "workspace-hint", workspace.id,
                {x + width - kWideRowPadding - hint_width, y + kWideRowPadding, hint_width, line}, hint, 11);
        }
        add(WindowPart::WorkspaceDirectory, "workspace-directory", workspace.id,
            {x + kWideRowPadding, y + kWideRowPadding + line + kRowMargin, inner, second}, directory, 11);
        return height;
    }

    // Fixed-height row with the 1-based number above the name. The pair is centred vertically: top
    // = y + (60 - number height - 4 - name height) / 2.
    float narrow_row(std::size_t index, float x, float y, float width) {
        const model::Workspace& workspace = group_.workspaces[index];
        const bool active = index == group_.active_workspace_index;
        const std::string number = std::to_string(index + 1);
        WindowElement& row =
            add(WindowPart::WorkspaceRow, "workspace", workspace.id, {x, y, width, kNarrowRowHeight}, workspace.name);
        row.active = active;
        row.index = index;
        const float number_height = line_height(17);
        const float name_height = line_height(10);
        const float top = y + (kNarrowRowHeight - number_height - kRowMargin - name_height) / 2;
        const float inner = width - 2 * kNarrowRowPadding;
        add(WindowPart::WorkspaceNumber, "workspace-number", workspace.id,
            {x + kNarrowRowPadding, top, inner, number_height}, number, 17)
            .active = active;
        add(WindowPart::WorkspaceName, "workspace-name", workspace.id,
            {x + kNarrowRowPadding, top + number_height + kRowMargin, inner, name_height}, workspace.name, 10)
            .active = active;
        return kNarrowRowHeight;
    }

    // A row holding a copyable message across its padded width; its height.
    float message_row(WindowPart part, std::string_view row_id, std::string_view message_id,
                      std::optional<std::uint64_t> number, float x, float y, float width, const std::string& text,
                      float right_room = 0, float row_height = 0) {
        // The row is at least as tall as the copy button plus vertical padding. With a 15-point
        // line that is 16+22 = 38, unless row_height asks for more.
        const float height = std::max(row_height, 2 * kRowPaddingY + std::max(kCopyButtonHeight, line_height(12)));
        add(part, row_id, number, {x, y, width, height}, text);
        // The message box is inset by the padding and also gives up right_room, which callers use
        // for their own buttons.
        add(WindowPart::Message, message_id, number,
            {x + kRowPaddingX, y + kRowPaddingY, std::max(0.f, width - 2 * kRowPaddingX - right_room),
             height - 2 * kRowPaddingY},
            text);
        return height;
    }

    // Stacks the optional search bar, the status row and the read-only banners down from the tab
    // bar. The pane area then takes the remaining height.
    void main_column(float x, float width, float height) {
        float y = kTabBarHeight;
        const float bottom = kTabBarHeight + height;
        if (in_.searching) {
            add(WindowPart::SearchBar, "search-bar", std::nullopt, {x, y, width, kSearchBarHeight});
            // Every search item is centred on this line, half a point above the bar's true middle.
            const float middle = y + (kSearchBarHeight - 1) / 2;
            float at = x + kRowPaddingX;
            // Measures a label, places it at the running x, and advances past it plus padding, so
            // the items line up left to right.
            auto item = [&](WindowPart part, std::string_view id, std::string label) {
                const float w = text_width(label, 12);
                const float h = line_height(12);
                add(part, id, std::nullopt, {at, middle - h / 2, w, h}, std::move(label));
                at += w + kRowPaddingX;
            };
            item(WindowPart::SearchLabel, "find-label", "Find");
            // The text field is placed only when an editor exists. Otherwise the buttons follow
            // "Find" directly.
            if (in_.editor) {
                add(WindowPart::SearchField, "search-field", std::nullopt,
                    {at, middle - kSearchFieldHeight / 2, kSearchFieldWidth, kSearchFieldHeight});
                at += kSearchFieldWidth + kRowPaddingX;
            }
            item(WindowPart::FindButton, "find-previous", "\u2191");
            item(WindowPart::FindButton, "find-next", "\u2193");
            item(WindowPart::FindButton, "find-close", "Esc to close");
            y += kSearchBarHeight;
        }
        if (in_.disconnected || in_.status) {
            // When both are set, the disconnection message replaces the status.
            y += message_row(WindowPart::StatusRow, "status-row", "copy-status-message", std::nullopt, x, y, width,
                             in_.disconnected ? *in_.disconnected : *in_.status);
        }
        // Banners appear only while connected and when a read-only callback is given.
        if (!in_.disconnected && in_.readonly) y = banners(x, y, width);
        const Rect area{x, y, width, std::max(0.f, bottom - y)};
        add(WindowPart::PaneArea, "pane-area", std::nullopt, area);
        out_.pane_area = area;
        // The panes are placed within the bounds the caller last measured, not within the area
        // just computed.
        pane_area();
    }

    // One banner for each shown pane that the callback reports as read-only. Position counts all
    // shown panes, so the number matches the pane's place among visible panes. Returns the y below
    // the last banner.
    float banners(float x, float y, float width) {
        const std::vector<std::uint64_t> visible = shown_panes(group_);
        for (std::size_t position = 0; position < visible.size(); ++position) {
            const std::uint64_t pane = visible[position];
            if (!in_.readonly(pane)) continue;
            const std::string text =
                visible.size() == 1
                    ? std::string("Read-only: another Fennet client holds control of this terminal.")
                    : "Pane " + std::to_string(position + 1) + " is read-only: another Fennet client holds control.";
            const float retry_width = text_width("Retry control", 12) + 16;
            const float take_width = text_width("Take control\u2026", 12) + 16;
            const float button_height = line_height(12) + 8;
            // The message text gives up room for both buttons and their gaps.
            const float room = retry_width + take_width + 2 * kRowPaddingX;
            const float height = message_row(WindowPart::Banner, "readonly-banner", "copy-readonly-message", pane, x,
                                             y, width, text, room, 2 * kRowPaddingY + button_height);
            const float button_y = y + (height - button_height) / 2;
            // "Take control" is right-aligned, and "Retry control" sits one padding to its left.
            // Both are centred vertically in the row.
            const float take_x = x + width - kRowPaddingX - take_width;
            add(WindowPart::BannerButton, "retry-control", pane,
                {take_x - kRowPaddingX - retry_width, button_y, retry_width, button_height}, "Retry control");
            add(WindowPart::BannerButton, "take-control", pane, {take_x, button_y, take_width, button_height},
                "Take control\u2026");
            y += height;
        }
        return y;
    }

    // Places the active tab's panes. Tree layout runs in local coordinates from 0 to the bounds'
    // size, and each rectangle is then offset by the bounds' origin.
    void pane_area() {
        const Rect bounds = in_.pane_area_bounds;
        // The panes wait for the first measured bounds.
        if (bounds.width <= 0 || bounds.height <= 0) return;
        // With no workspaces at all, the area shows the empty state instead of panes.
        if (group_.workspaces.empty()) {
            empty_state(bounds);
            return;
        }
        const model::Tab* tab = active_tab(group_);
        if (tab == nullptr) return;
        const Rect whole{0, 0, bounds.width, bounds.height};
        std::vector<std::pair<std::uint64_t, Rect>> entries;
        // A zoomed tab shows only its focused pane, filling the whole area.
        if (tab->zoomed) {
            entries.emplace_back(tab->focused_pane_id, whole);
        } else {
            tab->tree.layout(whole, entries);
        }
        // With one visible pane, there are no headers and no focus highlight on the pane.
        const bool single = tab->zoomed || entries.size() < 2;
        for (const auto& [pane, cell] : entries) {
            // Insetting never shrinks a pane below 1 point in either direction.
            const Rect outer{bounds.x + cell.x + kPaneInset, bounds.y + cell.y + kPaneInset,
                             std::max(cell.width - 2 * kPaneInset, 1.f), std::max(cell.height - 2 * kPaneInset, 1.f)};
            const bool focused = pane == tab->focused_pane_id;
            add(WindowPart::Pane, "pane", pane, outer).active = focused && !single;
            // Header and body lie inside the 1-point border.
            Rect body{outer.x + 1, outer.y + 1, std::max(0.f, outer.width - 2), std::max(0.f, outer.height - 2)};
            if (!single) {
                const Rect header{body.x, body.y, body.width, std::min(kPaneHeaderHeight, body.height)};
                add(WindowPart::PaneHeader, "pane-header", pane, header).active = focused;
                // Focused and unfocused panes get different marks.
                const std::string mark = focused ? "\u25cf" : "\u25cb";
                const float mark_width = text_width(mark, 10);
                const float text_h = line_height(10);
                const float text_y = header.y + (header.height - text_h) / 2;
                add(WindowPart::PaneMark, "pane-mark", pane,
                    {header.x + kPaneHeaderPadding, text_y, mark_width, text_h}, mark, 10)
                    .active = focused;
                // A pane shows the fallback title unless the title map has a non-empty entry for
                // it.
                std::string title = "Terminal";
                if (in_.terminal_titles) {
                    if (auto found = in_.terminal_titles->find(pane);
                        found != in_.terminal_titles->end() && !found->second.empty()) {
                        title = found->second;
                    }
                }
                const float title_x = header.x + kPaneHeaderPadding + mark_width + kGap;
                add(WindowPart::PaneTitle, "pane-title", pane,
                    {title_x, text_y, std::max(0.f, header.x + header.width - kPaneHeaderPadding - title_x), text_h},
                    std::move(title), 10)
                    .active = focused;
                // The body starts below the header and loses its height, clamped at 0.
                body.y += header.height;
                body.height = std::max(0.f, body.height - header.height);
            }
            add(WindowPart::PaneBody, "pane-body", pane, body);
            // With no has_terminal callback, every pane counts as having no terminal.
            const bool has_terminal = in_.has_terminal && in_.has_terminal(pane);
            // Placeholder text appears only when no overlay is open and the pane has no terminal.
            // A recorded error for the pane is shown in place of the starting text.
            if (!in_.overlay_open && !has_terminal) {
                const Rect inside{body.x + kBodyPadding, body.y + kBodyPadding,
                                  std::max(0.f, body.width - 2 * kBodyPadding),
                                  std::max(0.f, body.height - 2 * kBodyPadding)};
                const std::string* error = nullptr;
                if (in_.terminal_errors) {
                    if (auto found = in_.terminal_errors->find(pane); found != in_.terminal_errors->end()) {
                        error = &found->second;
                    }
                }
                if (error) {
                    add(WindowPart::Message, "copy-pane-error", pane, inside, *error, 13);
                } else {
                    add(WindowPart::PaneText, "pane-text", pane, inside, "Starting terminal\u2026", 13);
                }
            }
        }
        // Zoomed tabs show one pane, so they get no dividers.
        if (tab->zoomed) return;
        std::vector<DividerEntry> dividers;
        pane_area::collect(tab->tree, whole, dividers);
        for (const DividerEntry& divider : dividers) {
            // A horizontal split divides widths, so its line is vertical at x + ratio*width,
            // centred by half the thickness. An 800-wide rect at ratio 0.5 gives x = 398, width 4.
            const Rect line = divider.axis == model::Axis::Horizontal
                                  ? Rect{divider.rect.x + divider.ratio * divider.rect.width - kDividerThickness / 2,
                                         divider.rect.y, kDividerThickness, divider.rect.height}
                                  : Rect{divider.rect.x,
                                         divider.rect.y + divider.ratio * divider.rect.height - kDividerThickness / 2,
                                         divider.rect.width, kDividerThickness};
            // Dividers keep the split id and axis so a hit can be traced back to the split to
            // resize.
            add(WindowPart::Divider, "splitter", divider.split_id,
                {bounds.x + line.x, bounds.y + line.y, line.width, line.height})
                .axis = divider.axis;
        }
    }

    // Three cases. Connected with no workspaces shows one line. Disconnected without a launcher
    // shows the message. Otherwise it shows the waiting text, two launcher buttons, and any error
    // and status below them.
    void empty_state(const Rect& bounds) {
        add(WindowPart::EmptyState, "empty-state", std::nullopt, bounds);
        const float x = bounds.x + kBodyPadding;
        const float width = std::max(0.f, bounds.width - 2 * kBodyPadding);
        float y = bounds.y + kBodyPadding;
        constexpr float kSize = 14;
        // A message's text wraps in the box its copy button (as wide as it is high) and the gap leave.
        const float message_width = std::max(0.f, width - kCopyButtonHeight - kGap);
        // Messages wrap in the narrower box and are never lower than the copy button. Other text
        // wraps at the full width. Each item advances y by its height plus a gap.
        auto text = [&](WindowPart part, std::string_view id, std::string value) {
            const float height = part == WindowPart::Message
                                     ? std::max(kCopyButtonHeight, text_height(value, kSize, message_width))
                                     : text_height(value, kSize, width);
            add(part, id, std::nullopt, {x, y, width, height}, std::move(value), kSize);
            y += height + kGap;
        };
        if (!in_.disconnected) {
            text(WindowPart::EmptyText, "empty-text", "No workspaces. Create a workspace to start a Fennet shell.");
            return;
        }
        if (in_.launcher == LauncherShown::None) {
            text(WindowPart::Message, "copy-empty-connection", *in_.disconnected);
            return;
        }
        const std::string waiting = "Waiting for local Fennet. Start its server to connect.";
        const float waiting_height = text_height(waiting, kSize, width);
        add(WindowPart::EmptyText, "empty-text", std::nullopt, {x, y, width, waiting_height}, waiting, kSize);
        y += waiting_height + 12;
        // Each button is 24 points wider than its label and 16 taller than one line. Only the
        // first can be active, while the launcher is running.
        auto button = [&](std::string_view id, std::string label, bool active) {
            const float w = text_width(label, kSize) + 24;
            const float h = line_height(kSize) + 16;
            add(WindowPart::LauncherButton, id, std::nullopt, {x, y, w, h}, std::move(label), kSize).active = active;
            y += h;
        };
        const bool running = in_.launcher == LauncherShown::Running;
        button("start-fennet", running ? "Starting\u2026" : "start fennet", running);
        // This puts 20 points between the two buttons.
        y += 12 + 8;
        button("start-local-terminal", "start as local terminal without fennet", false);
        y += kGap;
        if (in_.launch_error) text(WindowPart::Message, "copy-launcher-error", *in_.launch_error);
        if (in_.status) text(WindowPart::Message, "copy-empty-status", *in_.status);
    }

    const model::WorkspaceGroup& group_;
    const WindowLayoutInput& in_;
    const MeasureText& measure_;
    WindowLayout out_;
    // Heights of one line of text, keyed by font size and filled by line_height.
    std::map<float, float> line_heights_;
};

}  // namespace

// Builds a fresh layout on every call. Nothing is kept between calls.
WindowLayout window_layout(const model::WorkspaceGroup& group, const WindowLayoutInput& input,
                           const MeasureText& measure) {
    return Builder(group, input, measure).build();
}

// Scans from the last element painted, so the topmost hit wins. Only interactive parts count, and
// a clipped element must also contain the point inside its clip. The tab bar is painted first, so
// it is hit only where no tab lies.
const WindowElement* window_element_at(const WindowLayout& layout, float x, float y) {
    for (auto element = layout.elements.rbegin(); element != layout.elements.rend(); ++element) {
        switch (element->part) {
            case WindowPart::Tab:
            case WindowPart::WorkspaceRow:
            case WindowPart::MobileButton:
            case WindowPart::FindButton:
            case WindowPart::BannerButton:
            case WindowPart::Divider:
            case WindowPart::LauncherButton:
            case WindowPart::Pane:
            case WindowPart::TabBar:
                if (element->rect.contains(x, y) && (!element->clip || element->clip->contains(x, y))) {
                    return &*element;
                }
                break;
            default:
                break;
        }
    }
    return nullptr;
}

// Returns the first element in paint order with the id. A null number matches any number.
const WindowElement* find_element(const WindowLayout& layout, std::string_view id,
                                  std::optional<std::uint64_t> number) {
    for (const WindowElement& element : layout.elements) {
        if (element.id == id && (!number || element.number == number)) return &element;
    }
    return nullptr;
}

// With an active workspace, the title is its name, a dash, and the window name. Otherwise it is
// the window name alone.
std::string window_title(const model::WorkspaceGroup& group, std::string_view window_name) {
    if (const model::Workspace* workspace = active_workspace(group)) {
        return workspace->name + " \u2014 " + std::string(window_name);
    }
    return std::string(window_name);
}

// Hints show only while the window is active and control is held. An open overlay or a focused
// editor hides them.
bool tab_hints_shown(const WindowLayoutInput& input) {
    return input.window_active && input.control_held && !input.overlay_open && !(input.editor && input.editor_focused);
}

// Compares whole path components, so repeated or trailing slashes don't matter and "/home/ab" does
// not match home "/home/a". "/home/a/src" becomes "~/src", and home itself becomes "~". Both paths
// must be absolute. A home of "/" has no components, so every absolute path gets a "~" prefix.
std::string home_shortened(std::string_view directory, std::string_view home) {
    auto components = [](std::string_view path) {
        std::vector<std::string_view> parts;
        std::size_t at = 0;
        // Running to size inclusive keeps the component after the last slash, and empty components
        // between slashes are skipped.
        while (at <= path.size()) {
            const std::size_t end = std::min(path.find('/', at), path.size());
            if (end > at) parts.push_back(path.substr(at, end - at));
            at = end + 1;
        }
        return parts;
    };
    const std::vector<std::string_view> home_parts = components(home);
    const std::vector<std::string_view> parts = components(directory);
    if (!home.empty() && home.front() == '/' && !directory.empty() && directory.front() == '/' &&
        parts.size() >= home_parts.size() && std::equal(home_parts.begin(), home_parts.end(), parts.begin())) {
        std::string shortened = "~";
        for (std::size_t index = home_parts.size(); index < parts.size(); ++index) {
            shortened += '/';
            shortened += parts[index];
        }
        return text::lossy_utf8(shortened);
    }
    return text::lossy_utf8(directory);
}

// Searches depth-first, first child before second. Returns nullopt for a leaf or when no split has
// the id.
std::optional<float> ratio(const model::PaneTree& tree, std::uint64_t split_id) {
    const model::PaneTree::Split* split = tree.as_split();
    if (split == nullptr) return std::nullopt;
    if (split->id == split_id) return split->ratio;
    if (std::optional<float> found = ratio(*split->first, split_id)) return found;
    return ratio(*split->second, split_id);
}

// Records each split in preorder together with the rectangle it divides, then recurses into the
// children's shares. A horizontal split at ratio 0.25 over width 800 gives 200 to the first child
// and 600, starting 200 in, to the second.
void pane_area::collect(const model::PaneTree& tree, Rect rect, std::vector<DividerEntry>& out) {
    const model::PaneTree::Split* split = tree.as_split();
    if (split == nullptr) return;
    out.push_back({split->id, split->ratio, split->axis, rect});
    const float r = split->ratio;
    const auto [x, y, w, h] = rect;
    if (split->axis == model::Axis::Horizontal) {
        collect(*split->first, {x, y, w * r, h}, out);
        collect(*split->second, {x + w * r, y, w * (1 - r), h}, out);
    } else {
        collect(*split->first, {x, y, w, h * r}, out);
        collect(*split->second, {x, y + h * r, w, h * (1 - r)}, out);
    }
}

const model::Workspace* active_workspace(const model::WorkspaceGroup& group) {
    // An out-of-range index, which includes any index into an empty list, yields null.
    if (group.active_workspace_index >= group.workspaces.size()) return nullptr;
    return &group.workspaces[group.active_workspace_index];
}

model::Workspace* active_workspace(model::WorkspaceGroup& group) {
    // Reuses the const lookup. The cast only restores the mutability the caller already had.
    return const_cast<model::Workspace*>(active_workspace(std::as_const(group)));
}

const model::Tab* active_tab(const model::WorkspaceGroup& group) {
    const model::Workspace* workspace = active_workspace(group);
    // Null when there is no active workspace or its tab index is out of range.
    if (workspace == nullptr || workspace->active_tab_index >= workspace->tabs.size()) return nullptr;
    return &workspace->tabs[workspace->active_tab_index];
}

model::Tab* active_tab(model::WorkspaceGroup& group) {
    return const_cast<model::Tab*>(active_tab(std::as_const(group)));
}

// Returns the panes the tab shows: just the focused one when zoomed, otherwise every pane in tree
// order. It returns empty without an active tab.
std::vector<std::uint64_t> shown_panes(const model::WorkspaceGroup& group) {
    const model::Tab* tab = active_tab(group);
    if (tab == nullptr) return {};
    if (tab->zoomed) return {tab->focused_pane_id};
    return tab->tree.panes();
}

}  // namespace wendlow::app
