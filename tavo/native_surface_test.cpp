#include "tavo/native_surface.h"

#include <gtest/gtest.h>

#include <atomic>
#include <optional>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "support/fake_vessa_shim.h"

namespace tavo {
namespace {

using wendlow::test_support::FakeVessaShim;
using Calls = std::vector<std::string>;

std::unique_ptr<NativeSurface> make_surface(FakeVessaShim& shim) {
    int host = 0;
    auto surface = NativeSurface::create(FakeVessaShim::functions(), &host, "/work/dir", "vim notes", false,
                                         "/tmp/conf", true);
    EXPECT_TRUE(surface.has_value());
    shim.take();
    return surface ? std::move(*surface) : nullptr;
}

TEST(NativeSurface, CreationHandsTheShimItsOwnCallbacksAndFreesOnDrop) {
    FakeVessaShim shim;
    auto surface = make_surface(shim);
    ASSERT_TRUE(surface);
    EXPECT_EQ(surface->record(), FakeVessaShim::record());
    EXPECT_EQ(shim.working_directory, "/work/dir");
    EXPECT_EQ(shim.command, "vim notes");
    EXPECT_EQ(shim.wakeup, &native_wakeup);
    EXPECT_EQ(shim.approval, &native_clipboard_approval);
    surface.reset();
    EXPECT_EQ(shim.take(), Calls{"free"});
}

TEST(NativeSurface, FailedCreationIsAnError) {
    FakeVessaShim shim;
    shim.create_fails = true;
    int host = 0;
    auto surface = NativeSurface::create(FakeVessaShim::functions(), &host, "/", "", false, nullptr, false);
    ASSERT_FALSE(surface.has_value());
    EXPECT_EQ(surface.error(), "dozudara could not create a terminal surface");
    // Nothing to free.
    EXPECT_EQ(shim.take(), Calls{"new"});
}

struct SendKeyCase {
    std::uint32_t action;
    const char* key;
    std::optional<std::string> text;
    std::uint32_t modifiers;
    Calls calls;
    std::optional<char> us_letter = std::nullopt;
    std::optional<char> place = std::nullopt;
};

// Sends each case's key with keys named as `naming` says and compares what reached the library.
void expect_sent(std::span<const SendKeyCase> cases, KeyNaming naming) {
    FakeVessaShim shim;
    auto surface = make_surface(shim);
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.key << " action " << c.action << " mods " << c.modifiers);
        surface->send_key(c.action, c.key, c.text, c.modifiers, naming, c.us_letter, c.place);
        EXPECT_EQ(shim.take(), c.calls);
    }
}

