/*
 * Turns a WorkspaceGroup or Preferences into JSON text and reads them back. On writing,
 * PrettyWriter tracks commas and indentation for each open level, while write_workspace_group and
 * write_tree emit fields in a fixed order. Trees use an externally tagged form such as {"Leaf":
 * 3}. On reading, the whole text is first parsed into a JsonNode tree that records positions.
 * Typed readers built on Record then pick out the fields and report each fault with the line and
 * column of the value at fault. The file functions add a size limit and errno reporting, and the
 * workspace reader finishes with WorkspaceGroup::valid.
 */
#include "model/workspace_json.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <charconv>
#include <cmath>
#include <limits>
#include <span>

#include "files/small_file.h"
#include "model/json_node.h"
#include "text/lossy_utf8.h"

namespace wendlow::model {

// ---------------------------------------------------------------------------------------------------------
// Writing

std::string shortest_float_text(float value) {
    // A non-finite value is written as null, which read_f32 refuses, so such a ratio does not read
    // back.
    if (!std::isfinite(value)) return "null";
    char buffer[64];
    // With no precision given, to_chars writes the shortest digits that read back to the same
    // float, in the form d.ddde±XX.
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::scientific);
    std::string_view text(buffer, static_cast<std::size_t>(result.ptr - buffer));
    std::string sign;
    if (text.front() == '-') {
        sign = "-";
        text.remove_prefix(1);
    }
    const std::size_t e = text.find('e');
    int exponent = 0;
    // from_chars does not accept a leading plus sign, so the plus is skipped before the exponent
    // is read.
    std::from_chars(text.data() + e + 1 + (text[e + 1] == '+' ? 1 : 0), text.data() + text.size(), exponent);
    std::string digits;
    for (char c : text.substr(0, e)) {
        if (c != '.') digits += c;
    }
    while (digits.size() > 1 && digits.back() == '0') digits.pop_back();

    // Exponents from -4 to 15 are written positionally. For 0.5f, to_chars gives "5e-01", so the
    // digits are 5 and the exponent is -1, giving "0.5". Values such as 1e-05 and 1e+20 keep the
    // exponent form with at least two exponent digits.
    if (exponent >= -4 && exponent < 16) {
        std::string out = sign;
        if (exponent < 0) {
            // At exponent -4 the digits follow three zeros, so 1e-04 becomes "0.0001".
            out += "0." + std::string(static_cast<std::size_t>(-exponent - 1), '0') + digits;
            return out;
        }
        const auto integer_digits = static_cast<std::size_t>(exponent) + 1;
        if (digits.size() <= integer_digits) {
            // A whole number keeps a trailing ".0". For 25, "2.5e+01" gives digits 25 and two
            // integer digits, so the result is "25.0"; zero becomes "0.0".
            out += digits + std::string(integer_digits - digits.size(), '0') + ".0";
        } else {
            // For example, 12.5 has digits 125 and exponent 1, and splits as "12.5".
            out += digits.substr(0, integer_digits) + "." + digits.substr(integer_digits);
        }
        return out;
    }
    std::string out = sign + digits.substr(0, 1);
    if (digits.size() > 1) out += "." + digits.substr(1);
    out += fmt::format("e{}{:02}", exponent < 0 ? '-' : '+', std::abs(exponent));
    return out;
}

namespace {

std::string json_string(std::string_view text) {
    std::string out = "\"";
    for (char c : text) {
        switch (c) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\b': out += "\\b"; break;
            case '\f': out += "\\f"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\t': out += "\\t"; break;
            default:
                if (static_cast<unsigned char>(c) < 0x20) {
                    out += fmt::format("\\u{:04x}", static_cast<unsigned>(c));
                } else {
                    out += c;
                }
        }
    }
    return out + "\"";
}

// Writes nested objects and arrays with every member and element on its own line, two spaces per level.
class PrettyWriter {
public:
    void begin_object() { open('{'); }
    void end_object() { close('}'); }
    void begin_array() { open('['); }
    void end_array() { close(']'); }

