/*
 * Turns a parsed JSON value into a Snapshot, or into one error string describing the first problem
 * found. Record finds the input nodes for a fixed list of field names, by key in an object or by
 * position in an array of exactly that many elements. The per-type readers take required and
 * optional texts from a Record, and read_sequence applies one of them to each array element.
 * WENDLOW_TRY passes the first error straight back up, so nothing after a failure is read. Records
 * hold pointers into the input, which must stay alive while they are read.
 */
#include "backend/fennet/snapshot_reader.h"

#include <fmt/format.h>

#include <array>
#include <limits>
#include <string_view>

namespace wendlow::backend::fennet {
namespace {

template <typename T>
using Result = std::expected<T, std::string>;

// Names the kind of a value for error messages, adding its contents for scalars: the unsigned 5
// gives "integer `5`" and the string abc gives "string \"abc\"". Arrays and objects are named
// without their contents, and any other kind falls back to "value".
std::string unexpected_text(const Json& value) {
    switch (value.type()) {
        case Json::value_t::null: return "null";
        case Json::value_t::boolean: return fmt::format("boolean `{}`", value.get<bool>());
        case Json::value_t::number_unsigned: return fmt::format("integer `{}`", value.get<std::uint64_t>());
        case Json::value_t::number_integer: return fmt::format("integer `{}`", value.get<std::int64_t>());
        case Json::value_t::number_float: return fmt::format("floating point `{}`", value.get<double>());
        case Json::value_t::string: return fmt::format("string \"{}\"", value.get_ref<const std::string&>());
        case Json::value_t::array: return "sequence";
        case Json::value_t::object: return "map";
        default: return "value";
    }
}

// Gives the error form every type mismatch uses, e.g. "invalid type: boolean `true`, expected a
// string".
std::unexpected<std::string> invalid_type(const Json& value, std::string_view expected) {
    return std::unexpected(fmt::format("invalid type: {}, expected {}", unexpected_text(value), expected));
}

Result<std::string> read_text(const Json& value) {
    if (!value.is_string()) return invalid_type(value, "a string");
    return value.get<std::string>();
}

// Treats a missing field (nullptr) and a JSON null the same, as an empty optional. Any other
// non-string is a type error rather than being ignored.
Result<std::optional<std::string>> read_optional_text(const Json* value) {
    if (value == nullptr || value->is_null()) return std::optional<std::string>();
    auto text = read_text(*value);
    if (!text) return std::unexpected(std::move(text.error()));
    return std::optional<std::string>(std::move(*text));
}

// Only integer values pass; a floating point 1.0 is a type error even though it is whole. Negative
// numbers and numbers above 4294967295 both give "invalid value: integer `...`, expected u32",
// quoting the signed or unsigned number as read.
Result<std::uint32_t> read_u32(const Json& value) {
    if (value.is_number_integer()) {
        // Integers built in memory may be signed even when not negative.
        if (value.is_number_unsigned() || value.get<std::int64_t>() >= 0) {
            // Only reached with a non-negative value, so reading it as unsigned keeps the number
            // unchanged.
            const auto number = value.get<std::uint64_t>();
            if (number <= std::numeric_limits<std::uint32_t>::max()) return static_cast<std::uint32_t>(number);
            return std::unexpected(fmt::format("invalid value: integer `{}`, expected u32", number));
        }
        return std::unexpected(fmt::format("invalid value: integer `{}`, expected u32", value.get<std::int64_t>()));
    }
    return invalid_type(value, "u32");
}

// The fields of one record, from an object by key or from an array of exactly the fields in order.
template <std::size_t N>
class Record {
public:
    // For an array, the element count must equal N, and element i fills field i in the order of
    // `names`. For an object, each name is looked up, absent keys stay nullptr and extra keys are
    // ignored. Anything else fails with the description, e.g. "invalid type: string \"x\",
    // expected struct FennetTab". The stored pointers refer into `value`.
    static Result<Record> open(const Json& value, std::string_view description,
                               const std::array<std::string_view, N>& names) {
        Record record(names);
        if (value.is_array()) {
            if (value.size() != N) {
                return std::unexpected(
                    fmt::format("invalid length {}, expected {} with {} elements", value.size(), description, N));
            }
            for (std::size_t i = 0; i < N; ++i) record.fields_[i] = &value[i];
            return record;
        }
        if (!value.is_object()) return invalid_type(value, description);
        for (std::size_t i = 0; i < N; ++i) {
            const auto it = value.find(std::string(names[i]));
            if (it != value.end()) record.fields_[i] = &*it;
        }
        return record;
    }

    // Yields nullptr for an absent object key. An array record always has every slot filled,
    // though a slot may hold a JSON null.
    const Json* optional(std::size_t index) const { return fields_[index]; }