TEST(NativeSurface, SendKey) {
    const SendKeyCase cases[] = {
        {1, "!", "!", 0, {"key 1 mods=1 consumed=1 code=18 text=! cp=49"}},
        {1, "a", "a", 0, {"key 1 mods=0 consumed=0 code=0 text=a cp=97"}},
        {2, "a", "A", 1, {"key 2 mods=1 consumed=1 code=0 text=A cp=97"}},
        // Upper case is not a key name: the text goes out alone, and its release sends nothing.
        {1, "A", "A", 1, {"text A"}},
        {0, "A", "A", 1, {}},
        {1, "l", std::nullopt, 2, {"key 1 mods=2 consumed=0 code=37 text=(null) cp=108"}},
        {1, "c", "\x03", 2, {"key 1 mods=2 consumed=0 code=8 text=\x03 cp=99"}},
        {1, "space", " ", 0, {"key 1 mods=0 consumed=0 code=49 text=  cp=32"}},
        {1, "enter", "\r", 0, {"key 1 mods=0 consumed=0 code=36 text=\r cp=0"}},
        {0, "page-down", std::nullopt, 0, {"key 0 mods=0 consumed=0 code=121 text=(null) cp=0"}},
        {1, "f20", std::nullopt, 8, {"key 1 mods=8 consumed=0 code=90 text=(null) cp=0"}},
        {1, "begin", std::nullopt, 2, {"key 1 mods=2 consumed=0 code=256 text=(null) cp=0"}},
        {1, "~", "~", 8, {"key 1 mods=9 consumed=1 code=50 text=~ cp=96"}},
        {1, "\"", "\"", 0, {"key 1 mods=1 consumed=1 code=39 text=\" cp=39"}},
        // A text with a NUL byte counts as none: the key still goes out.
        {1, "x", std::string("x\0y", 3), 0, {"key 1 mods=0 consumed=0 code=7 text=(null) cp=120"}},
        // Outside the table: text when typing without control, alt or super.
        {1, "é", "é", 0, {"text é"}},
        {2, "é", "é", 1, {"text é"}},
        {1, "é", std::nullopt, 0, {}},
        {1, "é", std::string("\0", 1), 0, {}},
        // A Ctrl or Alt chord on a letter of the layout is an unidentified key with that letter, released too.
        {1, "é", "é", 4, {"key 1 mods=4 consumed=0 code=65535 text=é cp=233"}},
        {1, "é", "é", 2, {"key 1 mods=2 consumed=0 code=65535 text=é cp=233"}},
        {1, "ü", "Ü", 5, {"key 1 mods=5 consumed=1 code=65535 text=Ü cp=252"}},
        {0, "ж", "ж", 6, {"key 0 mods=6 consumed=0 code=65535 text=ж cp=1078"}},
        // Super is such a modifier too, alone or with the others.
        {1, "é", "é", 8, {"key 1 mods=8 consumed=0 code=65535 text=é cp=233"}},
        {1, "é", "é", 10, {"key 1 mods=10 consumed=0 code=65535 text=é cp=233"}},
        // Without a text as well, the letter for its text (a Ctrl chord whose text X11 made a control
        // character); never for a name that is no letter of a layout.
        {1, "é", std::nullopt, 2, {"key 1 mods=2 consumed=0 code=65535 text=é cp=233"}},
        {1, "é", std::nullopt, 8, {"key 1 mods=8 consumed=0 code=65535 text=é cp=233"}},
        {1, "é", std::nullopt, 3, {"key 1 mods=3 consumed=0 code=65535 text=é cp=233"}},
        {1, "A", "A", 2, {}},
        {1, "f21", "x", 4, {}},
    };
    expect_sent(cases, KeyNaming::us);
}

