/*
 * Checks that pageInvariantViolations names each kind of page damage it is built to catch, and
 * stays silent on a sound page or on damage it must allow. Each case damages a freshly built page
 * and gives a substring that the joined list of violations must contain.
 */
#include "screen/page_invariants.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "screen/owned_page.h"

namespace vessa {
namespace {

// A page of 8x6 cells with the top-left 4x3 in use; each case breaks one thing the page keeps
// in step and names a violation the check must report (or none, for damage it must allow).
TEST(PageInvariants, ReportEachKindOfDamage) {
    struct Case {
        const char* name;
        std::function<void(Page&)> damage;
        const char* expected;  // a substring of one violation; empty: the page is sound
    };
    const Case cases[] = {
        {"untouched", [](Page&) {}, ""},
        {"style past the used columns", [](Page& page) { page.cell(0, 6).setStyleId(3); },
         "unused cell 0,6 holds managed memory"},
        {"hyperlink on a row past the used ones", [](Page& page) { page.cell(4, 0).setHyperlink(true); },
         "unused cell 4,0 holds managed memory"},
        {"grapheme in the last cell of the block",
         [](Page& page) { page.cell(5, 7).setContentTag(Cell::ContentTag::CodepointGrapheme); },
         "unused cell 5,7 holds managed memory"},
        {"stale rows of a recycled block are allowed",
         [](Page& page) {
             // With clearedRows set to 4, the style left in row 5 below counts as stale recycled
             // content, so this case expects no violation.
             page.clearedRows = 4;
             page.cell(5, 7).setStyleId(3);
         },
         ""},
        {"two rows on one cell block",
         [](Page& page) { page.row(2).word = (page.row(2).word & ~0xFFFF'FFFFull) | page.row(1).cells(); },
         "row 2 shares its cells offset"},
        {"a cell block between two", [](Page& page) { page.row(2).word += 8; }, "row 2 has a stray cells offset"},
        {"a style that was never handed out",
         [](Page& page) {
             // Row 1 is flagged styled as well, so the only mismatch left is the unknown style id
             // 9.
             page.cell(1, 1).setStyleId(9);
             page.row(1).set(Row::kStyled, true);
         },
         "cells use style 9 that was never handed out"},
        {"a style id beyond the set",
         [](Page& page) {
             // 60000 lies past any style the set could have handed out, and the message must name
             // it the same way.
             page.cell(1, 1).setStyleId(60000);
             page.row(1).set(Row::kStyled, true);
         },
         "cells use style 60000 that was never handed out"},
        {"a styled cell in an unflagged row", [](Page& page) { page.cell(2, 3).setStyleId(1); },
         "row 2 misses its styled flag"},
    };
    for (const Case& c : cases) {
        // A fresh page per case keeps the damage from one case out of the next.
        OwnedPage page({8, 6, 128, 192, 8192, 2048}, {4, 3});
        c.damage(*page);
        const std::vector<std::string> violations = pageInvariantViolations(*page);
        std::string all;
        // All violations are joined, so a failing case prints every message and the expected
        // substring may match any one of them.
        for (const std::string& violation : violations) all += violation + "\n";
        // An empty expectation means the damage is allowed, so nothing at all may be reported.
        if (std::string(c.expected).empty()) {
            EXPECT_TRUE(violations.empty()) << c.name << ":\n" << all;
        } else {
            EXPECT_NE(all.find(c.expected), std::string::npos) << c.name << ":\n" << all;
        }
    }
}

}  // namespace
}  // namespace vessa
