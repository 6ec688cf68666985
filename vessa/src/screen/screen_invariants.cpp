/*
 * Collects readable descriptions of broken screen invariants; an empty result means none were
 * found. One walk over the page list checks the back links, the column width, and the row and byte
 * totals, and runs the per-page check on uncompressed pages. Under ScreenPages::ActiveArea that
 * check starts at the node holding the active area's top row. It then checks that every tracked
 * pin lies on a listed node within its page's rows. Last come the cursor's checks: its pin must be
 * in the list and match cursor.x/y, its cached row and cell must match, and its style and
 * hyperlink ids must agree with their records.
 */
#include "screen/screen_invariants.h"

#include <algorithm>

#include <fmt/format.h>

#include "screen/page_invariants.h"

namespace vessa {

// Without coverage probes in a fuzzing build, like the page check.
#if defined(__clang__)
__attribute__((no_sanitize("coverage")))
#endif
std::vector<std::string> screenInvariantViolations(Screen& screen, PageScan scan, ScreenPages pages) {
    std::vector<std::string> problems;
    PageList& list = screen.pages();
    // With ScreenPages::ActiveArea this starts false and turns true at the active area's top node.
    // It is only OR-ed afterwards, so every later node is checked too, while nodes wholly in the
    // scrollback before it are skipped.
    bool inActiveArea = pages == ScreenPages::All;
    const PageNode* activeTop = list.topLeft(PointTag::Active).node;
    std::uint64_t rows = 0;
    std::uint64_t bytes = 0;
    PageNode* previous = nullptr;
    bool cursorNodeFound = false;
    for (PageNode* node = list.first(); node != nullptr; node = node->next) {
        // previous trails one node behind, so each node's prev must be the node visited just
        // before it, or null for the first.
        if (node->prev != previous) problems.push_back("broken prev link");
        rows += node->header().size.rows;
        // Large-memory pages count their own memory length and every other page the list's
        // standard page size, which is the sum compared with totalPageBytes below.
        bytes += node->largeMemory ? node->header().memoryLength : list.pageBytes();
        if (node->header().size.cols != list.cols()) problems.push_back("page with other columns than the list");
        // References held outside the page: only the cursor's page receives the cursor's nonzero
        // style and hyperlink ids, and every other page gets an empty set.
        ExternalReferences external;
        if (node == screen.cursor.pagePin->node) {
            cursorNodeFound = true;
            if (screen.cursor.styleId != 0) external.styles.push_back(screen.cursor.styleId);
            if (screen.cursor.hyperlinkId != 0) external.hyperlinks.push_back(screen.cursor.hyperlinkId);
        }
        inActiveArea |= node == activeTop;
        if (inActiveArea && !node->compressed()) {
            for (std::string& problem : pageInvariantViolations(node->page(), external, scan)) {
                problems.push_back(fmt::format("page {}: {}", node->serial, problem));
            }
        }
        previous = node;
    }
    // After the loop previous is the last node reached through next links, or null for an empty
    // list.
    if (list.last() != previous) problems.push_back("last node is not the end of the list");
    if (list.totalRows() != rows) problems.push_back(fmt::format("total rows {} but pages hold {}", list.totalRows(), rows));
    if (list.totalPageBytes() != bytes) problems.push_back("total page bytes out of step");
    if (rows < list.rows()) problems.push_back("fewer rows than the active area");
    for (Pin* pin : list.trackedPins()) {
        bool found = false;
        // Each pin rescans the whole list, so the cost is pins times nodes; the pin's row is
        // bounded only once its node is known to be listed.
        for (PageNode* node = list.first(); node != nullptr; node = node->next) found |= node == pin->node;
        if (!found) {
            problems.push_back("tracked pin on a node outside the list");
        } else if (pin->y >= pin->node->header().size.rows) {
            problems.push_back(fmt::format("tracked pin row {} past its page's {} rows", pin->y, pin->node->header().size.rows));
        }
    }
    if (!cursorNodeFound) {
        problems.push_back("cursor pin outside the list");
        // Returns early because every check below dereferences the cursor pin's node.
        return problems;
    }
    const Pin& cursorPin = *screen.cursor.pagePin;
    const auto point = list.pointFromPin(PointTag::Active, cursorPin);
    // x is compared on the pin directly and y through its active-area point; a pin with no active
    // point also counts as a mismatch.
    if (!point || point->y != screen.cursor.y || cursorPin.x != screen.cursor.x) {
        problems.push_back(fmt::format("cursor at {},{} but its pin is at active {}", screen.cursor.x, screen.cursor.y,
                                       point ? fmt::format("{},{}", point->x, point->y) : "nowhere"));
    }
    Page& page = cursorPin.node->page();
    if (screen.cursor.pageRow != &page.row(cursorPin.y) || screen.cursor.pageCell != &page.cells(page.row(cursorPin.y))[cursorPin.x]) {
        problems.push_back("cursor row or cell reference is stale");
    }
    // The id must be nonzero exactly when the style is not the default: id 0 with a default style
    // passes, while id 5 with a default style, or id 0 with a non-default style, fails.
    if ((screen.cursor.styleId != 0) == screen.cursor.style.isDefault()) {
        problems.push_back("cursor style id and style disagree");
    }
    if (screen.cursor.styleId != 0 && !(page.styles.get(page.memory, screen.cursor.styleId) == screen.cursor.style)) {
        problems.push_back("cursor style id names another style");
    }
    if ((screen.cursor.hyperlinkId != 0) != (screen.cursor.hyperlink != nullptr)) {
        problems.push_back("cursor hyperlink id and record disagree");
    }
    return problems;
}

}  // namespace vessa