// Keys named by the base level of the session's layout: a symbol the US keyboard shifts (+ on a German
// keyboard, & or ) on a French one) is a key of its own, known by its symbol, whatever the modifiers.
TEST(NativeSurface, SendKeyNamedByTheLayout) {
    const SendKeyCase cases[] = {
        {1, "+", "+", 2, {"key 1 mods=2 consumed=0 code=65535 text=+ cp=43"}},
        {1, "+", "*", 3, {"key 1 mods=3 consumed=1 code=65535 text=* cp=43"}},
        {1, "&", "&", 0, {"key 1 mods=0 consumed=0 code=65535 text=& cp=38"}},
        {0, "&", "&", 0, {"key 0 mods=0 consumed=0 code=65535 text=& cp=38"}},
        {1, ")", "°", 5, {"key 1 mods=5 consumed=1 code=65535 text=° cp=41"}},
        {1, "!", "!", 4, {"key 1 mods=4 consumed=0 code=65535 text=! cp=33"}},
        // Ctrl makes _ a control character, which comes as no text: the symbol is the text.
        {1, "_", std::nullopt, 2, {"key 1 mods=2 consumed=0 code=65535 text=_ cp=95"}},
        // The US keys and the layout's letters are what they are with US names.
        {1, "1", "!", 1, {"key 1 mods=1 consumed=1 code=18 text=! cp=49"}},
        {1, "-", "_", 3, {"key 1 mods=3 consumed=1 code=27 text=_ cp=45"}},
        {1, "é", "é", 0, {"text é"}},
        {1, "é", "2", 3, {"key 1 mods=3 consumed=1 code=65535 text=2 cp=233"}},
        {1, "°", "°", 5, {"key 1 mods=5 consumed=1 code=65535 text=° cp=176"}},
        {1, "A", "A", 2, {}},
        // A letter that stands for the US letter of its key (`ui::stands_for_its_us_letter`) is that key,
        // known by the letter typed: с on the US c key, ψ on it in Greek, pressed, released, without text.
        // The library is told that the key stands for that letter, for its bindings.
        {1, "с", "с", 2, {"key 1 mods=2 consumed=0 code=8 text=с cp=1089 us_letter"}, 'c'},
        {1, "с", "С", 3, {"key 1 mods=3 consumed=1 code=8 text=С cp=1089 us_letter"}, 'c'},
        {0, "с", "с", 6, {"key 0 mods=6 consumed=0 code=8 text=с cp=1089 us_letter"}, 'c'},
        {1, "с", std::nullopt, 2, {"key 1 mods=2 consumed=0 code=8 text=с cp=1089 us_letter"}, 'c'},
        {1, "ψ", "ψ", 4, {"key 1 mods=4 consumed=0 code=8 text=ψ cp=968 us_letter"}, 'c'},
        {1, "м", "М", 3, {"key 1 mods=3 consumed=1 code=9 text=М cp=1084 us_letter"}, 'v'},
        // Typed as ever.
        {1, "с", "с", 0, {"text с"}, 'c'},
        // Super on it is Super on that key, as Ctrl and Alt are, with Shift and the others too: д on the US
        // l key, ч on the x key, λ and χ in Greek.
        {1, "д", "д", 8, {"key 1 mods=8 consumed=0 code=37 text=д cp=1076 us_letter"}, 'l'},
        {1, "д", "Д", 9, {"key 1 mods=9 consumed=1 code=37 text=Д cp=1076 us_letter"}, 'l'},
        {0, "д", "д", 8, {"key 0 mods=8 consumed=0 code=37 text=д cp=1076 us_letter"}, 'l'},
        {1, "ч", std::nullopt, 8, {"key 1 mods=8 consumed=0 code=7 text=ч cp=1095 us_letter"}, 'x'},
        {1, "с", "с", 10, {"key 1 mods=10 consumed=0 code=8 text=с cp=1089 us_letter"}, 'c'},
        {1, "с", "с", 12, {"key 1 mods=12 consumed=0 code=8 text=с cp=1089 us_letter"}, 'c'},
        {1, "λ", "λ", 8, {"key 1 mods=8 consumed=0 code=37 text=λ cp=955 us_letter"}, 'l'},
        {1, "λ", "Λ", 9, {"key 1 mods=9 consumed=1 code=37 text=Λ cp=955 us_letter"}, 'l'},
        {1, "χ", "χ", 8, {"key 1 mods=8 consumed=0 code=7 text=χ cp=967 us_letter"}, 'x'},
        // A letter that stands for no US letter is a key of its own: a Latin letter on a US letter key (ı on
        // the Turkish i key), a letter off the US letter keys (х on the US [ key).
        {1, "ı", "ı", 2, {"key 1 mods=2 consumed=0 code=65535 text=ı cp=305"}},
        {1, "х", "х", 2, {"key 1 mods=2 consumed=0 code=65535 text=х cp=1093"}},
        {1, "х", std::nullopt, 2, {"key 1 mods=2 consumed=0 code=65535 text=х cp=1093"}},
    };
    expect_sent(cases, KeyNaming::layout);
    for (const char symbol : std::string_view("!@#$%^&*()_+{}|:\"<>?~")) {
        EXPECT_FALSE(key_code(std::string(1, symbol), KeyNaming::layout).has_value()) << symbol;
    }
}