    // A key sets after_key_, so the next value or bracket continues on the same line after ": ".
    void key(std::string_view name) {
        element();
        out_ += json_string(name) + ": ";
        after_key_ = true;
    }
    void value(std::string_view raw) {
        element();
        out_ += raw;
    }

    std::string take() { return std::move(out_); }

private:
    std::string out_;
    std::vector<std::size_t> counts_;  // elements written so far per open level
    bool after_key_ = false;

    void newline() {
        out_ += '\n';
        out_.append(counts_.size() * 2, ' ');
    }
    // Each element of a level after the first gets a comma, and each element starts a new line
    // indented two spaces per open level. Nothing is added at the top level or right after a key.
    void element() {
        if (after_key_) {
            after_key_ = false;
            return;
        }
        if (counts_.empty()) return;
        if (counts_.back()++ > 0) out_ += ',';
        newline();
    }
    void open(char bracket) {
        element();
        out_ += bracket;
        counts_.push_back(0);
    }
    // The level is popped before the newline, so the closing bracket lines up with its opener. An
    // empty container stays on one line as {} or []. For example, opening an object, writing key
    // "a" and value 1, then closing gives {, then "a": 1 indented two spaces, then }, each on its
    // own line.
    void close(char bracket) {
        const bool empty = counts_.back() == 0;
        counts_.pop_back();
        if (!empty) newline();
        out_ += bracket;
    }
};

// Each tree node becomes an object with a single key naming its variant: Leaf holds the pane id
// and Split holds its fields. This is the shape read_tree expects.
void write_tree(PrettyWriter& w, const PaneTree& tree) {
    w.begin_object();
    if (const PaneTree::Leaf* leaf = tree.as_leaf()) {
        w.key("Leaf");
        w.value(std::to_string(leaf->pane));
    } else {
        const PaneTree::Split& split = *tree.as_split();
        w.key("Split");
        w.begin_object();
        w.key("id");
        w.value(std::to_string(split.id));
        w.key("axis");
        w.value(split.axis == Axis::Horizontal ? "\"Horizontal\"" : "\"Vertical\"");
        w.key("ratio");
        w.value(shortest_float_text(split.ratio));
        w.key("first");
        write_tree(w, *split.first);
        w.key("second");
        write_tree(w, *split.second);
        w.end_object();
    }
    w.end_object();
}

// A mode not listed here falls back to "on". The quotes are part of the returned raw JSON.
std::string_view sidebar_name(SidebarMode mode) {
    switch (mode) {
        case SidebarMode::Narrow: return "\"narrow\"";
        case SidebarMode::Off: return "\"off\"";
        case SidebarMode::On: break;
    }
    return "\"on\"";
}

}  // namespace

std::string write_preferences(const Preferences& preferences) {
    // Doubled braces print as literal braces in fmt, giving one compact line such as
    // {"font_size":14,"sidebar":"on"}.
    return fmt::format("{{\"font_size\":{},\"sidebar\":{}}}", preferences.font_size, sidebar_name(preferences.sidebar));
}

