#pragma once

#include <QPointer>
#include <QWidget>

#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "backend/backend_config.h"
#include "message/copyable_message.h"
#include "model/workspace.h"
#include "windows/style/window_style.h"

namespace ui {
struct Keystroke;
}

namespace wendlow::windows {

class RemotePrompt;

// The fixed colours the creator and its prompt share, as 0xRRGGBB words.
namespace chooser_colour {
inline constexpr std::uint32_t kBackground = 0x15171b;
inline constexpr std::uint32_t kText = 0xcdd2dc;
inline constexpr std::uint32_t kQuiet = 0x7a8291;  // footer and hint
inline constexpr std::uint32_t kError = 0xe58c8c;
inline constexpr std::uint32_t kRow = 0x222831;       // a row; the "Cancel" button
inline constexpr std::uint32_t kSelected = 0x303f55;  // the selected row; the "Add remote" button
inline constexpr std::uint32_t kHovered = 0x3b4f6c;
}  // namespace chooser_colour

// The creator window's size: 480 wide, 240 high plus 56 for each remote up to six; at least 420 by 220.
inline constexpr int kCreatorWidth = 480;
inline constexpr int kCreatorMinimumWidth = 420;
inline constexpr int kCreatorMinimumHeight = 220;
int creator_height(std::size_t remotes);

// What the creator takes from its surroundings; tests replace the parts they watch.
struct CreatorEnvironment {
    std::filesystem::path remotes_file;
    // Opens a workspace window that neither restores nor saves the local-shell layout; an error text
    // ("Could not open terminal window: …") on failure.
    std::function<std::expected<void, std::string>(const backend::WorkspaceGroupBackendConfig& config,
                                                   const WorkspaceGroupWindowStyle& style)>
        open_workspace;
    // Quits the application; the creator calls it after the current event.
    std::function<void()> request_quit;
    // One line for the log: the lines of the remotes file that could not be listed.
    std::function<void(const std::string&)> warn;
};

// Where each element of the creator goes, computed without a display so that painting and mouse hits
// read one layout. Rows are placed in list coordinates already moved by the scroll position.
enum class CreatorPart : std::uint8_t { Heading, List, Row, FooterText, Link, Error };

struct CreatorElement {
    CreatorPart part = CreatorPart::Heading;
    std::size_t index = 0;  // a row's item index
    model::Rect rect;
};

struct CreatorLayoutInput {
    float width = 0;
    float height = 0;
    std::size_t rows = 1;  // the local-shells row and one per remote
    float scroll = 0;
    float heading_height = 0;
    float row_text_height = 0;
    float footer_text_width = 0;
    float link_width = 0;
    float footer_line_height = 0;
    std::optional<float> error_height;
};

struct CreatorLayout {
    std::vector<CreatorElement> elements;
    model::Rect list;
    float row_height = 0;
    float list_content_height = 0;
};

CreatorLayout creator_layout(const CreatorLayoutInput& input);
// The row or link under a point (rows only inside the visible list).
const CreatorElement* creator_element_at(const CreatorLayout& layout, float x, float y);
// The scroll position that shows `row` whole, moving as little as possible.
float scroll_into_view(const CreatorLayout& layout, float scroll, std::size_t row);

// The window chooser: a row for local shells, one per saved SSH remote, and the "add remote" link.
class WindowCreator final : public QWidget {
public:
    WindowCreator(std::vector<std::string> remotes, std::optional<std::string> error, CreatorEnvironment environment);
    ~WindowCreator() override;

    // Carries out the selected item.
    void activate_selected();
    // The capture-phase key handler; true when the key is consumed. `consumes_key_down` answers the same
    // without acting, for Qt's shortcut override.
    bool capture_key_down(const ui::Keystroke& keystroke);
    bool consumes_key_down(const ui::Keystroke& keystroke) const;
    // Brings this creator's prompt to the front, or opens one.
    void add_remote();
    // The list after a remote was added, with the destination's row selected and scrolled into view.
    void take_remotes(std::vector<std::string> list, std::size_t row);
    // The selected row scrolled into view.
    void scroll_to_selected();

    CreatorLayout layout() const;
    const CreatorEnvironment& environment() const { return environment_; }

    std::vector<std::string> remotes;
    std::optional<std::string> error;
    float list_scroll = 0;
    std::size_t selected = 0;
    QPointer<RemotePrompt> prompt;

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;

private:
    std::size_t item_count() const { return remotes.size() + 2; }
    // Shows the error with its copy button, or removes it, and places it.
    void refresh();
    void set_hover(std::optional<CreatorElement> element);

    CreatorEnvironment environment_;
    message::CopiedMessages copied_messages_;
    QPointer<message::CopyableMessage> error_message_;
    std::optional<CreatorElement> hover_;
};

// Opens a creator window, reading the remotes file first; a file that cannot be read gives an empty list
// and "Could not load SSH remotes: …", a line that is not UTF-8 only a line given to the environment's
// `warn`. Fails with "Could not open window chooser: …".
std::expected<WindowCreator*, std::string> open_creator(CreatorEnvironment environment);

}  // namespace wendlow::windows