// Super on a character of the layout that stands for no US letter takes the road Ctrl and Alt take on it, alone
// and with Shift: a Latin letter the US keyboard lacks (é on the French 2 key, ü on the German [ key, ß on its
// - key), a letter of a layout without Latin letters off the US letter keys (б on the US , key, ж on ;, ё on
// `, ї on the Ukrainian ] key), each known by the letter and told where it sits.
TEST(NativeSurface, SendKeyWithSuperOnALayoutsOwnCharacters) {
    const SendKeyCase cases[] = {
        {1, "é", "é", 8, {"key 1 mods=8 consumed=0 code=65535 text=é cp=233 place=19"}, std::nullopt, '2'},
        {1, "é", "2", 9, {"key 1 mods=9 consumed=1 code=65535 text=2 cp=233 place=19"}, std::nullopt, '2'},
        {0, "é", "é", 8, {"key 0 mods=8 consumed=0 code=65535 text=é cp=233 place=19"}, std::nullopt, '2'},
        {1, "ü", "ü", 8, {"key 1 mods=8 consumed=0 code=65535 text=ü cp=252 place=33"}, std::nullopt, '['},
        {1, "ü", "Ü", 9, {"key 1 mods=9 consumed=1 code=65535 text=Ü cp=252 place=33"}, std::nullopt, '['},
        {1, "ß", "ß", 8, {"key 1 mods=8 consumed=0 code=65535 text=ß cp=223 place=27"}, std::nullopt, '-'},
        {1, "ß", "?", 9, {"key 1 mods=9 consumed=1 code=65535 text=? cp=223 place=27"}, std::nullopt, '-'},
        {1, "б", "б", 8, {"key 1 mods=8 consumed=0 code=65535 text=б cp=1073 place=43"}, std::nullopt, ','},
        {1, "б", "Б", 9, {"key 1 mods=9 consumed=1 code=65535 text=Б cp=1073 place=43"}, std::nullopt, ','},
        {1, "ж", "ж", 8, {"key 1 mods=8 consumed=0 code=65535 text=ж cp=1078 place=41"}, std::nullopt, ';'},
        {1, "ж", "Ж", 9, {"key 1 mods=9 consumed=1 code=65535 text=Ж cp=1078 place=41"}, std::nullopt, ';'},
        {1, "ё", "ё", 8, {"key 1 mods=8 consumed=0 code=65535 text=ё cp=1105 place=50"}, std::nullopt, '`'},
        {1, "ё", "Ё", 9, {"key 1 mods=9 consumed=1 code=65535 text=Ё cp=1105 place=50"}, std::nullopt, '`'},
        {1, "ї", "ї", 8, {"key 1 mods=8 consumed=0 code=65535 text=ї cp=1111 place=30"}, std::nullopt, ']'},
        {1, "ї", "Ї", 9, {"key 1 mods=9 consumed=1 code=65535 text=Ї cp=1111 place=30"}, std::nullopt, ']'},
        // With Ctrl or Alt as well, and Ctrl's own rows beside them.
        {1, "ж", "ж", 12, {"key 1 mods=12 consumed=0 code=65535 text=ж cp=1078 place=41"}, std::nullopt, ';'},
        {1, "ж", "ж", 10, {"key 1 mods=10 consumed=0 code=65535 text=ж cp=1078 place=41"}, std::nullopt, ';'},
        {1, "ж", "ж", 2, {"key 1 mods=2 consumed=0 code=65535 text=ж cp=1078 place=41"}, std::nullopt, ';'},
        // Without a text the letter is the text, with Super as with Ctrl.
        {1, "ж", std::nullopt, 8, {"key 1 mods=8 consumed=0 code=65535 text=ж cp=1078 place=41"}, std::nullopt, ';'},
        {1, "ж", std::nullopt, 2, {"key 1 mods=2 consumed=0 code=65535 text=ж cp=1078 place=41"}, std::nullopt, ';'},
        {0, "ж", std::nullopt, 2, {"key 0 mods=2 consumed=0 code=65535 text=ж cp=1078 place=41"}, std::nullopt, ';'},
        // Typed as ever without a modifier.
        {1, "ж", "ж", 0, {"text ж"}, std::nullopt, ';'},
    };
    expect_sent(cases, KeyNaming::layout);
}

// The key's place goes beside the key of the character typed: the key at A types q on a French keyboard, and
// Dvorak's key at C types j. The key sent stays the character's key, as the encoder reports it.
TEST(NativeSurface, SendKeyTellsWhereTheKeySits) {
    const SendKeyCase cases[] = {
        {1, "q", "q", 4, {"key 1 mods=4 consumed=0 code=12 text=q cp=113 place=0"}, std::nullopt, 'a'},
        {0, "q", "q", 4, {"key 0 mods=4 consumed=0 code=12 text=q cp=113 place=0"}, std::nullopt, 'a'},
        {1, "a", "a", 4, {"key 1 mods=4 consumed=0 code=0 text=a cp=97 place=12"}, std::nullopt, 'q'},
        {1, "j", "J", 3, {"key 1 mods=3 consumed=1 code=38 text=J cp=106 place=8"}, std::nullopt, 'c'},
        // A key in its own place says nothing more.
        {1, "c", "C", 3, {"key 1 mods=3 consumed=1 code=8 text=C cp=99"}, std::nullopt, 'c'},
        // The layout's own keys: & on the US 1 key, é on the US 2 key, ü on the US [ key, с in its place.
        {1, "&", "&", 2, {"key 1 mods=2 consumed=0 code=65535 text=& cp=38 place=18"}, std::nullopt, '1'},
        {1, "é", "é", 4, {"key 1 mods=4 consumed=0 code=65535 text=é cp=233 place=19"}, std::nullopt, '2'},
        {1, "ü", "ü", 2, {"key 1 mods=2 consumed=0 code=65535 text=ü cp=252 place=33"}, std::nullopt, '['},
        {1, "с", "с", 2, {"key 1 mods=2 consumed=0 code=8 text=с cp=1089 us_letter"}, 'c', 'c'},
        // Typed text has no place to tell.
        {1, "é", "é", 0, {"text é"}, std::nullopt, '2'},
    };
    expect_sent(cases, KeyNaming::layout);
}

