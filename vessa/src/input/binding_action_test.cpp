/*
 * Tests how BindingAction reads and writes its text form, and how its equality and hashing work.
 * parse turns "name" or "name:parameter" into a tag plus a typed parameter, and format writes it
 * back in a single canonical spelling; eql and hash must agree across every spelling of the same
 * action. Table cases fix which inputs are accepted and rejected and what they write back. A
 * seeded generator builds actions of every parameter kind to check that format followed by parse
 * gives back an equal action with an equal hash. Further cases check that clone copies text
 * parameters out of the parsed buffer, and that written floats match numpy run through python3.
 */
#include "input/binding_action.h"

#include <bit>
#include <cmath>
#include <cstdio>
#include <memory>
#include <span>
#include <random>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "os/wyhash.h"

namespace vessa {
namespace {

using Tag = BindingAction::Tag;

// Formats the action and returns the text either way. If format does not return Error::None, the
// failure is recorded but the test keeps running.
std::string formatted(const BindingAction& action) {
    std::string out;
    EXPECT_EQ(BindingAction::format(action, out), Error::None);
    return out;
}

// Tag values are pinned to their numeric positions, so reordering the enumeration fails here. The
// loop below walks every index below kTagCount, so kTagCount must match the number of tags for
// each cast to name a real tag.
TEST(BindingAction, TagsFollowTheVocabularyOrder) {
    EXPECT_EQ(static_cast<int>(Tag::ignore), 0);
    EXPECT_EQ(static_cast<int>(Tag::cursor_key), 5);
    EXPECT_EQ(static_cast<int>(Tag::new_window), 36);
    EXPECT_EQ(static_cast<int>(Tag::crash), 87);
    EXPECT_STREQ(BindingAction::name(Tag::toggle_window_float_on_top), "toggle_window_float_on_top");
    // Every name reads back as its own tag (cursor_key aside: it has no text form).
    for (std::size_t i = 0; i < BindingAction::kTagCount; ++i) {
        const auto tag = static_cast<Tag>(i);
        const std::string name = BindingAction::name(tag);
        auto parsed = BindingAction::parse(name);
        if (tag == Tag::cursor_key) {
            EXPECT_EQ(parsed.error(), Error::InvalidAction);
        } else if (parsed) {
            EXPECT_EQ(parsed->tag, tag) << name;
        } else {
            // A name that fails to parse on its own must belong to a tag with a required
            // parameter, so parse reports InvalidFormat rather than InvalidAction.
            EXPECT_EQ(parsed.error(), Error::InvalidFormat) << name;  // a parameter is required
            // A nonzero parameterKind means the tag takes a parameter; randomAction below treats
            // kind 0 as none.
            EXPECT_NE(BindingAction::parameterKind(tag), 0u) << name;
        }
    }
}

TEST(BindingAction, ParseAndFormat) {
    struct Case {
        std::string_view text;
        std::string_view written;  // empty: parsing fails with `error`
        Error error = Error::None;
    };
    // The written forms show the rules. An omitted optional parameter gets its default
    // (copy_to_clipboard writes copy_to_clipboard:mixed). Aliases collapse to one spelling (top
    // becomes up). A trailing colon is an empty parameter, which text accepts but reset rejects.
    // Names are case sensitive and allow no leading space. Integers take a plus sign and single
    // underscores between digits but no hex, and are range checked at their own width (65535 fits
    // resize_split, 70000 does not). Floats take exponents, hex floats, inf and nan in any case,
    // and are written in shortest form (1e-3 becomes 0.001).
    const Case cases[] = {
        {"copy_to_clipboard", "copy_to_clipboard:mixed"},
        {"copy_to_clipboard:", "", Error::InvalidFormat},
        {"copy_to_clipboard:vt", "copy_to_clipboard:vt"},
        {"reset", "reset"},
        {"reset:", "", Error::InvalidFormat},
        {":", "", Error::InvalidFormat},
        {"", "", Error::InvalidFormat},
        {"Reset", "", Error::InvalidAction},
        {" reset", "", Error::InvalidAction},
        {"cursor_key", "", Error::InvalidAction},
        {"cursor_key:a", "", Error::InvalidAction},
        {"text:", "text:"},
        {"text:a:b", "text:a:b"},
        {"text:\\x1b", "text:\\x1b"},
        {"text", "", Error::InvalidFormat},
        {"csi:A", "csi:A"},
        {"goto_split:top", "goto_split:up"},
        {"goto_split:bottom", "goto_split:down"},
        {"goto_split:Top", "", Error::InvalidFormat},
        {"write_screen_file:copy", "write_screen_file:copy,plain"},
        {"write_screen_file:open,html", "write_screen_file:open,html"},
        {"write_screen_file:copy,", "", Error::InvalidFormat},
        {"write_screen_file:copy,vt,x", "", Error::InvalidFormat},
        {"write_screen_file:copy,mixed", "", Error::InvalidFormat},
        {"copy_to_clipboard:mixed", "copy_to_clipboard:mixed"},
        {"resize_split:up", "", Error::InvalidFormat},
        {"resize_split:up,10", "resize_split:up,10"},
        {"resize_split:up,10,2", "", Error::InvalidFormat},
        {"resize_split:up,70000", "", Error::InvalidFormat},
        {"resize_split:up,65535", "resize_split:up,65535"},
        {"goto_tab:1_000", "goto_tab:1000"},
        {"goto_tab:+7", "goto_tab:7"},
        {"goto_tab:0x10", "", Error::InvalidFormat},
        {"goto_tab:-1", "", Error::InvalidFormat},
        {"goto_tab:_1", "", Error::InvalidFormat},
        {"goto_tab:1_", "", Error::InvalidFormat},
        {"goto_tab:1__0", "", Error::InvalidFormat},
        {"goto_tab:18446744073709551615", "goto_tab:18446744073709551615"},
        {"goto_tab:18446744073709551616", "", Error::InvalidFormat},
        {"move_tab:-1", "move_tab:-1"},
        {"move_tab:-9223372036854775808", "move_tab:-9223372036854775808"},
        {"move_tab:9223372036854775808", "", Error::InvalidFormat},
        {"jump_to_prompt:-32768", "jump_to_prompt:-32768"},
        {"jump_to_prompt:32768", "", Error::InvalidFormat},
        {"jump_to_prompt: 1", "", Error::InvalidFormat},
        {"increase_font_size:1", "increase_font_size:1"},
        {"increase_font_size:1.0", "increase_font_size:1"},
        {"set_font_size:13.5", "set_font_size:13.5"},
        {"set_font_size:+1_3.2_5", "set_font_size:13.25"},
        {"set_font_size:1e2", "set_font_size:100"},
        {"set_font_size:.5", "set_font_size:0.5"},
        {"set_font_size:0x1.8p1", "set_font_size:3"},
        {"set_font_size:-INF", "set_font_size:-inf"},
        {"set_font_size:Infinity", "set_font_size:inf"},
        {"set_font_size:NaN", "set_font_size:nan"},
        {"set_font_size:-nan", "set_font_size:-nan"},
        {"set_font_size:-0", "set_font_size:-0"},
        {"set_font_size:1e-3", "set_font_size:0.001"},
        {"set_font_size:", "", Error::InvalidFormat},
        {"set_font_size:1x", "", Error::InvalidFormat},
        {"set_font_size:--1", "", Error::InvalidFormat},
        {"set_font_size:_1", "", Error::InvalidFormat},
        {"set_font_size:nan(1)", "", Error::InvalidFormat},
        {"scroll_page_fractional:-0.25", "scroll_page_fractional:-0.25"},
        {"new_split", "new_split:auto"},
        {"new_split:left", "new_split:left"},
        {"open_config", "open_config:os_open"},
        {"close_tab", "close_tab:this"},
        {"close_tab:right", "close_tab:right"},
        {"inspector", "", Error::InvalidFormat},
        {"crash:render", "crash:render"},
        {"adjust_selection:beginning_of_line", "adjust_selection:beginning_of_line"},
        {"navigate_search:next", "navigate_search:next"},
        {"navigate_search:up", "", Error::InvalidFormat},
    };
    for (const Case& c : cases) {
        auto action = BindingAction::parse(c.text);
        // An empty written form marks a case that must fail. ASSERT stops at the first case that
        // succeeds or fails the wrong way, while a wrong error code or written text is only
        // recorded.
        if (c.written.empty()) {
            ASSERT_FALSE(action.has_value()) << c.text;
            EXPECT_EQ(action.error(), c.error) << c.text;
            continue;
        }
        // gtest evaluates the streamed message only when the assertion fails, so action.error() is
        // read only when parsing actually failed.
        ASSERT_TRUE(action.has_value()) << c.text << " " << errorName(action.error());
        EXPECT_EQ(formatted(*action), c.written) << c.text;
    }
}

TEST(BindingAction, TextParametersKeepEveryByteAndPointIntoTheParsedText) {
    // The explicit length of 10 keeps the embedded NUL byte: the first 5 bytes are "text:" and the
    // other 5 are the parameter.
    const std::string text("text:\0\x01\x1b[A:", 10);
    auto action = BindingAction::parse(text);
    ASSERT_TRUE(action.has_value());
    const auto view = std::get<std::string_view>(action->parameter);
    EXPECT_EQ(view, std::string_view("\0\x01\x1b[A:", 5));
    // The parameter is a view into the caller's buffer starting right after the 5-byte prefix, not
    // a copy. A parsed text action is therefore valid only while its source text lives.
    EXPECT_EQ(view.data(), text.data() + 5);
}

TEST(BindingAction, CursorKeyHasNoTextForm) {
    const BindingAction action{Tag::cursor_key, CursorKeyText{"\x1b[A", "\x1bOA"}};
    std::string out = "kept";
    // Formatting fails without touching the output string, so a caller's buffer is never left half
    // written.
    EXPECT_EQ(BindingAction::format(action, out), Error::InvalidFormat);
    EXPECT_EQ(out, "kept");
}

TEST(BindingAction, EqualityAndHash) {
    // The result of parse is dereferenced unchecked, so every text in the table below must parse.
    const auto action = [](std::string_view text) { return *BindingAction::parse(text); };
    const std::string first = "text:hello";
    const std::string second = "xxtext:hello";
    struct Case {
        BindingAction a;
        BindingAction b;
        bool equal;
    };
    // Equality is by value. A text parameter compares its bytes wherever they are stored, aliases
    // and defaulted parameters equal their spelled-out forms, and 0 equals -0 as floats do. The
    // tag still counts even when the parameters match.
    const Case cases[] = {
        {action(first), action(std::string_view(second).substr(2)), true},  // same bytes elsewhere
        {action("text:hello"), action("text:hell"), false},
        {action("text:"), action("csi:"), false},
        {action("goto_split:top"), action("goto_split:up"), true},
        {action("set_font_size:0"), action("set_font_size:-0"), true},
        {action("set_font_size:1"), action("increase_font_size:1"), false},
        {action("write_screen_file:copy"), action("write_screen_file:copy,plain"), true},
        {action("write_screen_file:copy"), action("write_selection_file:copy"), false},
        {action("write_screen_file:copy,vt"), action("write_screen_file:copy,html"), false},
        {action("resize_split:up,10"), action("resize_split:up,11"), false},
        {action("copy_to_clipboard"), action("copy_to_clipboard:mixed"), true},
        {action("move_tab:1"), action("move_tab:-1"), false},
        {action("quit"), action("quit"), true},
        {BindingAction{Tag::cursor_key, CursorKeyText{"a", "b"}}, BindingAction{Tag::cursor_key, CursorKeyText{"a", "b"}}, true},
        {BindingAction{Tag::cursor_key, CursorKeyText{"a", "b"}}, BindingAction{Tag::cursor_key, CursorKeyText{"ab", ""}}, false},
    };
    for (const Case& c : cases) {
        const std::string label = BindingAction::name(c.a.tag) + std::string(" / ") + BindingAction::name(c.b.tag);
        EXPECT_EQ(BindingAction::eql(c.a, c.b), c.equal) << label;
        // Both argument orders are checked, so eql must be symmetric.
        EXPECT_EQ(BindingAction::eql(c.b, c.a), c.equal) << label;
        if (c.equal) {
            // Only equal pairs need equal hashes; unequal pairs may still collide.
            EXPECT_EQ(BindingAction::hash(c.a), BindingAction::hash(c.b)) << label;
        }
    }
    const BindingAction nan = action("set_font_size:nan");
    // A NaN parameter never equals itself, as with float comparison, so eql is not reflexive here.
    // This is why the random round trip below never draws NaN.
    EXPECT_FALSE(BindingAction::eql(nan, nan));
}

TEST(BindingAction, HashIsWyhashOfTheFieldBytes) {
    // Tag 4 (text), the bytes "ab", then the length 2 as eight little-endian bytes.
    const unsigned char input[] = {4, 'a', 'b', 2, 0, 0, 0, 0, 0, 0, 0};
    // Pins the exact bytes fed to wyhash, so any change to the layout of the hashed fields fails
    // this test.
    const auto expected = wyhash(std::as_bytes(std::span(input)));
    EXPECT_EQ(BindingAction::hash(*BindingAction::parse("text:ab")), expected);
}

// A random action of every tag, with parameters drawn across their whole range.
BindingAction randomAction(std::mt19937_64& random, std::string& storage) {
    // kind decides which alternative of the parameter variant gets filled, and each case builds a
    // value of that alternative.
    const auto tag = static_cast<Tag>(random() % BindingAction::kTagCount);
    const auto kind = BindingAction::parameterKind(tag);
    BindingAction action{tag, std::monostate{}};
    // Draws a value in [0, count), which is used as the raw value of an enumeration.
    const auto byte = [&](std::size_t count) { return static_cast<std::uint8_t>(random() % count); };
    switch (kind) {
        case 0: break;
        case 1: {
            // The text parameter views storage, so each call overwrites the previous action's
            // text. The caller uses each action before drawing the next one.
            storage.clear();
            const std::size_t length = random() % 12;
            // Draws any byte value, including NUL and bytes above 0x7f, so format must write every
            // byte in a form that parses back.
            for (std::size_t i = 0; i < length; ++i) storage += static_cast<char>(random() & 0xff);
            action.parameter = std::string_view(storage);
            break;
        }
        case 2: action.parameter = CursorKeyText{"\x1b[A", "\x1bOA"}; break;
        case 3: {
            float value = 0;
            // Random bit patterns cover subnormals, infinities and both zeros. NaN is redrawn
            // because it never compares equal, which would fail the eql check.
            do value = std::bit_cast<float>(static_cast<std::uint32_t>(random())); while (std::isnan(value));
            action.parameter = value;
            break;
        }
        case 4: action.parameter = static_cast<std::uint64_t>(random()); break;
        case 5: action.parameter = static_cast<std::int64_t>(random()); break;
        case 6: action.parameter = static_cast<std::int16_t>(random()); break;
        case 7: action.parameter = static_cast<CopyFormat>(byte(4)); break;
        case 8: action.parameter = static_cast<CycleDirection>(byte(2)); break;
        case 9: action.parameter = static_cast<SelectionMove>(byte(10)); break;
        case 10: action.parameter = static_cast<NewSplitSide>(byte(5)); break;
        case 11: action.parameter = static_cast<SplitFocusTarget>(byte(6)); break;
        case 12: action.parameter = static_cast<InspectorRequest>(byte(3)); break;
        case 13: action.parameter = static_cast<OpenConfigTarget>(byte(2)); break;
        case 14: action.parameter = static_cast<CloseTabScope>(byte(3)); break;
        case 15: action.parameter = static_cast<CrashTarget>(byte(3)); break;
        case 16:
            action.parameter = WriteFileRequest{static_cast<WriteFileAction>(byte(3)), static_cast<WriteFileFormat>(byte(3))};
            break;
        case 17:
            // Draws across the whole 16-bit amount range, up to the 65535 that the table accepts.
            action.parameter = SplitResizeRequest{static_cast<SplitResizeSide>(byte(4)), static_cast<std::uint16_t>(random())};
            break;
        // A parameter kind this switch does not know records a failure, so a new kind needs a case
        // here before the round trip covers it.
        default: ADD_FAILURE() << "parameter kind " << kind;
    }
    return action;
}

TEST(BindingAction, EveryParsableActionFormatsToTextThatParsesBackEqual) {
    // The fixed seed makes all 20000 draws the same on every run, so any failure reproduces.
    std::mt19937_64 random(43);
    std::string storage;
    for (int i = 0; i < 20000; ++i) {
        const BindingAction action = randomAction(random, storage);
        // cursor_key has no text form, so it cannot round trip.
        if (action.tag == Tag::cursor_key) continue;
        const std::string text = formatted(action);
        auto back = BindingAction::parse(text);
        ASSERT_TRUE(back.has_value()) << text;
        EXPECT_TRUE(BindingAction::eql(action, *back)) << text;
        EXPECT_EQ(BindingAction::hash(action), BindingAction::hash(*back)) << text;
    }
}

TEST(BindingAction, ClonedTextsOutliveTheParsedText) {
    std::vector<std::unique_ptr<std::string>> owned;
    // Copies each text into a heap string held by owned and returns a view of the copy. The
    // unique_ptr keeps that address stable when the vector grows.
    const auto keep = [&](std::string_view text) {
        owned.push_back(std::make_unique<std::string>(text));
        return std::string_view(*owned.back());
    };
    auto source = std::make_unique<std::string>("set_window_title:a title");
    const BindingAction clone = BindingAction::parse(*source)->clone(keep);
    // Destroying the source before formatting proves the clone no longer points into the parsed
    // text.
    source.reset();
    EXPECT_EQ(formatted(clone), "set_window_title:a title");
    const BindingAction number = BindingAction::parse("goto_tab:3")->clone(keep);
    // goto_tab's integer parameter has no text, so keep was called only once in total, for the
    // window title.
    EXPECT_TRUE(owned.size() == 1u && formatted(number) == "goto_tab:3");
}

// numpy's shortest positional form is the independent reference for written floats.
TEST(BindingAction, FloatTextsMatchNumpy) {
    std::mt19937 random(9);
    // Hand-picked values include negative zero, the smallest subnormal and the largest finite
    // float. Random finite bit patterns then fill the list up to 1500.
    std::vector<float> values{1.0f, 100.0f, 0.5f, 13.5f, -0.0f, 1e-45f, 3.4028235e38f, 1e-10f, 123456789.0f};
    while (values.size() < 1500) {
        const float value = std::bit_cast<float>(static_cast<std::uint32_t>(random()));
        if (std::isfinite(value)) values.push_back(value);
    }
    // Each value reaches python3 as its 32-bit pattern in hex and is unpacked as little-endian.
    // The reference therefore formats exactly the same float rather than a decimal rendering of
    // it.
    std::string command =
        "/usr/bin/python3 -c 'import sys, struct, numpy\n"
        "for word in sys.argv[1:]:\n"
        "    x = numpy.frombuffer(struct.pack(\"<I\", int(word, 16)), dtype=numpy.float32)[0]\n"
        "    print(numpy.format_float_positional(x, unique=True, trim=\"-\"))\n' ";
    for (float value : values) command += fmt::format(" {:08x}", std::bit_cast<std::uint32_t>(value));
    FILE* pipe = popen(command.c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    std::string output;
    char buffer[4096];
    while (std::size_t read = fread(buffer, 1, sizeof buffer, pipe)) output.append(buffer, read);
    // A nonzero exit status, such as when numpy cannot be imported, fails the test before any
    // comparison against partial output.
    ASSERT_EQ(pclose(pipe), 0) << "python3-numpy is needed";
    std::size_t start = 0;
    for (float value : values) {
        // Output lines are matched to values in order, one line per value.
        const std::size_t end = output.find('\n', start);
        ASSERT_NE(end, std::string::npos);
        const std::string expected = "set_font_size:" + output.substr(start, end - start);
        start = end + 1;
        EXPECT_EQ(formatted(BindingAction{Tag::set_font_size, value}), expected)
            << fmt::format("{:08x}", std::bit_cast<std::uint32_t>(value));
    }
}

}  // namespace
}  // namespace vessa
