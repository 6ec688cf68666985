// The DCS handler on its own: which introducers start which request, how collected bytes become
// a request, the limits, and the capability table's shape.
#include "stream/dcs_handler.h"

#include <gtest/gtest.h>

#include <array>
#include <set>
#include <string>

#include "os/log_capture.h"
#include "stream/xtgettcap.h"

namespace vessa {
namespace {

// Builds a DcsCommand from literal parts and stores the final as its byte value.
DcsCommand command(std::string_view intermediates, std::span<const std::uint16_t> params, char final) {
    return DcsCommand{intermediates, params, static_cast<std::uint8_t>(final)};
}

TEST(DcsHandler, IntroducerSelectsTheRequest) {
    const std::array<std::uint16_t, 1> tmux{1000};
    const std::array<std::uint16_t, 1> other{999};
    const std::array<std::uint16_t, 2> two{1000, 1};
    struct Case {
        const char* name;
        DcsCommand command;
        DcsHandlerState state;
    };
    // Each case hooks a fresh handler. Only no intermediate, final p and the single parameter 1000
    // enter control mode, and only that case gets a request back from hook.
    const Case cases[] = {
        {"decrqss", command("$", {}, 'q'), DcsHandlerState::Decrqss},
        {"xtgettcap", command("+", {}, 'q'), DcsHandlerState::Xtgettcap},
        {"tmux", command("", tmux, 'p'), DcsHandlerState::Tmux},
        {"tmux with another number", command("", other, 'p'), DcsHandlerState::Ignore},
        {"tmux with two parameters", command("", two, 'p'), DcsHandlerState::Ignore},
        {"tmux with an intermediate", command("$", tmux, 'p'), DcsHandlerState::Ignore},
        {"two intermediates", command("$$", {}, 'q'), DcsHandlerState::Ignore},
        {"wrong final", command("$", {}, 'p'), DcsHandlerState::Ignore},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        DcsHandler handler;
        const std::optional<DcsRequest> request = handler.hook(c.command);
        EXPECT_EQ(handler.state(), c.state);
        if (c.state == DcsHandlerState::Tmux) {
            ASSERT_TRUE(request.has_value());
            EXPECT_EQ(std::get<tmux::Notification>(*request), tmux::Notification{tmux::Notification::Enter{}});
        } else {
            EXPECT_FALSE(request.has_value());
        }
    }
}

TEST(DcsHandler, DecrqssBytesDecodeToASetting) {
    struct Case {
        std::string bytes;
        DecrqssSetting setting;
    };
    // Bodies decode by the rules in unhook: "q" alone, "q " and "mm" are not settings, and an
    // empty body still yields a request carrying None.
    const Case cases[] = {
        {"", DecrqssSetting::None},       {"m", DecrqssSetting::Sgr},     {"r", DecrqssSetting::Decstbm},
        {"s", DecrqssSetting::Decslrm},   {"q", DecrqssSetting::None},    {" q", DecrqssSetting::Decscusr},
        {"q ", DecrqssSetting::None},     {"mm", DecrqssSetting::None},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.bytes);
        DcsHandler handler;
        handler.hook(command("$", {}, 'q'));
        for (const char byte : c.bytes) EXPECT_FALSE(handler.put(static_cast<std::uint8_t>(byte)).has_value());
        const std::optional<DcsRequest> request = handler.unhook();
        ASSERT_TRUE(request.has_value());
        EXPECT_EQ(std::get<DecrqssSetting>(*request), c.setting);
        EXPECT_EQ(handler.state(), DcsHandlerState::Inactive);
    }
}

TEST(DcsHandler, XtgettcapNamesAreUpperCasedAndSplitOnSemicolons) {
    DcsHandler handler;
    handler.hook(command("+", {}, 'q'));
    // The lower-case "b" comes back as "B", the doubled ';' yields an empty name, and the trailing
    // ';' yields none.
    for (const char byte : std::string_view("6b;;Ab;")) handler.put(static_cast<std::uint8_t>(byte));
    std::optional<DcsRequest> request = handler.unhook();
    ASSERT_TRUE(request.has_value());
    auto& names = std::get<XtgettcapRequest>(*request);
    std::vector<std::string> split;
    while (const auto name = names.next()) split.emplace_back(*name);
    EXPECT_EQ(split, (std::vector<std::string>{"6B", "", "AB"}));
}

TEST(DcsHandler, TmuxLinesAreBoundedAndUnhookExits) {
    const std::array<std::uint16_t, 1> tmux{1000};
    const auto dcsMessages = [](const LogCapture& capture) {
        std::vector<std::string> out;
        for (const LogEntry& entry : capture.entries())
            if (entry.scope == "terminal_dcs") out.push_back(entry.message);
        return out;
    };
    LogCapture capture;
    DcsHandler handler;
    // With a limit of 5 bytes, "%abc" fits and the second line, "%window-add @1", is too long.
    handler.maxBytes = 5;
    handler.hook(command("", tmux, 'p'));
    // Lines of up to the limit pass, whatever their number.
    std::optional<DcsRequest> last;
    for (const char byte : std::string_view("%abc\n%window-add @1\n%abc\n")) {
        if (auto request = handler.put(static_cast<std::uint8_t>(byte))) last = std::move(request);
    }
    EXPECT_FALSE(last.has_value());  // the window-add line is over the limit
    // The overflow sends the handler to Ignore, so the unhook after it returns nothing and exactly
    // one error line is logged.
    EXPECT_EQ(handler.state(), DcsHandlerState::Ignore);
    EXPECT_FALSE(handler.unhook().has_value());
    EXPECT_EQ(dcsMessages(capture), std::vector<std::string>{"error putting byte into DCS handler err=error.OutOfMemory"});

    capture.clear();
    // hook resets the Ignore state, so the same handler can start a new control-mode string.
    handler.hook(command("", tmux, 'p'));
    // These short lines produce no notification and leave the parser taking every byte; unhook
    // then reports the exit and logs nothing.
    for (const char byte : std::string_view("%abc\n%ab\n")) EXPECT_FALSE(handler.put(static_cast<std::uint8_t>(byte)));
    EXPECT_EQ(handler.state(), DcsHandlerState::Tmux);
    EXPECT_TRUE(handler.takesEveryByte());
    const std::optional<DcsRequest> exit = handler.unhook();
    ASSERT_TRUE(exit.has_value());
    EXPECT_EQ(std::get<tmux::Notification>(*exit), tmux::Notification{tmux::Notification::Exit{}});
    EXPECT_TRUE(dcsMessages(capture).empty());
}

TEST(DcsHandler, CommandFormatListsEveryPart) {
    const std::array<std::uint16_t, 2> params{1, 1000};
    fmt::memory_buffer out;
    // Intermediates and final are printed as byte values: '$' is 36, '+' is 43 and 'q' is 113.
    command("$+", params, 'q').format(out);
    EXPECT_EQ(fmt::to_string(out), ".{ .intermediates = { 36, 43 }, .params = { 1, 1000 }, .final = 113 }");
}

TEST(XtgettcapTable, EveryEntryIsAWellFormedReply) {
    std::set<std::string_view> names;
    // Each entry needs a unique, even-length, upper-case hex name of 4 to 14 digits, and a reply
    // that starts with ESC P 1 + r plus that name and ends with ESC backslash.
    for (const XtgettcapCapability& capability : XTGETTCAP_CAPABILITIES) {
        SCOPED_TRACE(capability.name);
        EXPECT_TRUE(names.insert(capability.name).second) << "duplicate name";
        ASSERT_GE(capability.name.size(), 4u);
        ASSERT_LE(capability.name.size(), 14u);
        EXPECT_EQ(capability.name.size() % 2, 0u);
        EXPECT_EQ(capability.name.find_first_not_of("0123456789ABCDEF"), std::string_view::npos);
        const std::string prefix = "\x1bP1+r" + std::string(capability.name);
        ASSERT_TRUE(capability.reply.starts_with(prefix));
        EXPECT_TRUE(capability.reply.ends_with("\x1b\\"));
        const std::string_view value = capability.reply.substr(prefix.size(), capability.reply.size() - prefix.size() - 2);
        // A value, when present, is '=' followed by an even number of hex digits, which makes its
        // total length odd.
        if (!value.empty()) {
            EXPECT_EQ(value[0], '=');
            EXPECT_EQ(value.substr(1).find_first_not_of("0123456789ABCDEF"), std::string_view::npos);
            EXPECT_EQ(value.size() % 2, 1u);
            // A literal "\E" (5C45) in a value means the terminfo source was not decoded.
            for (std::size_t i = 1; i + 4 <= value.size(); i += 2) EXPECT_NE(value.substr(i, 4), "5C45");
        }
        // Looking an entry up by its name must return that entry's own reply.
        EXPECT_EQ(xtgettcapLookup(capability.name), capability.reply);
    }
}

}  // namespace
}  // namespace vessa