// Fields are written in the same order as the readers' field lists. Workspace and tab names pass
// through lossy_utf8, so they can always be written.
std::expected<std::string, std::string> write_workspace_group(const WorkspaceGroup& group) {
    PrettyWriter w;
    w.begin_object();
    w.key("workspaces");
    w.begin_array();
    for (const Workspace& workspace : group.workspaces) {
        w.begin_object();
        w.key("id");
        w.value(std::to_string(workspace.id));
        w.key("name");
        w.value(json_string(text::lossy_utf8(workspace.name)));
        w.key("tabs");
        w.begin_array();
        for (const Tab& tab : workspace.tabs) {
            w.begin_object();
            w.key("id");
            w.value(std::to_string(tab.id));
            w.key("name");
            w.value(tab.name ? json_string(text::lossy_utf8(*tab.name)) : "null");
            w.key("tree");
            write_tree(w, tab.tree);
            w.key("focused_pane_id");
            w.value(std::to_string(tab.focused_pane_id));
            w.key("zoomed");
            w.value(tab.zoomed ? "true" : "false");
            w.end_object();
        }
        w.end_array();
        w.key("active_tab_index");
        w.value(std::to_string(workspace.active_tab_index));
        w.end_object();
    }
    w.end_array();
    w.key("active_workspace_index");
    w.value(std::to_string(group.active_workspace_index));
    w.key("panes");
    w.begin_array();
    for (const Pane& pane : group.panes) {
        // A directory that is not valid UTF-8 fails the whole write instead of being altered, and
        // no text is returned.
        if (!text::is_valid_utf8(pane.directory)) return std::unexpected("path contains invalid UTF-8 characters");
        w.begin_object();
        w.key("id");
        w.value(std::to_string(pane.id));
        w.key("directory");
        w.value(json_string(pane.directory));
        w.end_object();
    }
    w.end_array();
    w.key("font_size");
    w.value(std::to_string(group.font_size));
    w.key("sidebar");
    w.value(sidebar_name(group.sidebar));
    w.key("next_id");
    w.value(std::to_string(group.next_id));
    w.end_object();
    return w.take();
}

// ---------------------------------------------------------------------------------------------------------
// Reading

namespace {

template <typename T>
using Result = std::expected<T, std::string>;

// Every reading error ends in " at line L column C", using the parser's 1-based positions.
std::unexpected<std::string> error_at(std::size_t line, std::size_t column, const std::string& what) {
    return std::unexpected(fmt::format("{} at line {} column {}", what, line, column));
}
std::unexpected<std::string> error_at(const JsonNode& node, const std::string& what) {
    return error_at(node.line, node.column, what);
}

// How a value shows in "invalid type" reports.
std::string unexpected_text(const JsonNode& node) {
    // String values are shown as they are, without escaping.
    switch (node.kind) {
        case JsonNode::Kind::Null: return "null";
        case JsonNode::Kind::Bool: return fmt::format("boolean `{}`", node.boolean);
        case JsonNode::Kind::Unsigned: return fmt::format("integer `{}`", node.unsigned_value);
        case JsonNode::Kind::Signed: return fmt::format("integer `{}`", node.signed_value);
        case JsonNode::Kind::Float: return fmt::format("floating point `{}`", node.float_value);
        case JsonNode::Kind::String: return fmt::format("string \"{}\"", node.text);
        case JsonNode::Kind::Array: return "sequence";
        case JsonNode::Kind::Object: return "map";
    }
    return "value";
}

std::unexpected<std::string> invalid_type(const JsonNode& node, std::string_view expected) {
    return error_at(node, fmt::format("invalid type: {}, expected {}", unexpected_text(node), expected));
}

// Only an Unsigned node can succeed. A Signed node is always negative and is reported as an
// invalid value; floats such as 1.0 and non-numbers are reported as invalid types. For example,
// 70000 read as a u16 gives "invalid value: integer `70000`, expected u16".
Result<std::uint64_t> read_unsigned(const JsonNode& node, std::string_view expected, std::uint64_t max) {
    if (node.kind == JsonNode::Kind::Unsigned) {
        if (node.unsigned_value > max) {
            return error_at(node, fmt::format("invalid value: integer `{}`, expected {}", node.unsigned_value, expected));
        }
        return node.unsigned_value;
    }
    if (node.kind == JsonNode::Kind::Signed) {
        return error_at(node, fmt::format("invalid value: integer `{}`, expected {}", node.signed_value, expected));
    }
    return invalid_type(node, expected);
}

Result<std::uint64_t> read_u64(const JsonNode& node) {
    return read_unsigned(node, "u64", std::numeric_limits<std::uint64_t>::max());
}

Result<std::uint16_t> read_u16(const JsonNode& node) {
    const auto value = read_unsigned(node, "u16", std::numeric_limits<std::uint16_t>::max());
    if (!value) return std::unexpected(value.error());
    // The narrowing keeps every bit, because read_unsigned has already capped the value at 65535.
    return static_cast<std::uint16_t>(*value);
}

Result<std::size_t> read_usize(const JsonNode& node) {
    return read_unsigned(node, "usize", std::numeric_limits<std::size_t>::max());
}

// Integers are accepted as floats, and doubles are narrowed to the nearest float.
Result<float> read_f32(const JsonNode& node) {
    double value = 0;
    switch (node.kind) {
        case JsonNode::Kind::Unsigned: value = static_cast<double>(node.unsigned_value); break;
        case JsonNode::Kind::Signed: value = static_cast<double>(node.signed_value); break;
        case JsonNode::Kind::Float: value = node.float_value; break;
        default: return invalid_type(node, "f32");
    }
    // Narrowing a double beyond the float range is undefined; such ratios become infinite (and invalid).
    if (std::fabs(value) > std::numeric_limits<float>::max()) {
        return value < 0 ? -std::numeric_limits<float>::infinity() : std::numeric_limits<float>::infinity();
    }
    return static_cast<float>(value);
}

Result<bool> read_bool(const JsonNode& node) {
    if (node.kind != JsonNode::Kind::Bool) return invalid_type(node, "a boolean");
    return node.boolean;
}

// expected lets a caller name the type wanted in the message, such as "path string".
Result<std::string> read_string(const JsonNode& node, std::string_view expected = "a string") {
    if (node.kind != JsonNode::Kind::String) return invalid_type(node, expected);
    return node.text;
}

// The fields of one record, given as an object (any key order, unknown keys skipped, no duplicates) or as
// an array of exactly the fields in order.
template <std::size_t N>
class Record {
public:
    // Record keeps pointers into node, so node must outlive it. In object form, a second
    // occurrence of a known key fails at that value, and unknown keys are skipped even when
    // repeated. In array form, the items map to the names by position.
    static Result<Record> open(const JsonNode& node, std::string_view description,
                               const std::array<std::string_view, N>& names) {
        Record record(node, names);
        if (node.kind == JsonNode::Kind::Array) {
            // A two-item array passes for Pane; a three-item array fails with "invalid length 3,
            // expected struct Pane with 2 elements", reported at the end of the array.
            if (node.items.size() != N) {
                return error_at(node.end_line, node.end_column,
                                fmt::format("invalid length {}, expected {} with {} elements", node.items.size(),
                                            description, N));
            }
            for (std::size_t i = 0; i < N; ++i) record.fields_[i] = &node.items[i];
            return record;
        }
        if (node.kind != JsonNode::Kind::Object) return invalid_type(node, description);
        for (const auto& [key, value] : node.members) {
            for (std::size_t i = 0; i < N; ++i) {
                if (key != names[i]) continue;
                if (record.fields_[i] != nullptr) return error_at(value, fmt::format("duplicate field `{}`", key));
                record.fields_[i] = &value;
            }
        }
        return record;
    }

