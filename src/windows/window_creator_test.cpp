/*
 * Tests the new-window creator through a fixture that points its environment at a file in a
 * temporary directory and records every workspace open, quit request and warning instead of acting
 * on them. Each test writes the remotes file or leaves it absent, opens a creator with open_with,
 * then drives it by key chords, mouse clicks or direct writes to its fields, and checks size,
 * selection, scroll, error text and what was recorded. A QPointer holds the creator, so a test can
 * see that it deleted itself after a choice or a close key. The layout arithmetic is checked
 * separately on creator_layout with fixed input numbers.
 */
#include "windows/window_creator.h"

#include <QApplication>
#include <QLabel>
#include <QTest>

#include <gtest/gtest.h>

#include <variant>

#include "settings/ssh_remotes.h"
#include "support/chord.h"
#include "support/file_bytes.h"
#include "support/temp_dir.h"
#include "windows/remote_prompt.h"

namespace wendlow::windows {
namespace {

const message::CopyableMessage* creator_message(const QWidget& creator) {
    // children() lists only direct children, so a message nested deeper is not found and the
    // result is null.
    for (const QObject* child : creator.children()) {
        if (const auto* message = dynamic_cast<const message::CopyableMessage*>(child)) return message;
    }
    return nullptr;
}

// Lets deferred calls and window deletions run.
void settle_creator_events() {
    QCoreApplication::processEvents();
    // processEvents alone leaves deleteLater requests pending, so they are sent explicitly; the
    // second pass runs anything those deletions posted.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QCoreApplication::processEvents();
}

class WindowCreatorTest : public ::testing::Test {
protected:
    // Only the parent directory is made: a test that writes nothing sees no remotes file at all.
    WindowCreatorTest() { std::filesystem::create_directories(file().parent_path()); }
    ~WindowCreatorTest() override {
        // After a creator has closed itself the QPointer is null, so only a live one is deleted
        // here.
        if (creator) delete creator.data();
        settle_creator_events();
    }

    std::filesystem::path file() const { return dir.path() / "wendlow" / "ssh-remotes.cfg"; }

    CreatorEnvironment environment() {
        CreatorEnvironment environment;
        environment.remotes_file = file();
        environment.open_workspace = [this](const backend::WorkspaceGroupBackendConfig& config,
                                            const WorkspaceGroupWindowStyle& style) -> std::expected<void, std::string> {
            // The config and style are recorded before failure is decided, so a refused open still
            // counts in opened.
            opened.push_back(config);
            styles.push_back(style);
            // With open_failure set, every open returns that text as its error and the creator
            // stays open.
            if (open_failure) return std::unexpected(*open_failure);
            return {};
        };
        environment.request_quit = [this] { ++quits; };
        environment.warn = [this](const std::string& line) { warnings.push_back(line); };
        return environment;
    }

    void open_with(const std::optional<std::string>& bytes) {
        // A nullopt leaves whatever is already at file() untouched, possibly a file or directory
        // from an earlier step.
        if (bytes) test_support::write_bytes(file(), *bytes);
        auto opened_creator = open_creator(environment());
        // A failed assertion here returns only from this helper, leaving creator as it was.
        ASSERT_TRUE(opened_creator) << opened_creator.error();
        creator = *opened_creator;
    }

    // The keystroke goes straight to capture_key_down, bypassing Qt's event dispatch; whether it
    // was consumed is ignored.
    void press(const ui::Keystroke& keystroke) { creator->capture_key_down(keystroke); }

