/*
 * Checks runtimeActionFromInternal tag by tag. Each case fills the internal payload with 0xAB,
 * writes the tag's payload over its start, and compares the host payload's first 24 bytes with the
 * expected ones, so any byte copied beyond what the tag defines shows up. key_table has its own
 * test, which reads the name through its pointer and checks the bytes after kind.
 */
#include "api/runtime_action_record.h"

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <set>
#include <vector>

namespace vessa {
namespace {

using Tag = RuntimeActionTag;
using Bytes = std::array<std::uint8_t, 24>;

// The internal payload starts as 0xAB everywhere, so bytes the host must not see would show.
InternalAction dirty(Tag tag) {
    InternalAction action;
    action.tag = tag;
    std::memset(action.payload.data(), 0xAB, action.payload.size());
    return action;
}
template <typename Payload>
InternalAction dirty(Tag tag, const Payload& payload) {
    InternalAction action = dirty(tag);
    // Only sizeof payload bytes are overwritten; the rest stay 0xAB.
    std::memcpy(action.payload.data(), &payload, sizeof payload);
    return action;
}

Bytes bytesOf(const vessa_action_s& record) {
    Bytes bytes;
    // Compares 24 bytes of the union, the largest count any tag copies.
    std::memcpy(bytes.data(), &record.action, bytes.size());
    return bytes;
}
template <typename Record>
Bytes expected(const Record& record) {
    // Zero-initialised, so expected bytes past the record are zero, as the converter leaves them.
    Bytes bytes{};
    std::memcpy(bytes.data(), &record, sizeof record);
    return bytes;
}
// The host's payload as written field by field into zeroed bytes.
template <typename Fill>
Bytes written(Fill fill) {
    // Zeroed first like the converter's record, so padding between fields compares equal.
    vessa_action_u payload;
    std::memset(&payload, 0, sizeof payload);
    fill(payload);
    Bytes bytes;
    std::memcpy(bytes.data(), &payload, bytes.size());
    return bytes;
}

const char kTitle[] = "title";
const char kBody[] = "body";

struct Case {
    Tag tag;
    InternalAction internal;
    Bytes host;
};

std::vector<Case> cases() {
    std::vector<Case> all;
    // Tags with no payload: the host must see 24 zero bytes despite the 0xAB fill.
    for (Tag tag : {Tag::quit, Tag::new_window, Tag::new_tab, Tag::close_all_windows, Tag::toggle_maximize,
                    Tag::toggle_tab_overview, Tag::toggle_window_decorations, Tag::toggle_quick_terminal,
                    Tag::toggle_command_palette, Tag::toggle_visibility, Tag::toggle_background_opacity,
                    Tag::equalize_splits, Tag::toggle_split_zoom, Tag::reserved_21, Tag::reset_window_size,
                    Tag::render, Tag::show_gtk_inspector, Tag::reserved_30, Tag::close_window, Tag::ring_bell,
                    Tag::selection_changed, Tag::undo, Tag::redo, Tag::check_for_updates,
                    Tag::show_on_screen_keyboard, Tag::end_search, Tag::copy_title_to_clipboard,
                    Tag::move_tab_to_new_window}) {
        all.push_back({tag, dirty(tag), Bytes{}});
    }
    for (Tag tag : {Tag::close_tab, Tag::new_split, Tag::toggle_fullscreen, Tag::goto_tab, Tag::goto_split,
                    Tag::goto_window, Tag::inspector, Tag::prompt_title, Tag::mouse_shape, Tag::mouse_visibility,
                    Tag::renderer_health, Tag::open_config, Tag::surface_presence, Tag::float_window,
                    Tag::secure_input, Tag::readonly}) {
        // Four-byte tags: 0x11223344 passes through, and the 0xAB bytes after it must not.
        all.push_back({tag, dirty(tag, std::uint32_t{0x11223344}), expected(std::uint32_t{0x11223344})});
    }
    for (Tag tag : {Tag::move_tab, Tag::resize_split, Tag::initial_size, Tag::cell_size, Tag::color_change,
                    Tag::config_change}) {
        all.push_back({tag, dirty(tag, std::uint64_t{0x0102030405060708}), expected(std::uint64_t{0x0102030405060708})});
    }
    for (Tag tag : {Tag::set_title, Tag::set_tab_title, Tag::set_window_title, Tag::pwd, Tag::start_search}) {
        // Text tags: the host gets only the pointer to the text, not its length.
        all.push_back({tag, dirty(tag, action::Text::of(kTitle)), expected(&kTitle[0])});
    }
    all.push_back({Tag::desktop_notification,
                   dirty(Tag::desktop_notification, action::DesktopNotification{action::Text::of(kTitle),
                                                                               action::Text::of(kBody)}),
                   expected(vessa_action_desktop_notification_s{kTitle, kBody})});
    // mouse_over_link copies 16 bytes, so the internal text's pointer and its length of 5 arrive
    // as the host's pointer and length.
    all.push_back({Tag::mouse_over_link, dirty(Tag::mouse_over_link, action::Text::of(kTitle)),
                   expected(vessa_action_mouse_over_link_s{kTitle, 5})});
    const std::array<std::uint8_t, 24> sequence{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12,
                                                13, 14, 15, 16, 17, 18, 19, 20, 21, 22, 23, 24};
    // Sixteen-byte tags get bytes 1 to 16 of the sequence and zeros after.
    for (Tag tag : {Tag::size_limit, Tag::reserved_31, Tag::child_exited}) {
        Bytes host{};
        std::memcpy(host.data(), sequence.data(), 16);
        all.push_back({tag, dirty(tag, sequence), host});
    }
    // scrollbar copies all 24 bytes.
    all.push_back({Tag::scrollbar, dirty(Tag::scrollbar, sequence), sequence});
    // reload_config copies a single byte.
    all.push_back({Tag::reload_config, dirty(Tag::reload_config, true), expected(true)});

    all.push_back({Tag::open_url, dirty(Tag::open_url, action::OpenUrl{action::Text::of(kTitle), 1}),
                   written([](vessa_action_u& p) {
                       p.open_url.kind = 1;
                       p.open_url.url = kTitle;
                       p.open_url.len = 5;
                   })});

    const auto progress = [](std::uint32_t state, std::int8_t percent) {
        return written([&](vessa_action_u& p) {
            p.progress_report.state = state;
            p.progress_report.percent = percent;
        });
    };
    // State 0xF9 keeps its low three bits, 1; percent 150 is capped at 100.
    all.push_back({Tag::progress_report, dirty(Tag::progress_report, action::ProgressReport{0xF9, 150, true}),
                   progress(1, 100)});
    // Without a percent the host sees -1, even though 40 was stored.
    all.push_back({Tag::progress_report, dirty(Tag::progress_report, action::ProgressReport{2, 40, false}),
                   progress(2, -1)});
    all.push_back({Tag::progress_report, dirty(Tag::progress_report, action::ProgressReport{3, 40, true}),
                   progress(3, 40)});

    const auto finished = [](std::int16_t code, std::uint64_t duration) {
        return written([&](vessa_action_u& p) {
            p.command_finished.exit_code = code;
            p.command_finished.duration = duration;
        });
    };
    all.push_back({Tag::command_finished, dirty(Tag::command_finished, action::CommandFinished{200, true, 77}),
                   finished(200, 77)});
    // A missing exit code becomes -1, while the duration 9 still passes.
    all.push_back({Tag::command_finished, dirty(Tag::command_finished, action::CommandFinished{5, false, 9}),
                   finished(-1, 9)});

    for (Tag tag : {Tag::search_total, Tag::search_selected}) {
        all.push_back({tag, dirty(tag, action::OptionalCount{12, true}), expected(std::int64_t{12})});
        all.push_back({tag, dirty(tag, action::OptionalCount{12, false}), expected(std::int64_t{-1})});
    }

    const auto keySequence = [](bool active, std::uint32_t kind, std::uint32_t key, std::uint16_t mods) {
        return written([&](vessa_action_u& p) {
            p.key_sequence.active = active;
            p.key_sequence.trigger_kind = kind;
            p.key_sequence.key = key;
            p.key_sequence.mods = mods;
        });
    };
    // Trigger kind 1 masks 0xFFE00041 to 0x41.
    all.push_back({Tag::key_sequence, dirty(Tag::key_sequence, action::KeySequence{true, 1, 0xFFE00041, 5}),
                   keySequence(true, 1, 0x41, 5)});
    // Trigger kind 0 keeps the key unmasked.
    all.push_back({Tag::key_sequence, dirty(Tag::key_sequence, action::KeySequence{true, 0, 0xFFE00041, 2}),
                   keySequence(true, 0, 0xFFE00041, 2)});
    // An inactive sequence yields all zeros, ignoring the given kind 1, key 7 and mods 3.
    all.push_back({Tag::key_sequence, dirty(Tag::key_sequence, action::KeySequence{false, 1, 7, 3}),
                   keySequence(false, 0, 0, 0)});
    return all;
}

TEST(RuntimeActionFromInternal, CopiesOnlyThePayloadBytesEachTagDefines) {
    std::set<std::uint32_t> covered;
    for (const Case& c : cases()) {
        SCOPED_TRACE(static_cast<std::uint32_t>(c.tag));
        const vessa_action_s record = runtimeActionFromInternal(c.internal);
        EXPECT_EQ(record.tag, static_cast<std::uint32_t>(c.tag));
        EXPECT_EQ(bytesOf(record), c.host);
        covered.insert(record.tag);
    }
    covered.insert(static_cast<std::uint32_t>(Tag::key_table));  // below: its name pointer is not fixed
    // covered is a set, so this checks that the number of distinct tags tested equals
    // kRuntimeActionTagCount.
    EXPECT_EQ(covered.size(), kRuntimeActionTagCount);
}

TEST(RuntimeActionFromInternal, KeyTableNamesOnlyTheActivatedTable) {
    struct KeyTableCase {
        action::KeyTable::Kind kind;
        std::uint32_t hostKind;
        std::size_t length;
    };
    // The internal kinds activate, deactivate and deactivate_all become host kinds 0, 1 and 2;
    // only activate carries the five-byte name.
    for (const KeyTableCase& c : {KeyTableCase{action::KeyTable::Kind::activate, 0, 5},
                                  KeyTableCase{action::KeyTable::Kind::deactivate, 1, 0},
                                  KeyTableCase{action::KeyTable::Kind::deactivate_all, 2, 0}}) {
        SCOPED_TRACE(c.hostKind);
        const auto record = runtimeActionFromInternal(
            dirty(Tag::key_table, action::KeyTable{c.kind, action::Text::of(kTitle)}));
        EXPECT_EQ(record.action.key_table.kind, c.hostKind);
        EXPECT_EQ(record.action.key_table.len, c.length);
        // Never null: inactive kinds get an empty string.
        ASSERT_NE(record.action.key_table.name, nullptr);
        EXPECT_EQ(std::string_view(record.action.key_table.name, c.length), std::string_view(kTitle, c.length));
        // strlen checks that the name ends right after its length: the 'title' literal after five
        // bytes, the empty string at once.
        EXPECT_EQ(std::strlen(record.action.key_table.name), c.length);
        std::uint32_t padding = 0xFFFFFFFF;
        // The four bytes after the 4-byte kind must be zero, coming from the converter's memset
        // and not from the 0xAB fill.
        std::memcpy(&padding, reinterpret_cast<const std::byte*>(&record.action) + 4, 4);
        EXPECT_EQ(padding, 0u);
    }
}

}  // namespace
}  // namespace vessa