    // The field's value, or none when an object form left it out.
    const JsonNode* optional(std::size_t index) const { return fields_[index]; }

    // A missing field is reported at the end of its object.
    Result<const JsonNode*> required(std::size_t index) const {
        if (fields_[index] == nullptr) {
            return error_at(node_->end_line, node_->end_column, fmt::format("missing field `{}`", names_[index]));
        }
        return fields_[index];
    }

private:
    Record(const JsonNode& node, const std::array<std::string_view, N>& names) : node_(&node), names_(names) {}
    const JsonNode* node_;
    std::array<std::string_view, N> names_;
    // Each pointer stays null until open finds that field; the array form fills all N.
    std::array<const JsonNode*, N> fields_{};
};

// Evaluates the expression once. On failure it returns the error unchanged from the enclosing
// function; otherwise it declares variable holding the moved value. Each use in one scope needs
// its own name, because the macro also declares variable_result.
#define WENDLOW_TRY(variable, expression)            \
    auto variable##_result = (expression);           \
    if (!variable##_result) return std::unexpected(std::move(variable##_result.error())); \
    auto variable = std::move(*variable##_result)

// Stops at the first element that fails and returns that element's error.
template <typename T, typename ReadOne>
Result<std::vector<T>> read_sequence(const JsonNode& node, ReadOne read_one) {
    if (node.kind != JsonNode::Kind::Array) return invalid_type(node, "a sequence");
    std::vector<T> out;
    out.reserve(node.items.size());
    for (const JsonNode& item : node.items) {
        WENDLOW_TRY(value, read_one(item));
        out.push_back(std::move(value));
    }
    return out;
}

Result<PaneTree> read_tree(const JsonNode& node);

// Fields are read in the order id, axis, ratio, first, second, whatever their order in the
// document, so when several are faulty the first in that order is reported. The ratio's range is
// checked later by WorkspaceGroup::valid, not here.
Result<PaneTree> read_split(const JsonNode& node) {
    WENDLOW_TRY(record, Record<5>::open(node, "struct variant PaneTree::Split", {"id", "axis", "ratio", "first", "second"}));
    WENDLOW_TRY(id_node, record.required(0));
    WENDLOW_TRY(id, read_u64(*id_node));
    WENDLOW_TRY(axis_node, record.required(1));
    if (axis_node->kind != JsonNode::Kind::String) return invalid_type(*axis_node, "enum Axis");
    Axis axis = Axis::Horizontal;
    // Variant names are case sensitive.
    if (axis_node->text == "Vertical") {
        axis = Axis::Vertical;
    } else if (axis_node->text != "Horizontal") {
        return error_at(*axis_node, fmt::format("unknown variant `{}`, expected `Horizontal` or `Vertical`",
                                                axis_node->text));
    }
    WENDLOW_TRY(ratio_node, record.required(2));
    WENDLOW_TRY(ratio, read_f32(*ratio_node));
    WENDLOW_TRY(first_node, record.required(3));
    WENDLOW_TRY(first, read_tree(*first_node));
    WENDLOW_TRY(second_node, record.required(4));
    WENDLOW_TRY(second, read_tree(*second_node));
    return PaneTree::split_of(id, axis, ratio, std::move(first), std::move(second));
}

// The parser's nesting limit bounds this recursion; each split nests two JSON objects. A bare
// "Leaf" or "Split" string is refused as a variant missing its content, and an object must have
// exactly one member.
Result<PaneTree> read_tree(const JsonNode& node) {
    if (node.kind == JsonNode::Kind::String) {
        if (node.text == "Leaf") return invalid_type(node, "newtype variant");
        if (node.text == "Split") return invalid_type(node, "struct variant");
        return error_at(node, fmt::format("unknown variant `{}`, expected `Leaf` or `Split`", node.text));
    }
    if (node.kind != JsonNode::Kind::Object || node.members.size() != 1) return invalid_type(node, "enum PaneTree");
    const auto& [variant, body] = node.members.front();
    if (variant == "Leaf") {
        WENDLOW_TRY(pane, read_u64(body));
        return PaneTree::leaf(pane);
    }
    if (variant == "Split") return read_split(body);
    return error_at(node, fmt::format("unknown variant `{}`, expected `Leaf` or `Split`", variant));
}

Result<Tab> read_tab(const JsonNode& node) {
    WENDLOW_TRY(record, Record<5>::open(node, "struct Tab", {"id", "name", "tree", "focused_pane_id", "zoomed"}));
    Tab tab;
    WENDLOW_TRY(id_node, record.required(0));
    WENDLOW_TRY(id, read_u64(*id_node));
    tab.id = id;
    // A tab without a name key reads like one whose name is null.
    if (const JsonNode* name = record.optional(1); name != nullptr && name->kind != JsonNode::Kind::Null) {
        WENDLOW_TRY(text, read_string(*name));
        tab.name = std::move(text);
    }
    WENDLOW_TRY(tree_node, record.required(2));
    WENDLOW_TRY(tree, read_tree(*tree_node));
    tab.tree = std::move(tree);
    // The focused pane is not checked against the tree here; WorkspaceGroup::valid does that.
    WENDLOW_TRY(focused_node, record.required(3));
    WENDLOW_TRY(focused, read_u64(*focused_node));
    tab.focused_pane_id = focused;
    WENDLOW_TRY(zoomed_node, record.required(4));
    WENDLOW_TRY(zoomed, read_bool(*zoomed_node));
    tab.zoomed = zoomed;
    return tab;
}

Result<Workspace> read_workspace(const JsonNode& node) {
    WENDLOW_TRY(record, Record<4>::open(node, "struct Workspace", {"id", "name", "tabs", "active_tab_index"}));
    Workspace workspace;
    WENDLOW_TRY(id_node, record.required(0));
    WENDLOW_TRY(id, read_u64(*id_node));
    workspace.id = id;
    // Unlike a tab's name, a workspace's name is required and cannot be null.
    WENDLOW_TRY(name_node, record.required(1));
    WENDLOW_TRY(name, read_string(*name_node));
    workspace.name = std::move(name);
    WENDLOW_TRY(tabs_node, record.required(2));
    WENDLOW_TRY(tabs, read_sequence<Tab>(*tabs_node, read_tab));
    workspace.tabs = std::move(tabs);
    WENDLOW_TRY(index_node, record.required(3));
    WENDLOW_TRY(index, read_usize(*index_node));
    workspace.active_tab_index = index;
    return workspace;
}

Result<Pane> read_pane(const JsonNode& node) {
    WENDLOW_TRY(record, Record<2>::open(node, "struct Pane", {"id", "directory"}));
    WENDLOW_TRY(id_node, record.required(0));
    WENDLOW_TRY(id, read_u64(*id_node));
    WENDLOW_TRY(directory_node, record.required(1));
    WENDLOW_TRY(directory, read_string(*directory_node, "path string"));
    return Pane{id, std::move(directory)};
}

// A boolean is the older form: true reads as on and false as off.
Result<SidebarMode> read_sidebar(const JsonNode& node) {
    if (node.kind == JsonNode::Kind::Bool) return node.boolean ? SidebarMode::On : SidebarMode::Off;
    if (node.kind != JsonNode::Kind::String) {
        return invalid_type(node, "a sidebar mode (on, narrow, off) or a legacy boolean");
    }
    if (node.text == "on") return SidebarMode::On;
    if (node.text == "narrow") return SidebarMode::Narrow;
    if (node.text == "off") return SidebarMode::Off;
    return error_at(node, fmt::format("unknown variant `{}`, expected one of `on`, `narrow`, `off`", node.text));
}

// Reads the fields only. The cross checks of ids, indexes and trees are left to
// WorkspaceGroup::valid, which read_workspace_group_file runs.
Result<WorkspaceGroup> read_group(const JsonNode& node) {
    WENDLOW_TRY(record, Record<6>::open(node, "struct WorkspaceGroup",
                                        {"workspaces", "active_workspace_index", "panes", "font_size", "sidebar",
                                         "next_id"}));
    WorkspaceGroup group;
    WENDLOW_TRY(workspaces_node, record.required(0));
    WENDLOW_TRY(workspaces, read_sequence<Workspace>(*workspaces_node, read_workspace));
    group.workspaces = std::move(workspaces);
    WENDLOW_TRY(index_node, record.required(1));
    WENDLOW_TRY(index, read_usize(*index_node));
    group.active_workspace_index = index;
    WENDLOW_TRY(panes_node, record.required(2));
    WENDLOW_TRY(panes, read_sequence<Pane>(*panes_node, read_pane));
    group.panes = std::move(panes);
    WENDLOW_TRY(font_node, record.required(3));
    WENDLOW_TRY(font_size, read_u16(*font_node));
    group.font_size = font_size;
    WENDLOW_TRY(sidebar_node, record.required(4));
    WENDLOW_TRY(sidebar, read_sidebar(*sidebar_node));
    group.sidebar = sidebar;
    WENDLOW_TRY(next_node, record.required(5));
    WENDLOW_TRY(next_id, read_u64(*next_node));
    group.next_id = next_id;
    return group;
}

Result<Preferences> read_preferences_record(const JsonNode& node) {
    WENDLOW_TRY(record, Record<2>::open(node, "struct Preferences", {"font_size", "sidebar"}));
    Preferences preferences;
    WENDLOW_TRY(font_node, record.required(0));
    WENDLOW_TRY(font_size, read_u16(*font_node));
    preferences.font_size = font_size;
    WENDLOW_TRY(sidebar_node, record.required(1));
    WENDLOW_TRY(sidebar, read_sidebar(*sidebar_node));
    preferences.sidebar = sidebar;
    return preferences;
}

#undef WENDLOW_TRY

}  // namespace

std::expected<Preferences, std::string> read_preferences(std::string_view document) {
    // Syntax errors come back unchanged from the parser. A document that parses but has the wrong
    // shape fails in the typed reader.
    auto root = parse_json_document(document);
    if (!root) return std::unexpected(std::move(root.error()));
    return read_preferences_record(*root);
}

std::expected<WorkspaceGroup, std::string> read_workspace_group(std::string_view document) {
    auto root = parse_json_document(document);
    if (!root) return std::unexpected(std::move(root.error()));
    return read_group(*root);
}

namespace {

// The bytes of a regular file, refused past `limit` bytes (or at any size when there is no limit).
std::expected<std::string, FileProblem> read_regular_file(const std::filesystem::path& file,
                                                         std::optional<std::size_t> limit,
                                                         std::optional<files::FileIdentity>* opened = nullptr) {
    // The limit counts the first refused size; the reader's counts the largest accepted one.
    auto bytes = files::read_small_file(file, limit ? std::optional(*limit - 1) : std::nullopt, opened);
    if (bytes) return std::move(*bytes);
    const files::SmallFileFailure& failed = bytes.error();
    switch (failed.problem) {
        case files::SmallFileProblem::Unreadable:
            // The flag is set only for ENOENT, which separates a missing file from other failures;
            // the message is strerror's text.
            return std::unexpected(FileProblem{failed.error == ENOENT, std::strerror(failed.error)});
        case files::SmallFileProblem::NotRegular: return std::unexpected(FileProblem{false, "not a regular file"});
        case files::SmallFileProblem::TooLarge:
            // The message shows the largest accepted size, so a limit of 1000 reports "the limit
            // is 999".
            return std::unexpected(FileProblem{false, fmt::format("{} bytes, the limit is {}", failed.size, *limit - 1)});
        case files::SmallFileProblem::Grew:
            return std::unexpected(FileProblem{false, "the file grew past the size limit"});
    }
    // Reached only for a problem value outside those listed above.
    return std::unexpected(FileProblem{false, "unreadable"});
}

}  // namespace

// Checks run in three stages: size and file type, then JSON syntax and field types, then the
// consistency rules of valid. Only a missing file sets the flag. opened is passed on to the file
// reader.
std::expected<WorkspaceGroup, FileProblem> read_workspace_group_file(const std::filesystem::path& file,
                                                                    std::optional<files::FileIdentity>* opened) {
    auto bytes = read_regular_file(file, kWorkspaceFileLimit, opened);
    if (!bytes) return std::unexpected(std::move(bytes.error()));
    auto group = read_workspace_group(*bytes);
    if (!group) return std::unexpected(FileProblem{false, std::move(group.error())});
    if (!group->valid()) {
        return std::unexpected(FileProblem{false, "the workspaces are not consistent (ids, indexes, trees or font size)"});
    }
    return std::move(*group);
}

std::expected<Preferences, FileProblem> read_preferences_file(const std::filesystem::path& file) {
    // Preferences are read with no size limit.
    auto bytes = read_regular_file(file, std::nullopt);
    if (!bytes) return std::unexpected(std::move(bytes.error()));
    auto preferences = read_preferences(*bytes);
    if (!preferences) return std::unexpected(FileProblem{false, std::move(preferences.error())});
    return *preferences;
}

// Any failure, a missing file included, becomes none, and the reason is dropped.
std::optional<WorkspaceGroup> load_workspace_group(const std::filesystem::path& file) {
    auto group = read_workspace_group_file(file);
    if (!group) return std::nullopt;
    return std::move(*group);
}

}  // namespace wendlow::model
