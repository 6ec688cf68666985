/*
 * Drives GraphicsCommandParser over control strings and checks the records that build produces:
 * every delete selector letter in both cases, the fields of the frame, animation-control, compose,
 * display and transmit actions, and the base64 payload. Most cases go through parse, which feeds
 * one byte at a time and then calls build. The payload test instead calls appendPayload itself,
 * after the ';' that ends the control data.
 */
#include "protocols/graphics_command.h"

#include <gtest/gtest.h>

#include <string_view>

namespace vessa {
namespace {

// Stops at the first byte that feedByte rejects and returns its error, so a failure can come from
// a single byte or from build.
std::expected<GraphicsCommand, Error> parse(std::string_view control) {
    GraphicsCommandParser parser(1024);
    for (const char c : control)
        if (auto fed = parser.feedByte(static_cast<std::uint8_t>(c)); !fed) return std::unexpected(fed.error());
    return parser.build();
}

TEST(GraphicsCommandParser, DeleteSelectorsCarryTheirKeys) {
    using D = GraphicsDelete;
    // Each key a selector might read is sent once, with its own value, so a selector that read the
    // wrong key would show a wrong number. The leading comma separates these keys from the
    // d=<letter> pair before them.
    const std::string_view keys = ",i=1,I=2,p=3,x=4,y=5,z=-6,r=7";
    struct Case {
        char letter;
        D::Selector selector;
    };
    const Case cases[] = {
        {'a', D::All{}},
        {'i', D::ById{1, 3}},
        {'n', D::ByNumber{2, 3}},
        {'c', D::AtCursor{}},
        {'f', D::AnimationFrames{1, 2, 7}},
        {'p', D::AtCell{4, 5}},
        {'q', D::AtCellZ{4, 5, -6}},
        {'r', D::IdRange{4, 5}},
        {'x', D::Column{4}},
        {'y', D::Row{5}},
        {'z', D::ZIndex{-6}},
    };
    // Collects the members that a selector type has, in a fixed order, by testing each name with a
    // requires-expression. This lets selectors of different types be compared as plain number
    // lists, while index() checks that the alternative matches.
    const auto fields = [](const D::Selector& selector) {
        return std::visit(
            [](const auto& s) {
                std::vector<std::int64_t> out;
                if constexpr (requires { s.imageId; }) out.push_back(s.imageId);
                if constexpr (requires { s.imageNumber; }) out.push_back(s.imageNumber);
                if constexpr (requires { s.placementId; }) out.push_back(s.placementId);
                if constexpr (requires { s.frame; }) out.push_back(s.frame);
                if constexpr (requires { s.first; }) out.push_back(s.first);
                if constexpr (requires { s.last; }) out.push_back(s.last);
                if constexpr (requires { s.x; }) out.push_back(s.x);
                if constexpr (requires { s.y; }) out.push_back(s.y);
                if constexpr (requires { s.z; }) out.push_back(s.z);
                return out;
            },
            selector);
    };
    for (const Case& c : cases) {
        for (const bool upper : {false, true}) {
            // Each selector is tried as the lowercase letter and as its uppercase form. The case
            // changes only deleteData; the selector and its fields stay the same.
            const char letter = upper ? static_cast<char>(c.letter - 'a' + 'A') : c.letter;
            SCOPED_TRACE(letter);
            const auto command = parse(std::string("a=d,d=") + letter + std::string(keys));
            ASSERT_TRUE(command);
            const auto& erase = std::get<D>(command->control);
            EXPECT_EQ(erase.selector.index(), c.selector.index());
            EXPECT_EQ(fields(erase.selector), fields(c.selector));
            EXPECT_EQ(erase.deleteData, upper);
            EXPECT_EQ(erase.imageId, 1u);
            EXPECT_EQ(erase.placementId, 3u);
        }
    }
}

TEST(GraphicsCommandParser, ActionsFillTheirRecords) {
    // s and v go into the frame's nested transmission as width and height, while the other keys
    // fill the frame record itself. z=-6 checks that a negative value comes through the unsigned
    // key store.
    const auto frame = parse("a=f,i=1,x=2,y=3,c=4,r=5,z=-6,Y=7,X=1,s=8,v=9");
    ASSERT_TRUE(frame);
    const auto& f = std::get<GraphicsAnimationFrame>(frame->control);
    EXPECT_EQ((std::array{f.x, f.y, f.baseFrame, f.editFrame, f.background}), (std::array<std::uint32_t, 5>{2, 3, 4, 5, 7}));
    EXPECT_EQ(f.gap, -6);
    EXPECT_TRUE(f.overwrite);
    EXPECT_EQ(f.transmission.imageId, 1u);
    EXPECT_EQ(f.transmission.width, 8u);
    EXPECT_EQ(f.transmission.height, 9u);

    const auto control = parse("a=a,i=1,I=2,p=3,r=4,z=-5,c=6,v=7,s=3");
    ASSERT_TRUE(control);
    const auto& a = std::get<GraphicsAnimationControl>(control->control);
    EXPECT_EQ((std::array{a.imageId, a.imageNumber, a.placementId, a.frame, a.currentFrame, a.loops}),
              (std::array<std::uint32_t, 6>{1, 2, 3, 4, 6, 7}));
    EXPECT_EQ(a.gap, -5);
    EXPECT_EQ(a.state, 3);
    // s=4 is above the last known state, 3, so the record keeps 0 instead.
    EXPECT_EQ(std::get<GraphicsAnimationControl>(parse("a=a,s=4")->control).state, 0);

    // C=5 is stored as 1, because any nonzero C means overwrite.
    const auto compose = parse("a=c,i=1,I=2,p=3,c=4,r=5,x=6,y=7,w=8,h=9,X=10,Y=11,C=5");
    ASSERT_TRUE(compose);
    const auto& c = std::get<GraphicsCompose>(compose->control);
    EXPECT_EQ((std::array{c.imageId, c.imageNumber, c.placementId, c.destFrame, c.sourceFrame, c.destX, c.destY,
                          c.width, c.height, c.sourceX, c.sourceY, c.overwrite}),
              (std::array<std::uint32_t, 12>{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 1}));

    const auto display = parse("a=p,i=1,I=2,p=3,x=4,y=5,w=6,h=7,X=8,Y=9,c=10,r=11,P=12,Q=13,H=-14,V=-15,z=16,C=1,U=2");
    ASSERT_TRUE(display);
    const GraphicsDisplay* d = display->display();
    ASSERT_NE(d, nullptr);
    EXPECT_EQ((std::array{d->imageId, d->imageNumber, d->placementId, d->sourceX, d->sourceY, d->sourceWidth,
                          d->sourceHeight, d->cellOffsetX, d->cellOffsetY, d->columns, d->rows, d->parentImageId,
                          d->parentPlacementId}),
              (std::array<std::uint32_t, 13>{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13}));
    EXPECT_EQ((std::array{d->parentOffsetH, d->parentOffsetV, d->z}), (std::array<std::int32_t, 3>{-14, -15, 16}));
    EXPECT_TRUE(d->suppressCursorMove);
    EXPECT_TRUE(d->virtualPlacement);
    // A display carries no transmission and a transmit carries no display, so each accessor
    // returns null for the other kind of action.
    EXPECT_EQ(display->transmission(), nullptr);
    EXPECT_FALSE(parse("a=p,C=2")->display()->suppressCursorMove);

    const auto transmit = parse("a=t,s=1,v=2,S=3,O=4,i=5,I=6,p=7,N=8");
    ASSERT_TRUE(transmit);
    const GraphicsTransmission* t = transmit->transmission();
    ASSERT_NE(t, nullptr);
    EXPECT_EQ((std::array{t->width, t->height, t->size, t->offset, t->imageId, t->imageNumber, t->placementId, t->keyN}),
              (std::array<std::uint32_t, 8>{1, 2, 3, 4, 5, 6, 7, 8}));
    EXPECT_EQ(transmit->display(), nullptr);
}

TEST(GraphicsCommandParser, PayloadIsDecodedInItsOwnBuffer) {
    GraphicsCommandParser parser(64);
    // The ';' after the control data moves the parser into the payload state, which appendPayload
    // requires.
    for (const char c : std::string_view("a=t;")) ASSERT_TRUE(parser.feedByte(static_cast<std::uint8_t>(c)));
    const std::string_view text = "aGVsbG8gd29y\nbGQ=";
    // The text has a newline in the middle, yet the expected result is exactly the 11 bytes of
    // "hello world", so decoding must skip the newline.
    ASSERT_TRUE(parser.appendPayload(std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size())));
    auto command = parser.build();
    ASSERT_TRUE(command);
    EXPECT_EQ(std::string(command->payload.begin(), command->payload.end()), "hello world");
    // build moves the payload into the command, which leaves the parser's own buffer empty.
    EXPECT_EQ(parser.payloadSize(), 0u);
    // No payload: nothing allocated.
    EXPECT_EQ(parse("a=q")->payload.capacity(), 0u);
}

}  // namespace
}  // namespace vessa
