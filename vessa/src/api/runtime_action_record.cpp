/*
 * Converts an InternalAction into the host's vessa_action_s: the record is zeroed, the tag copied
 * and the payload filled according to the tag. Most tags copy a fixed count of leading payload
 * bytes whose layout matches the host's, and text tags pass pointers to the sender's text. A few
 * tags are written field by field to clamp values or to mark absent ones with -1, and tags not
 * listed keep an all-zero payload.
 */
#include "api/runtime_action_record.h"

#include <algorithm>
#include <cstring>

namespace vessa {

namespace {

using Tag = RuntimeActionTag;

template <typename Value>
void put(vessa_action_s& record, const Value& value) {
    // Compilation fails if the value would not fit the host's payload union.
    static_assert(sizeof(Value) <= sizeof(record.action));
    std::memcpy(&record.action, &value, sizeof value);
}

// Copies the first count payload bytes unchanged, so the internal and host layouts must agree on
// those bytes.
void copyBytes(vessa_action_s& record, const InternalAction& action, std::size_t count) {
    std::memcpy(&record.action, action.payload.data(), count);
}

// Keeps the low 21 bits of a key; for example, 0xFFE00041 becomes 0x41.
constexpr std::uint32_t kCodePointMask = 0x1FFFFF;

}  // namespace

vessa_action_s runtimeActionFromInternal(const InternalAction& action) {
    // Fields are written in place, so padding bytes stay zero as well.
    vessa_action_s record;
    std::memset(&record, 0, sizeof record);
    record.tag = static_cast<std::uint32_t>(action.tag);
    switch (action.tag) {
        case Tag::close_tab:
        case Tag::new_split:
        case Tag::toggle_fullscreen:
        case Tag::goto_tab:
        case Tag::goto_split:
        case Tag::goto_window:
        case Tag::inspector:
        case Tag::prompt_title:
        case Tag::mouse_shape:
        case Tag::mouse_visibility:
        case Tag::renderer_health:
        case Tag::open_config:
        case Tag::surface_presence:
        case Tag::float_window:
        case Tag::secure_input:
        case Tag::readonly:
            // Four-byte payloads, copied as they are.
            copyBytes(record, action, 4);
            break;
        case Tag::move_tab:
        case Tag::resize_split:
        case Tag::initial_size:
        case Tag::cell_size:
        case Tag::color_change:
        case Tag::config_change:
            copyBytes(record, action, 8);
            break;
        case Tag::set_title:
        case Tag::set_tab_title:
        case Tag::set_window_title:
        case Tag::pwd:
        case Tag::start_search:
            // The sender guarantees the zero byte after the text.
            put(record, action.as<action::Text>().ptr);
            break;
        case Tag::desktop_notification: {
            const auto notification = action.as<action::DesktopNotification>();
            // Only the two text pointers go to the host, not their lengths.
            put(record, vessa_action_desktop_notification_s{notification.title.ptr, notification.body.ptr});
            break;
        }
        case Tag::mouse_over_link:
        case Tag::size_limit:
        case Tag::reserved_31:
        case Tag::child_exited:
            // Sixteen bytes. For mouse_over_link, for example, an internal text pointer and length
            // become the host's pointer and length.
            copyBytes(record, action, 16);
            break;
        case Tag::scrollbar:
            copyBytes(record, action, 24);
            break;
        case Tag::reload_config:
            copyBytes(record, action, 1);
            break;
        case Tag::open_url: {
            const auto url = action.as<action::OpenUrl>();
            record.action.open_url.kind = url.kind;
            record.action.open_url.url = url.url.ptr;
            record.action.open_url.len = url.url.len;
            break;
        }
        case Tag::progress_report: {
            const auto report = action.as<action::ProgressReport>();
            auto& value = record.action.progress_report;
            // Only the low three bits of state are kept, so 0xF9 gives 1. percent is capped at 100
            // (150 gives 100) and is -1 when the report has none.
            value.state = report.state & 0x7u;
            value.percent = report.hasPercent ? static_cast<std::int8_t>(std::min<std::uint8_t>(report.percent, 100))
                                              : static_cast<std::int8_t>(-1);
            break;
        }
        case Tag::command_finished: {
            const auto finished = action.as<action::CommandFinished>();
            auto& value = record.action.command_finished;
            // -1 marks a missing exit code; the duration is passed either way.
            value.exit_code = finished.hasExitCode ? static_cast<std::int16_t>(finished.exitCode) : std::int16_t{-1};
            value.duration = finished.durationNs;
            break;
        }
        case Tag::search_total:
        case Tag::search_selected: {
            const auto count = action.as<action::OptionalCount>();
            // -1 marks an absent count.
            put(record, count.present ? count.value : std::int64_t{-1});
            break;
        }
        case Tag::key_sequence: {
            const auto sequence = action.as<action::KeySequence>();
            auto& value = record.action.key_sequence;
            // An absent sequence leaves the whole payload zero, active included.
            if (sequence.present) {
                value.active = true;
                value.trigger_kind = sequence.triggerKind;
                // Only trigger kind 1 has its key masked; other kinds pass the key through.
                value.key = sequence.triggerKind == 1 ? sequence.key & kCodePointMask : sequence.key;
                value.mods = sequence.mods;
            }
            break;
        }
        case Tag::key_table: {
            const auto table = action.as<action::KeyTable>();
            auto& value = record.action.key_table;
            value.kind = static_cast<std::uint32_t>(table.kind);
            // name is never null: tables other than activate get an empty string with len 0.
            value.name = "";
            if (table.kind == action::KeyTable::Kind::activate) {
                value.name = table.name.ptr;
                value.len = table.name.len;
            }
            break;
        }
        default:
            // Tags without payload: all zero bytes.
            break;
    }
    return record;
}

}  // namespace vessa
