/*
 * Tests the command palette value: the built-in list with its C forms, the tagged action reader
 * with its number and payload rules, single entry texts with their quoting and errors, and the
 * configuration key that clears, adds and restores entries. Each table case runs on a fresh list
 * or store, so nothing one case keeps can change the next. A C form is checked against its entry
 * at the same index, by content for built-ins and by pointer for parsed texts.
 */
#include "config/command_palette.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <set>

#include <gtest/gtest.h>

#include "config/config.h"
#include "os/log_capture.h"

namespace vessa {
namespace {

// Gives the keybind text form, the form the C entries carry as their action; a format error fails
// the test, but the text written so far is still returned.
std::string formatted(const BindingAction& action) {
    std::string text;
    EXPECT_EQ(BindingAction::format(action, text), Error::None);
    return text;
}

// The unsigned char cast keeps bytes above 127 from reaching tolower as negative values; only
// ASCII letters change, which is enough to check the case-blind title order.
std::string lowered(std::string_view text) {
    std::string out(text);
    for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

// Checks the count, the case-blind order, the C forms and the set of tags of the built-in list.
TEST(CommandPalette, BuiltInEntriesAreSortedWithTheirCForms) {
    CommandPaletteList list;
    ASSERT_EQ(CommandPaletteEntry::initDefaults(list), Error::None);
    ASSERT_EQ(list.entries.size(), 91u);
    ASSERT_EQ(list.cEntries.size(), 91u);
    EXPECT_EQ(list.entries.front().title, "Change Tab Title…");
    EXPECT_EQ(list.entries.back().title, "Vessa");

    // Collects the C action texts; 91 distinct texts prove no two built-in entries share an
    // action.
    std::set<std::string> actions;
    for (std::size_t i = 0; i < list.entries.size(); ++i) {
        const CommandPaletteEntry& entry = list.entries[i];
        const CommandPaletteCEntry& c = list.cEntries[i];
        if (i > 0) {
            // Strictly less after lowering, so two titles that differ only in letter case would
            // also fail.
            EXPECT_LT(lowered(list.entries[i - 1].title), lowered(entry.title)) << entry.title;
        }
        EXPECT_TRUE(entry.description.ends_with('.')) << entry.title;
        // The title is a string_view, so it is copied into a std::string to get a NUL-terminated
        // text; STREQ compares contents, not addresses.
        EXPECT_STREQ(c.title, std::string(entry.title).c_str());
        EXPECT_STREQ(c.description, std::string(entry.description).c_str());
        EXPECT_STREQ(c.action, formatted(entry.action).c_str());
        EXPECT_STREQ(c.action_name, BindingAction::name(entry.action.tag));
        // A cursor key has no text form, so fromAction would refuse it; neither tag may appear
        // among the built-ins.
        EXPECT_NE(entry.action.tag, BindingAction::Tag::write_scrollback_file);
        EXPECT_NE(entry.action.tag, BindingAction::Tag::cursor_key);
        actions.insert(c.action);
    }
    EXPECT_EQ(actions.size(), 91u) << "every built-in entry has an action of its own";

    // Linear search by exact title; gives the C form at the same index, or nullptr when no entry
    // has that title.
    auto find = [&](std::string_view title) -> const CommandPaletteCEntry* {
        for (std::size_t i = 0; i < list.entries.size(); ++i) {
            if (list.entries[i].title == title) return &list.cEntries[i];
        }
        return nullptr;
    };
    struct Case {
        std::string_view title, action, name, description;
    };
    // Spot checks of single built-ins; the write_*_file cases show the payload written as
    // "action,emit", e.g. "write_screen_file:open,vt".
    const Case cases[] = {
        {"Increase Font Size", "increase_font_size:1", "increase_font_size",
         "Increase the font size by 1 point."},
        {"Copy Screen to Temporary File and Copy Path", "write_screen_file:copy,plain", "write_screen_file",
         "Copy the screen contents to a temporary file and copy the path to the clipboard."},
        {"Copy Selection as HTML to Temporary File and Paste Path", "write_selection_file:paste,html",
         "write_selection_file",
         "Copy the selection contents as HTML to a temporary file and paste the path to the file."},
        {"Copy Screen as ANSI Sequences to Temporary File and Open", "write_screen_file:open,vt",
         "write_screen_file",
         "Copy the screen contents as ANSI escape sequences to a temporary file and open it."},
        {"Move Tab Left", "move_tab:-1", "move_tab", "Move the current tab to the left."},
        {"Close Tab", "close_tab:this", "close_tab", "Close the current tab."},
        {"Focus Split: Down", "goto_split:down", "goto_split", "Focus the split below, if it exists."},
        {"Quit", "quit", "quit", "Quit the application."},
        {"Vessa", "text:\xF0\x9F\xAA\xBC", "text", "Put a little Vessa in your terminal."},
    };
    for (const Case& c : cases) {
        const CommandPaletteCEntry* entry = find(c.title);
        // ASSERT ends the test on a missing title, so a null entry is never dereferenced below.
        ASSERT_NE(entry, nullptr) << c.title;
        EXPECT_EQ(entry->action, c.action) << c.title;
        EXPECT_EQ(entry->action_name, c.name) << c.title;
        EXPECT_EQ(entry->description, c.description) << c.title;
    }
}

// Each case is read by parseTagged and compared through its formatted form, which normalizes
// numbers, e.g. "goto_tab:0x10" gives "goto_tab:16".
TEST(CommandPalette, ParseTaggedReadsThePaletteActionForm) {
    struct Case {
        std::string_view text;
        std::string_view action;  // the keybind text form; empty: refused
    };
    // Shown rules: the action name is trimmed but the payload is not; numbers take 0x, 0o and 0b
    // prefixes in either case and underscores only between digits; goto_tab reaches
    // 18446744073709551615 but not one more; scroll_page_lines takes -32768 but refuses 32768;
    // struct payloads need every field, in any order, a repeated field keeps the last value and an
    // extra field is refused.
    const Case cases[] = {
        {"new_split:right", "new_split:right"},
        {"  new_split  :right", "new_split:right"},
        {"new_split : right", ""},  // the payload is not trimmed
        {"copy_to_clipboard", ""},  // no default parameter
        {"copy_to_clipboard:html", "copy_to_clipboard:html"},
        {"reset", "reset"},
        {"reset:", "reset"},
        {"reset:x", ""},
        {"goto_tab:0x10", "goto_tab:16"},
        {"goto_tab:0O17", "goto_tab:15"},
        {"goto_tab:0b1_01", "goto_tab:5"},
        {"goto_tab:1_000", "goto_tab:1000"},
        {"goto_tab:_1", ""},
        {"goto_tab:1_", ""},
        {"goto_tab:0x", ""},
        {"goto_tab:-1", ""},
        {"goto_tab:18446744073709551615", "goto_tab:18446744073709551615"},
        {"goto_tab:18446744073709551616", ""},
        {"move_tab:-0x10", "move_tab:-16"},
        {"move_tab:-9223372036854775808", "move_tab:-9223372036854775808"},
        {"scroll_page_lines:-32768", "scroll_page_lines:-32768"},
        {"scroll_page_lines:32768", ""},
        {"increase_font_size:1.5", "increase_font_size:1.5"},
        {"increase_font_size:", ""},
        {"goto_split:up", "goto_split:up"},
        {"goto_split:top", ""},
        {"goto_split:bottom", ""},
        {"write_screen_file:action:copy,emit:vt", "write_screen_file:copy,vt"},
        {"write_screen_file:emit:html, action : open", "write_screen_file:open,html"},
        {"write_screen_file:action:copy", ""},
        {"write_screen_file:action:copy,emit:vt,extra:1", ""},
        {"write_screen_file:action:\"copy,vt\",emit:vt", ""},
        {"write_screen_file:action:copy,emit:vt,emit:html", "write_screen_file:copy,html"},
        {"resize_split:0:left,1:10", "resize_split:left,10"},
        {"resize_split:1:0x20,0:up", "resize_split:up,32"},
        {"resize_split:0:left", ""},
        {"resize_split:0:left,1:70000", ""},
        {"text:a b", "text:a b"},
        {"text:", "text:"},
        {"csi:A", "csi:A"},
        {"unknown_action", ""},
        {"", ""},
    };
    for (const Case& c : cases) {
        // A fresh store per case; it must outlive the action, since payload texts such as the one
        // of text: are kept in it.
        PaletteTextStore store;
        auto action =
            BindingAction::parseTagged(c.text, [&](std::string_view text) { return store.keep(text); });
        if (c.action.empty()) {
            // Every refusal comes back as InvalidValue, whatever the reason.
            EXPECT_EQ(action, std::unexpected(Error::InvalidValue)) << c.text;
        } else {
            ASSERT_TRUE(action) << c.text;
            EXPECT_EQ(formatted(*action), c.action) << c.text;
        }
    }

    // A cursor key has no keybind text, so it reads but cannot be a palette entry.
    PaletteTextStore store;
    // Quoted field values are decoded, so the escaped ESC bytes arrive as real control bytes in
    // the cursor key texts.
    auto cursor = BindingAction::parseTagged("cursor_key:normal:\"\\x1b[A\",application:\"\\x1bOA\"",
                                             [&](std::string_view text) { return store.keep(text); });
    ASSERT_TRUE(cursor);
    // std::get throws if the parameter holds another alternative, which fails the test.
    const auto& keys = std::get<CursorKeyText>(cursor->parameter);
    EXPECT_EQ(keys.normal, "\x1b[A");
    EXPECT_EQ(keys.application, "\x1bOA");
}

// Runs entry texts through parseListValue on an empty list and checks the one entry made, or that
// nothing was added.
TEST(CommandPalette, EntryTextsAndTheirFields) {
    struct Case {
        std::string_view value;
        Error error;
        std::string_view title = {}, description = {}, action = {};
    };
    // Fields split at commas outside quotes; keys and unquoted values are trimmed; title and
    // action are required and description is optional; an action with commas has to be quoted, or
    // its second field is taken as an unknown key.
    const Case cases[] = {
        {"title:Split Right,action:new_split:right", Error::None, "Split Right", "", "new_split:right"},
        {" action : new_split:right , title :  Split  ", Error::None, "Split", "", "new_split:right"},
        {"title:\"a, b\",description:\"say \\\"hi\\\" \\u{1F600}\",action:quit", Error::None, "a, b",
         "say \"hi\" \xF0\x9F\x98\x80", "quit"},
        {"title:\"a\"b\"c\",action:quit", Error::None, "a", "", "quit"},  // decoded up to the first quote
        // The splitter's own errors come through as they are: the last quote is escaped, a bad escape.
        {"title:\"ab\\\",action:quit", Error::UnclosedQuote},
        {"title:\"\\q\",action:quit", Error::IllegalEscape},
        {"title:\"\\u{}\",action:quit", Error::IllegalEscape},
        // The decoder refuses what the splitter lets through.
        {"title:\"\\u{D800}\",action:quit", Error::InvalidValue},
        {"title:\"a\nb\",action:quit", Error::InvalidValue},
        {"title:A,title:B,action:quit", Error::None, "B", "", "quit"},
        {"title:,action:quit", Error::None, "", "", "quit"},
        {"title:A,action:\"write_screen_file:action:copy,emit:html\"", Error::None, "A", "",
         "write_screen_file:copy,html"},
        {"title:A,action:write_screen_file:action:copy,emit:html", Error::InvalidValue},
        {"title:A", Error::InvalidValue},
        {"action:quit", Error::InvalidValue},
        {"title:A,action:quit,icon:x", Error::InvalidValue},
        {"title:A,action:quit,oops", Error::InvalidValue},
        {"Clear", Error::InvalidValue},
        {"title:A,action:cursor_key:normal:a,application:b", Error::InvalidValue},
        {"title:A,action:\"cursor_key:normal:a,application:b\"", Error::InvalidValue},
        {"title:\"open,action:quit", Error::UnclosedQuote},
    };
    // A fresh list per case, so an earlier entry cannot count toward the size checked below.
    for (const Case& c : cases) {
        CommandPaletteList list;
        EXPECT_EQ(CommandPaletteEntry::parseListValue(list, c.value), c.error) << c.value;
        if (c.error != Error::None) {
            // A failed value leaves the list as it was, here still empty, in both vectors.
            EXPECT_TRUE(list.entries.empty() && list.cEntries.empty()) << c.value;
            continue;
        }
        ASSERT_EQ(list.entries.size(), 1u) << c.value;
        EXPECT_EQ(list.entries[0].title, c.title) << c.value;
        EXPECT_EQ(list.entries[0].description, c.description) << c.value;
        EXPECT_STREQ(list.cEntries[0].action, std::string(c.action).c_str()) << c.value;
        // EXPECT_EQ on two const char* compares addresses: the C form points at the entry's own
        // text, not a second copy.
        EXPECT_EQ(list.cEntries[0].title, list.entries[0].title.data());
        EXPECT_EQ(list.cEntries[0].description, list.entries[0].description.data());
    }

    CommandPaletteEntry entry;
    PaletteTextStore store;
    // parseField reports these narrower errors itself; the whole-entry cases above see an unknown
    // key as InvalidValue.
    EXPECT_EQ(CommandPaletteEntry::parseField(store, entry, "title", std::nullopt), Error::ValueRequired);
    EXPECT_EQ(CommandPaletteEntry::parseField(store, entry, "icon", "x"), Error::InvalidField);
}

TEST(CommandPalette, TheKeyClearsAddsAndRestoresThroughTheConfiguration) {
    // A default configuration starts with the 91 built-in entries.
    Config config = *Config::initDefault();
    // A reference into the configuration, so every setField below shows up in it.
    CommandPaletteList& list = config.command_palette_entry;
    ASSERT_EQ(list.entries.size(), 91u);
    // Captures the log lines written from here on, read back at the end.
    LogCapture log;
    EXPECT_EQ(config.setField("command-palette-entry", "clear"), Error::None);
    EXPECT_TRUE(list.entries.empty() && list.cEntries.empty());
    EXPECT_EQ(config.setField("command-palette-entry", "title:Split Right,action:new_split:right"),
              Error::None);
    // "clear" is matched with its case, so "Clear" is read as an entry text and refused; neither
    // refusal touches the one entry.
    EXPECT_EQ(config.setField("command-palette-entry", "Clear"), Error::InvalidValue);
    EXPECT_EQ(config.setField("command-palette-entry", "title:Bad,action:nothing"), Error::InvalidValue);
    ASSERT_EQ(list.entries.size(), 1u);
    EXPECT_STREQ(list.cEntries[0].action_name, "new_split");
    EXPECT_STREQ(list.cEntries[0].description, "");
    // An absent value brings back the built-ins without an info line; the empty value at the next
    // restore logs "using default entries".
    EXPECT_EQ(config.setField("command-palette-entry", std::nullopt), Error::None);
    EXPECT_EQ(list.entries.size(), 91u);
    EXPECT_EQ(config.setField("command-palette-entry", "clear"), Error::None);
    EXPECT_EQ(config.setField("command-palette-entry", ""), Error::None);
    EXPECT_EQ(list.entries.size(), 91u);

    // Keeps only the config scope's info lines, the ones the clear and empty values write.
    std::vector<std::string> lines;
    for (const LogEntry& entry : log.entries()) {
        if (entry.scope == "config" && entry.level == LogLevel::Info) lines.push_back(entry.message);
    }
    EXPECT_EQ(lines, (std::vector<std::string>{
                         "config has 'command-palette-entry = clear', all command entries cleared",
                         "config has 'command-palette-entry =', using default entries",
                         "config has 'command-palette-entry = clear', all command entries cleared",
                     }));
}

}  // namespace
}  // namespace vessa
