/*
 * Prints a notification in its log form: the tag name, then the payload's fields. The name comes
 * from a table indexed by the payload variant's alternative index. Each alternative takes one
 * branch of a visitor: numbers print as decimals, text fields as lists of byte values, and block
 * text as a trimmed quoted string. Content::sizes swaps block text and pane output data for byte
 * counts. Names and other text print in full in both modes.
 */
#include "tmux/control/notification.h"

#include <array>
#include <iterator>
#include <type_traits>
#include <utility>

namespace vessa::tmux {

namespace {

// Ordered like the alternatives of Notification::Payload, because tagName indexes this table with
// payload.index().
constexpr std::array<std::string_view, std::variant_size_v<Notification::Payload>> kTagNames{
    "enter",          "exit",          "block_end",           "block_err",       "output",
    "session_changed", "sessions_changed", "layout_change",   "window_add",      "window_renamed",
    "window_pane_changed", "client_detached", "client_session_changed"};

// Writes the ".{ .a = 1, .b = { 104 } }" form of a payload's fields.
class FieldWriter {
  public:
    // Used as a temporary, so the destructor's closing " }" is appended at the end of the full
    // expression, after every chained field.
    explicit FieldWriter(fmt::memory_buffer& out) : out_(out) { out_.append(std::string_view(".{")); }
    ~FieldWriter() { out_.append(std::string_view(" }")); }

    FieldWriter& number(std::string_view name, std::uint64_t value) {
        fmt::format_to(std::back_inserter(out_), "{}{} = {}", separator(), name, value);
        return *this;
    }
    // Text prints as its byte values, so that control bytes and invalid UTF-8 stay readable.
    FieldWriter& text(std::string_view name, std::string_view value) {
        fmt::format_to(std::back_inserter(out_), "{}{} = {{ ", separator(), name);
        for (std::size_t i = 0; i < value.size(); ++i)
            fmt::format_to(std::back_inserter(out_), "{}{}", i ? ", " : "", static_cast<unsigned>(static_cast<unsigned char>(value[i])));
        out_.append(std::string_view(" }"));
        return *this;
    }

  private:
    // The first field gets " ." and each later one gets ", ."; for example number("id",
    // 1).text("name", "") gives ".{ .id = 1, .name = {  } }".
    std::string_view separator() { return std::exchange(first_, false) ? " ." : ", ."; }

    fmt::memory_buffer& out_;
    bool first_ = true;
};

// Block text prints quoted, without the blank space around it.
void writeBlockText(fmt::memory_buffer& out, std::string_view text) {
    constexpr std::string_view kBlank = " \t\r\n";
    const std::size_t begin = text.find_first_not_of(kBlank);
    // When every byte is blank, find_first_not_of gives npos and the text becomes empty. Otherwise
    // the span runs from the first through the last non-blank byte, so " \n a\tb \n" keeps "a\tb".
    text = begin == std::string_view::npos ? std::string_view() : text.substr(begin, text.find_last_not_of(kBlank) + 1 - begin);
    out.push_back('"');
    out.append(text);
    out.push_back('"');
}

}  // namespace

std::string_view Notification::tagName() const { return kTagNames[payload.index()]; }

void Notification::format(fmt::memory_buffer& out, Content content) const {
    // Only block text and Output data depend on this flag; every other field prints the same
    // either way.
    const bool sizes = content == Content::sizes;
    // "{{" is fmt's escape for a literal brace.
    fmt::format_to(std::back_inserter(out), "terminal.tmux.control.Notification{{ .{} = ", tagName());
    std::visit(
        [&](const auto& value) {
            using T = std::decay_t<decltype(value)>;
            // Both block kinds print in the same way; only the tag name tells them apart.
            if constexpr (std::is_same_v<T, BlockEnd> || std::is_same_v<T, BlockErr>) {
                if (sizes) fmt::format_to(std::back_inserter(out), "{} bytes", value.text.size());
                else writeBlockText(out, value.text);
            } else if constexpr (std::is_same_v<T, Output>) {
                if (sizes) {
                    fmt::format_to(std::back_inserter(out), ".{{ .pane_id = {}, .data = {} bytes }}", value.pane_id,
                                   value.data.size());
                } else {
                    FieldWriter(out).number("pane_id", value.pane_id).text("data", value.data);
                }
            } else if constexpr (std::is_same_v<T, SessionChanged>) {
                FieldWriter(out).number("id", value.id).text("name", value.name);
            } else if constexpr (std::is_same_v<T, LayoutChange>) {
                FieldWriter(out)
                    .number("window_id", value.window_id)
                    .text("layout", value.layout)
                    .text("visible_layout", value.visible_layout)
                    .text("raw_flags", value.raw_flags);
            } else if constexpr (std::is_same_v<T, WindowAdd>) {
                FieldWriter(out).number("id", value.id);
            } else if constexpr (std::is_same_v<T, WindowRenamed>) {
                FieldWriter(out).number("id", value.id).text("name", value.name);
            } else if constexpr (std::is_same_v<T, WindowPaneChanged>) {
                FieldWriter(out).number("window_id", value.window_id).number("pane_id", value.pane_id);
            } else if constexpr (std::is_same_v<T, ClientDetached>) {
                FieldWriter(out).text("client", value.client);
            } else if constexpr (std::is_same_v<T, ClientSessionChanged>) {
                FieldWriter(out).text("client", value.client).number("session_id", value.session_id).text("name", value.name);
            } else {
                // Alternatives with no fields (Enter, Exit, SessionsChanged) print as "void".
                out.append(std::string_view("void"));
            }
        },
        payload);
    out.append(std::string_view(" }"));
}

}  // namespace vessa::tmux