TEST(NativeSurface, KeyCodesOfTheUsKeyboard) {
    const struct {
        const char* name;
        std::uint32_t code;
    } cases[] = {
        {"a", 0}, {"s", 1}, {"z", 6}, {"q", 12}, {"1", 18}, {"0", 29}, {"-", 27}, {"=", 24}, {"[", 33}, {"]", 30},
        {"\\", 42}, {";", 41}, {"'", 39}, {",", 43}, {".", 47}, {"/", 44}, {"`", 50}, {"m", 46}, {"return", 36},
        {"tab", 48}, {"backspace", 51}, {"escape", 53}, {"delete", 117}, {"up", 126}, {"page_up", 116},
        {"f1", 122}, {"f13", 105}, {"begin", 256},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto code = key_code(c.name);
        ASSERT_TRUE(code.has_value());
        EXPECT_EQ(code->code, c.code);
        EXPECT_FALSE(code->shifted);
    }
    // Every shifted symbol is its unshifted key with shift.
    const std::string shifted = "!@#$%^&*()_+{}|:\"<>?~";
    const std::string unshifted = "1234567890-=[]\\;',./`";
    for (std::size_t i = 0; i < shifted.size(); ++i) {
        SCOPED_TRACE(shifted[i]);
        const auto code = key_code(std::string(1, shifted[i]));
        ASSERT_TRUE(code.has_value());
        EXPECT_TRUE(code->shifted);
        EXPECT_EQ(code->code, key_code(std::string(1, unshifted[i]))->code);
        EXPECT_EQ(code->unshifted, static_cast<char32_t>(unshifted[i]));
    }
    for (const char* outside : {"A", "Z", "é", "f21", "", "shift", "enterr"}) {
        EXPECT_FALSE(key_code(outside).has_value()) << outside;
    }
}

TEST(NativeSurface, PlacesOnlyChangedFramesAndShowsOnlyPlacedTerminals) {
    FakeVessaShim shim;
    auto surface = make_surface(shim);
    // Wanted before it has a frame: not shown yet.
    surface->set_shown(true);
    EXPECT_EQ(shim.take(), Calls{});
    surface->place(10, 20, 300.5, 200, 2);
    EXPECT_EQ(shim.take(), (Calls{"frame 10 20 300.5 200", "visible true"}));
    surface->place(10, 20, 300.5, 200, 2);
    EXPECT_EQ(shim.take(), Calls{});
    // A scale change alone is a new frame.
    surface->place(10, 20, 300.5, 200, 1);
    EXPECT_EQ(shim.take(), Calls{"frame 10 20 300.5 200"});
    surface->set_shown(false);
    surface->set_shown(false);
    EXPECT_EQ(shim.take(), Calls{"visible false"});
    // A hidden terminal that moves stays hidden.
    surface->place(0, 0, 50, 50, 1);
    EXPECT_EQ(shim.take(), Calls{"frame 0 0 50 50"});
    surface->set_shown(true);
    EXPECT_EQ(shim.take(), Calls{"visible true"});
}

TEST(NativeSurface, HiddenBeforePlacingStaysHiddenAtTheFirstPlace) {
    FakeVessaShim shim;
    auto surface = make_surface(shim);
    surface->set_shown(false);
    surface->place(0, 0, 80, 24, 1);
    EXPECT_EQ(shim.take(), Calls{"frame 0 0 80 24"});
    EXPECT_FALSE(surface->shown());
}

// However many wake-ups come before the consumer runs, it finds one message.
TEST(NativeSurface, WakeUpsCollapseIntoOneMessage) {
    for (const int wakeups : {2, 1000}) {
        SCOPED_TRACE(wakeups);
        FakeVessaShim shim;
        auto surface = make_surface(shim);
        NativeWakeup consumer = surface->wakeup();
        std::atomic<int> notices = 0;
        consumer.on_message([&] { ++notices; });
        std::vector<std::thread> threads;
        for (int t = 0; t < 4; ++t) {
            threads.emplace_back([&, t] {
                for (int i = t; i < wakeups; i += 4) native_wakeup(shim.userdata);
            });
        }
        for (std::thread& thread : threads) thread.join();
        EXPECT_EQ(notices.load(), 1);
        EXPECT_TRUE(consumer.take());
        EXPECT_FALSE(consumer.take());
        // Emptied: the next wake-up is told again.
        native_wakeup(shim.userdata);
        EXPECT_EQ(notices.load(), 2);
    }
    native_wakeup(nullptr);
}