    // Fails only when the key was absent; a JSON null present under the key passes here and is
    // rejected later by read_text as "invalid type: null".
    Result<const Json*> required(std::size_t index) const {
        if (fields_[index] == nullptr) return std::unexpected(fmt::format("missing field `{}`", names_[index]));
        return fields_[index];
    }

private:
    explicit Record(const std::array<std::string_view, N>& names) : names_(names) {}
    std::array<std::string_view, N> names_;
    // Starts as all nullptr, so any key not found in an object reads as absent.
    std::array<const Json*, N> fields_{};
};

// Evaluates the expression once and returns its error at once if it failed; otherwise declares
// `variable` holding the moved value. The hidden name is `variable` plus `_result`, so one name
// can be used only once per scope.
#define WENDLOW_TRY(variable, expression)                                               \
    auto variable##_result = (expression);                                              \
    if (!variable##_result) return std::unexpected(std::move(variable##_result.error())); \
    auto variable = std::move(*variable##_result)

template <std::size_t N>
Result<std::string> required_text(const Record<N>& record, std::size_t index) {
    WENDLOW_TRY(value, record.required(index));
    return read_text(*value);
}

// Only workspace_id is required; label and active_tab_id may be strings, null or absent.
Result<FennetWorkspace> read_workspace(const Json& value) {
    WENDLOW_TRY(record, Record<3>::open(value, "struct FennetWorkspace", {"workspace_id", "label", "active_tab_id"}));
    FennetWorkspace workspace;
    WENDLOW_TRY(id, required_text(record, 0));
    workspace.workspace_id = std::move(id);
    WENDLOW_TRY(label, read_optional_text(record.optional(1)));
    workspace.label = std::move(label);
    WENDLOW_TRY(active, read_optional_text(record.optional(2)));
    workspace.active_tab_id = std::move(active);
    return workspace;
}

// Both tab_id and workspace_id are required strings; only label is optional.
Result<FennetTab> read_tab(const Json& value) {
    WENDLOW_TRY(record, Record<3>::open(value, "struct FennetTab", {"tab_id", "workspace_id", "label"}));
    FennetTab tab;
    WENDLOW_TRY(id, required_text(record, 0));
    tab.tab_id = std::move(id);
    WENDLOW_TRY(workspace, required_text(record, 1));
    tab.workspace_id = std::move(workspace);
    WENDLOW_TRY(label, read_optional_text(record.optional(2)));
    tab.label = std::move(label);
    return tab;
}

// The order of these names is also the element order expected when a pane comes as an array, so
// pane_id is element 3.
Result<FennetPane> read_pane(const Json& value) {
    WENDLOW_TRY(record, Record<6>::open(value, "struct FennetPane",
                                        {"terminal_title_stripped", "terminal_title", "title", "pane_id",
                                         "terminal_id", "cwd"}));
    FennetPane pane;
    // Required keys first, so a missing one is reported before an optional one's type.
    WENDLOW_TRY(pane_id, required_text(record, 3));
    pane.pane_id = std::move(pane_id);
    WENDLOW_TRY(terminal_id, required_text(record, 4));
    pane.terminal_id = std::move(terminal_id);
    WENDLOW_TRY(stripped, read_optional_text(record.optional(0)));
    pane.terminal_title_stripped = std::move(stripped);
    WENDLOW_TRY(terminal_title, read_optional_text(record.optional(1)));
    pane.terminal_title = std::move(terminal_title);
    WENDLOW_TRY(title, read_optional_text(record.optional(2)));
    pane.title = std::move(title);
    WENDLOW_TRY(cwd, read_optional_text(record.optional(5)));
    pane.cwd = std::move(cwd);
    return pane;
}

// A non-array fails with "expected a sequence". An empty array gives an empty vector. The first
// element that fails ends the read, and its error is returned without the element's position.
template <typename T, typename ReadOne>
Result<std::vector<T>> read_sequence(const Json& value, ReadOne read_one) {
    if (!value.is_array()) return invalid_type(value, "a sequence");
    std::vector<T> out;
    out.reserve(value.size());
    for (const Json& item : value) {
        WENDLOW_TRY(record, read_one(item));
        out.push_back(std::move(record));
    }
    return out;
}

}  // namespace

// Fields 0 to 4 are required and focused_workspace_id is optional. Errors come in a fixed order:
// any missing key first, then protocol, workspaces, tabs, panes, layouts and the focused id.
std::expected<Snapshot, std::string> read_snapshot(const Json& value) {
    WENDLOW_TRY(record, Record<6>::open(value, "struct Snapshot",
                                        {"protocol", "workspaces", "tabs", "panes", "layouts",
                                         "focused_workspace_id"}));
    // Every required key is looked for, in order, before any value is read.
    for (std::size_t i = 0; i < 5; ++i) {
        // Only checks presence here; the values are read below.
        WENDLOW_TRY(present, record.required(i));
        (void)present;
    }
    Snapshot snapshot;
    // Both dereferences succeed, because the loop above has already found every required field, so
    // the expected holds a non-null pointer.
    WENDLOW_TRY(protocol, read_u32(**record.required(0)));
    snapshot.protocol = protocol;
    WENDLOW_TRY(workspaces, read_sequence<FennetWorkspace>(**record.required(1), read_workspace));
    snapshot.workspaces = std::move(workspaces);
    WENDLOW_TRY(tabs, read_sequence<FennetTab>(**record.required(2), read_tab));
    snapshot.tabs = std::move(tabs);
    WENDLOW_TRY(panes, read_sequence<FennetPane>(**record.required(3), read_pane));
    snapshot.panes = std::move(panes);
    // Layout entries are copied as they are, so any element type is accepted here; only the outer
    // array is checked.
    WENDLOW_TRY(layouts, read_sequence<Json>(**record.required(4), [](const Json& item) { return Result<Json>(item); }));
    snapshot.layouts = std::move(layouts);
    WENDLOW_TRY(focused, read_optional_text(record.optional(5)));
    snapshot.focused_workspace_id = std::move(focused);
    return snapshot;
}

#undef WENDLOW_TRY

}  // namespace wendlow::backend::fennet