    test_support::TempDir dir;
    QPointer<WindowCreator> creator;
    std::vector<backend::WorkspaceGroupBackendConfig> opened;
    std::vector<WorkspaceGroupWindowStyle> styles;
    std::optional<std::string> open_failure;
    int quits = 0;
    std::vector<std::string> warnings;
};

// Each remote adds 56 to the 240 of an empty list, up to six: 3 remotes give 240 + 3 × 56 = 408,
// and 10 give 240 + 6 × 56 = 576.
TEST_F(WindowCreatorTest, HeightGrowsWithTheRemotesUpToSix) {
    const struct {
        std::optional<std::string> bytes;
        int height;
        std::size_t remotes;
    } cases[] = {
        {std::nullopt, 240, 0},
        {"a\nb\nc\n", 408, 3},
        {"a\nb\nc\nd\ne\nf\ng\nh\ni\nj\n", 576, 10},
    };
    for (const auto& row : cases) {
        // Removed each round so the nullopt case really has no file.
        std::filesystem::remove(file());
        open_with(row.bytes);
        EXPECT_EQ(creator->size(), QSize(480, row.height));
        EXPECT_EQ(creator->minimumSize(), QSize(420, 220));
        EXPECT_EQ(creator->windowTitle(), QString::fromUtf8("New window \u2014 Wendlow"));
        EXPECT_EQ(creator->remotes.size(), row.remotes);
        EXPECT_FALSE(creator->error);
        EXPECT_EQ(creator->selected, 0u);
        // Deleting nulls the QPointer so the next open_with starts from a fresh creator.
        delete creator.data();
    }
}

TEST_F(WindowCreatorTest, TenRemotesScrollTheListAndTheLastRowComesIntoView) {
    open_with("a\nb\nc\nd\ne\nf\ng\nh\ni\nj\n");
    const CreatorLayout layout = creator->layout();
    // The content must overflow the list, or the scroll checks below would prove nothing.
    ASSERT_GT(layout.list_content_height, layout.list.height);
    // Up from the first row selects the link, which lives in the footer: no scrolling.
    press(test_support::chord("up"));
    EXPECT_EQ(creator->selected, 11u);
    EXPECT_EQ(creator->list_scroll, 0);
    press(test_support::chord("up"));
    EXPECT_EQ(creator->selected, 10u);
    // Selecting the last remote scrolls by exactly the overflow, leaving that row flush with the
    // list's bottom.
    EXPECT_FLOAT_EQ(creator->list_scroll, layout.list_content_height - layout.list.height);
    // The last row is whole inside the list, and a hit on it finds it.
    const CreatorLayout scrolled = creator->layout();
    const CreatorElement& last = scrolled.elements[2 + 10];
    ASSERT_EQ(last.part, CreatorPart::Row);
    EXPECT_FLOAT_EQ(last.rect.y + last.rect.height, scrolled.list.y + scrolled.list.height);
    // Hit testing uses the scrolled layout, so it finds the row where it is drawn now.
    const CreatorElement* hit = creator_element_at(scrolled, last.rect.x + 5, last.rect.y + 5);
    ASSERT_NE(hit, nullptr);
    EXPECT_EQ(hit->index, 10u);
    // Row 0 is scrolled out: a point above the list hits nothing.
    EXPECT_EQ(creator_element_at(scrolled, scrolled.list.x + 5, scrolled.list.y - 2), nullptr);
    // Down from item 10 goes to the link (11), and down again wraps to item 0, which resets the
    // scroll to 0.
    press(test_support::chord("down"));
    press(test_support::chord("down"));
    EXPECT_EQ(creator->selected, 0u);
    EXPECT_EQ(creator->list_scroll, 0);
}

TEST_F(WindowCreatorTest, KeysMoveTheSelectionWithWrapAround) {
    open_with("alpha\nbeta\ngamma\n");  // items 0..4, the link is 4
    const struct {
        std::size_t from;
        const char* chord;
        std::size_t to;
        bool consumed;
    } cases[] = {
        {0, "up", 4, true},
        {4, "down", 0, true},
        {0, "down", 1, true},
        {3, "down", 4, true},
        {0, "tab", 1, true},
        {0, "shift-tab", 4, true},
        {2, "cmd-down", 3, true},  // the shortcut it maps to is not the creator's: the key name decides
        {2, "ctrl-up", 1, true},
        {2, "cmd-shift-n", 2, true},  // a new window from here does nothing
        {2, "a", 2, false},
        {2, "cmd-t", 2, false},
    };
    for (const auto& row : cases) {
        // Each row starts from its own selection, independent of the previous row's result.
        creator->selected = row.from;
        // consumes_key_down must agree with capture_key_down for every chord.
        EXPECT_EQ(creator->consumes_key_down(test_support::chord(row.chord)), row.consumed) << row.chord;
        EXPECT_EQ(creator->capture_key_down(test_support::chord(row.chord)), row.consumed) << row.chord;
        EXPECT_EQ(creator->selected, row.to) << row.from << " " << row.chord;
    }
    // No chord in the table activates anything, so nothing was opened and the creator is still
    // alive.
    EXPECT_TRUE(opened.empty());
    EXPECT_TRUE(creator);
}

TEST_F(WindowCreatorTest, HeldEnterActsOnce) {
    open_with(std::nullopt);
    open_failure = "Could not open terminal window: refused";  // so the creator stays to be pressed again
    // The second argument marks the key as held: a held Enter is consumed but opens nothing.
    EXPECT_TRUE(creator->capture_key_down(test_support::chord("enter", true)));
    EXPECT_TRUE(opened.empty());
    // Only this plain Enter opens; the held Enter and held Space after it add nothing, leaving one
    // open.
    press(test_support::chord("enter"));
    press(test_support::chord("enter", true));
    press(test_support::chord("space", true));
    EXPECT_EQ(opened.size(), 1u);
    // The open failure's text is shown verbatim as the creator's error.
    EXPECT_EQ(creator->error, "Could not open terminal window: refused");
    ASSERT_TRUE(creator);
    EXPECT_TRUE(creator->isVisible());
}

TEST_F(WindowCreatorTest, ChoosingARowOpensItsWindowAndClosesTheCreator) {
    // Items are the local row 0, devbox 1 and the refused destination 2.
    open_with("devbox\n-x\n");
    // A refused destination shows the validation text and opens nothing.
    creator->selected = 2;
    creator->activate_selected();
    EXPECT_TRUE(opened.empty());
    ASSERT_TRUE(creator->error);
    EXPECT_EQ(*creator->error,
              "Invalid SSH destination: use an SSH config alias, user@host, or ssh:// URI (put SSH options in "
              "~/.ssh/config)");
    // A refused row keeps its selection so the error stays beside it.
    EXPECT_EQ(creator->selected, 2u);

    // The remote row, clicked.
    const CreatorLayout layout = creator->layout();
    const model::Rect row = layout.elements[2 + 1].rect;
    // Clicked 10 points in from the left edge and at mid-height of the devbox row, in integer
    // widget coordinates.
    QTest::mouseClick(creator, Qt::LeftButton, {}, QPoint(int(row.x + 10), int(row.y + row.height / 2)));
    settle_creator_events();
    ASSERT_EQ(opened.size(), 1u);
    EXPECT_EQ(opened[0], backend::WorkspaceGroupBackendConfig(backend::SshRemoteFennetConfig{"devbox"}));
    EXPECT_EQ(styles[0], WorkspaceGroupWindowStyle::for_kind(BackendKind::SshRemoteFennet));
    // A successful open deletes the creator, which the QPointer reports as null.
    EXPECT_FALSE(creator);

    // The local row, clicked.
    open_with(std::nullopt);
    const model::Rect local = creator->layout().elements[2].rect;
    QTest::mouseClick(creator, Qt::LeftButton, {}, QPoint(int(local.x + 10), int(local.y + local.height / 2)));
    settle_creator_events();
    ASSERT_EQ(opened.size(), 2u);
    EXPECT_EQ(opened[1], backend::WorkspaceGroupBackendConfig(backend::ShellConfig{}));
    EXPECT_EQ(styles[1], WorkspaceGroupWindowStyle::for_kind(BackendKind::Shell));
    EXPECT_FALSE(creator);
}

TEST_F(WindowCreatorTest, ALongDestinationIsOpenedWhole) {
    // The host part alone is 200 characters, so any truncation would show in the recorded config.
    const std::string destination = "someone@" + std::string(200, 'h') + ".example.com";
    open_with(destination + "\n");
    creator->selected = 1;
    press(test_support::chord("enter"));
    ASSERT_EQ(opened.size(), 1u);
    EXPECT_EQ(opened[0], backend::WorkspaceGroupBackendConfig(backend::SshRemoteFennetConfig{destination}));
}

TEST_F(WindowCreatorTest, UnreadableRemotesFileStillOpensWithTheReason) {
    const struct {
        const char* name;
        bool directory;
        std::string bytes;
        std::string error;
    } cases[] = {
        {"a directory", true, "", "Could not load SSH remotes: Is a directory"},
    };
    for (const auto& row : cases) {
        // remove_all, because a previous round can leave a directory at the path.
        std::filesystem::remove_all(file());
        if (row.directory) std::filesystem::create_directories(file());
        open_with(row.directory ? std::nullopt : std::optional<std::string>(row.bytes));
        EXPECT_TRUE(creator->remotes.empty()) << row.name;
        EXPECT_EQ(creator->error, row.error) << row.name;
        // A load error keeps the empty-list height of 240.
        EXPECT_EQ(creator->size(), QSize(480, 240)) << row.name;
        const auto* message = creator_message(*creator);
        ASSERT_NE(message, nullptr) << row.name;
        // The message child shows the same text as the error field.
        EXPECT_EQ(message->text_box()->text().toStdString(), row.error);
        delete creator.data();
    }
}

// A line that is not UTF-8 costs only itself: the creator lists every other line, shows no error, and the
// log names the file's skipped lines once.
TEST_F(WindowCreatorTest, ALineThatIsNotUtf8IsSkippedAlone) {
    const struct {
        const char* name;
        std::string bytes;
        std::vector<std::string> remotes;
        std::string skipped;  // the lines the warning names
    } cases[] = {
        {"between good lines", "good@host\ncaf\xe9\ndevbox\n", {"good@host", "devbox"}, "line 2"},
        {"first and last, no final line feed", "\xff\xfe\r\n  alpha \r\n\xc3", {"alpha"}, "lines 1, 3"},
        {"the only line", "caf\xe9\n", {}, "line 1"},
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(row.name);
        warnings.clear();
        open_with(row.bytes);
        EXPECT_EQ(creator->remotes, row.remotes);
        EXPECT_EQ(creator->error, std::nullopt);
        EXPECT_EQ(creator_message(*creator), nullptr);
        EXPECT_EQ(warnings, std::vector<std::string>{"ignoring " + row.skipped + " of " + file().string() +
                                                     ": not valid UTF-8"});
        // Opening never rewrites the file: the skipped bytes stay on disk.
        EXPECT_EQ(test_support::read_bytes(file()), row.bytes);
        delete creator.data();
    }
}

TEST_F(WindowCreatorTest, QuitIsDeferredAndCloseKeysCloseTheCreator) {
    open_with(std::nullopt);
    creator->activateWindow();
    QApplication::setActiveWindow(creator);
    QTest::keyClick(creator, Qt::Key_Q, Qt::MetaModifier);
    // The quit request is posted, so it runs only once events are processed.
    EXPECT_EQ(quits, 0);  // not inside the key event
    settle_creator_events();
    EXPECT_EQ(quits, 1);
    // A held Cmd-Q asks for no second quit.
    press(test_support::chord("cmd-q", true));
    settle_creator_events();
    EXPECT_EQ(quits, 1);

    for (const auto [key, modifiers] : {std::pair{Qt::Key_Escape, Qt::KeyboardModifiers()},
                                       std::pair{Qt::Key_W, Qt::KeyboardModifiers(Qt::MetaModifier)}}) {
        // The previous key closed the creator, so a fresh one is opened for each close key.
        if (!creator) open_with(std::nullopt);
        QApplication::setActiveWindow(creator);
        QTest::keyClick(creator, key, modifiers);
        settle_creator_events();
        EXPECT_FALSE(creator) << key;
    }
    EXPECT_TRUE(opened.empty());
}

TEST(CreatorLayout, ColumnIsCentredAndTheLinkFollowsTheFooter) {
    CreatorLayoutInput input;
    input.width = 480;
    input.height = 240;
    input.rows = 1;
    input.heading_height = 24;
    input.row_text_height = 20;
    input.footer_text_width = 300;
    input.link_width = 60;
    input.footer_line_height = 15;
    CreatorLayout layout = creator_layout(input);
    // One row's text height of 20 gives a row height of 46.
    EXPECT_EQ(layout.row_height, 46);
    // heading 24 + 16 + row 46 + 16 + footer 15 = 117 of 192: 37.5 above and below.
    EXPECT_FLOAT_EQ(layout.elements[0].rect.y, 24 + 37.5F);
    // A margin of 24 leaves a 432 × 192 column; the list starts 40 below the heading's top, 24 of
    // heading plus 16 of gap.
    EXPECT_EQ(layout.list, (model::Rect{24, 24 + 37.5F + 40, 432, 46}));
    const CreatorElement& link = layout.elements.back();
    ASSERT_EQ(link.part, CreatorPart::Link);
    // The link's index follows the rows: one row makes it 1.
    EXPECT_EQ(link.index, 1u);
    // The link sits 4 after the footer text, 24 + 300 + 4 = 328, and 16 below the list's bottom.
    EXPECT_EQ(link.rect, (model::Rect{24 + 300 + 4, 24 + 37.5F + 40 + 46 + 16, 60, 15}));

    // Too narrow for both: the link goes under the text.
    input.footer_text_width = 420;
    layout = creator_layout(input);
    EXPECT_EQ(layout.elements.back().rect.x, 24);
    // An error keeps its room and the list gives way.
    input.rows = 7;
    input.error_height = 40;
    layout = creator_layout(input);
    EXPECT_EQ(layout.elements.back().part, CreatorPart::Error);
    // The wrapped footer takes 30 (two lines of 15), so the list keeps 192 − 142 = 50 and the
    // error comes last.
    EXPECT_FLOAT_EQ(layout.list.height, 192 - (24 + 16 + 16 + 30 + 16 + 40));
}

}  // namespace
}  // namespace wendlow::windows