TEST(NativeSurface, AMessageWaitingBeforeTheConsumerListensIsToldAtOnce) {
    FakeVessaShim shim;
    auto surface = make_surface(shim);
    native_wakeup(shim.userdata);
    native_wakeup(shim.userdata);
    NativeWakeup consumer = surface->wakeup();
    int notices = 0;
    consumer.on_message([&] { ++notices; });
    EXPECT_EQ(notices, 1);
    EXPECT_TRUE(consumer.take());
}

TEST(NativeSurface, ClipboardApproval) {
    FakeVessaShim shim;
    auto surface = make_surface(shim);
    // Nothing installed: refused.
    EXPECT_FALSE(native_clipboard_approval(shim.userdata, 0, "x"));
    std::vector<std::pair<int, std::string>> asked;
    // The window's policy: pastes go ahead, a program's reads and writes do not.
    surface->set_clipboard_approval([&](const ClipboardApproval& request) {
        asked.emplace_back(request.kind, std::string(request.text));
        return request.kind == 0;
    });
    surface->set_clipboard_approval([](const ClipboardApproval&) { return true; });
    const struct {
        std::uint32_t kind;
        const char* text;
        bool answer;
        bool asks;
    } cases[] = {
        {0, "paste", true, true}, {1, "read", false, true}, {2, "write", false, true},
        {3, "unknown", false, false}, {0, nullptr, false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.kind);
        asked.clear();
        EXPECT_EQ(native_clipboard_approval(shim.userdata, c.kind, c.text), c.answer);
        EXPECT_EQ(asked.size(), c.asks ? 1u : 0u);
    }
    EXPECT_FALSE(native_clipboard_approval(nullptr, 0, "x"));
    asked.clear();
    EXPECT_TRUE(native_clipboard_approval(shim.userdata, 0, "bad \xff byte"));
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_EQ(asked[0].second, "bad \xef\xbf\xbd byte");
}

TEST(NativeSurface, SnapshotChecksTheShimsFrame) {
    const struct {
        const char* name;
        bool succeeds;
        std::vector<std::uint8_t> pixels;
        std::uint32_t width, height;
        std::size_t length;
        const char* error;  // null for success
    } cases[] = {
        {"whole", true, std::vector<std::uint8_t>(24, 9), 3, 2, 24, nullptr},
        {"capture fails", false, {}, 0, 0, 0, "capture native terminal frame"},
        {"length short", true, std::vector<std::uint8_t>(20, 9), 3, 2, 20,
         "native terminal snapshot has invalid dimensions"},
        {"no width", true, std::vector<std::uint8_t>(8, 9), 0, 2, 0, "native terminal snapshot has invalid dimensions"},
        {"no buffer", true, {}, 3, 2, 24, "native terminal snapshot has invalid dimensions"},
        {"overflow", true, std::vector<std::uint8_t>(8, 9), 0xffffffffu, 0xffffffffu, 8,
         "native terminal snapshot has invalid dimensions"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FakeVessaShim shim;
        auto surface = make_surface(shim);
        shim.snapshot_succeeds = c.succeeds;
        shim.snapshot_pixels = c.pixels;
        shim.snapshot_width = c.width;
        shim.snapshot_height = c.height;
        shim.snapshot_length = c.length;
        auto frame = surface->snapshot_frame();
        if (c.error == nullptr) {
            ASSERT_TRUE(frame.has_value());
            EXPECT_EQ(frame->bgra, c.pixels);
            EXPECT_EQ(frame->width, c.width);
            EXPECT_EQ(frame->height, c.height);
        } else {
            ASSERT_FALSE(frame.has_value());
            EXPECT_EQ(frame.error(), c.error);
        }
        // The shim's buffer is always given back.
        EXPECT_EQ(shim.snapshot_frees, c.succeeds ? 1 : 0);
    }
}

}  // namespace
}  // namespace tavo
