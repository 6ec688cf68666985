/*
 * Tests that drive the remote prompt through a real creator window. open_creator_with writes an
 * optional remotes file, opens a creator whose open_workspace does nothing, then calls add_remote
 * and keeps the prompt it opened. The cases cover writing and selecting rows, failures that stay
 * shown until the next edit, the wrapped error layout, each way to cancel, a single prompt per
 * creator, scrolling to an added row, a prompt that outlives its creator, and control-key editing.
 * Both windows are held by QPointer, and the fixture deletes whatever is still alive.
 */
#include "windows/remote_prompt.h"

#include <QApplication>
#include <QClipboard>
#include <QLabel>
#include <QTest>

#include <gtest/gtest.h>

#include "editor/line_edit.h"
#include "support/chord.h"
#include "support/file_bytes.h"
#include "support/temp_dir.h"
#include "windows/window_creator.h"

namespace wendlow::windows {
namespace {

// A second processEvents runs the calls queued by closing, such as restore_creator, after the
// deferred deletions.
void settle_prompt_events() {
    QCoreApplication::processEvents();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QCoreApplication::processEvents();
}

// The copy row of the prompt's error, if shown (the widget has no meta-object of its own to look up).
const message::CopyableMessage* prompt_message(const QWidget& prompt) {
    // Returns null when the prompt shows no error row.
    for (const QObject* child : prompt.children()) {
        if (const auto* message = dynamic_cast<const message::CopyableMessage*>(child)) return message;
    }
    return nullptr;
}

const char* const kRefusal =
    "Invalid SSH destination: use an SSH config alias, user@host, or ssh:// URI (put SSH options in ~/.ssh/config)";

class RemotePromptTest : public ::testing::Test {
protected:
    // Deletes whichever windows survived the test, then settles so that their deferred deletions
    // and queued calls run before the directory goes.
    ~RemotePromptTest() override {
        if (prompt) delete prompt.data();
        if (creator) delete creator.data();
        settle_prompt_events();
    }

    std::filesystem::path file() const { return dir.path() / "config" / "wendlow" / "ssh-remotes.cfg"; }

    // With directory false, the parent directory does not exist, so adding must create it. With no
    // bytes, no file is written.
    void open_creator_with(const std::optional<std::string>& bytes, bool directory = true) {
        if (directory) std::filesystem::create_directories(file().parent_path());
        if (bytes) test_support::write_bytes(file(), *bytes);
        CreatorEnvironment environment;
        environment.remotes_file = file();
        // The stub reports success without opening a workspace.
        environment.open_workspace = [](const auto&, const auto&) -> std::expected<void, std::string> { return {}; };
        auto opened = open_creator(std::move(environment));
        ASSERT_TRUE(opened);
        creator = *opened;
        creator->add_remote();
        prompt = creator->prompt;
        ASSERT_TRUE(prompt);
    }

    // Each character is sent as a separate key click, so each one produces its own edit event.
    void type(const std::string& text) {
        for (const char ch : text) QTest::keyClicks(prompt->editor, QString(QChar(ch)));
    }

    test_support::TempDir dir;
    QPointer<WindowCreator> creator;
    QPointer<RemotePrompt> prompt;
};

TEST_F(RemotePromptTest, AddingWritesTheFileAndSelectsTheRow) {
    const struct {
        const char* name;
        bool directory;
        std::optional<std::string> before;
        std::string typed;
        std::string after;
        std::vector<std::string> remotes;
        std::size_t selected;
    } cases[] = {
        {"no file and no directory", false, std::nullopt, "devbox", "devbox\n", {"devbox"}, 1},
        {"no final line feed", true, "alpha", "devbox", "alpha\ndevbox\n", {"alpha", "devbox"}, 2},
        {"listed already, padded entry", true, "devbox\nalpha\n", "  devbox  ", "devbox\nalpha\n",
         {"devbox", "alpha"}, 1},
        {"case-sensitive", true, "devbox\n", "Devbox", "devbox\nDevbox\n", {"devbox", "Devbox"}, 2},
    };
    // Each row starts with no config directory. An older creator error is set first so the test
    // can check that a successful add clears it.
    for (const auto& row : cases) {
        std::filesystem::remove_all(dir.path() / "config");
        open_creator_with(row.before, row.directory);
        creator->error = "an older failure";
        type(row.typed);
        QTest::keyClick(prompt->editor, Qt::Key_Return);
        settle_prompt_events();
        EXPECT_FALSE(prompt) << row.name;
        EXPECT_EQ(test_support::read_bytes(file()), row.after) << row.name;
        ASSERT_TRUE(creator) << row.name;
        EXPECT_EQ(creator->remotes, row.remotes) << row.name;
        EXPECT_EQ(creator->selected, row.selected) << row.name;
        EXPECT_FALSE(creator->error) << row.name;
        EXPECT_FALSE(creator->prompt) << row.name;
        delete creator.data();
    }
}

TEST_F(RemotePromptTest, FailuresStayInThePromptUntilTheNextEdit) {
    const struct {
        const char* name;
        std::optional<std::string> before;
        bool directory_at_file;
        std::string typed;
        std::string error;
    } cases[] = {
        {"empty entry", std::nullopt, false, "", std::string("Could not add remote: ") + kRefusal},
        {"option-like entry", std::nullopt, false, "-oProxyCommand=x", std::string("Could not add remote: ") + kRefusal},
        {"a directory at the path", std::nullopt, true, "devbox", "Could not add remote: Is a directory"},
        {"not UTF-8", "caf\xe9\n", false, "devbox", "Could not add remote: stream did not contain valid UTF-8"},
    };
    for (const auto& row : cases) {
        std::filesystem::remove_all(dir.path() / "config");
        if (row.directory_at_file) std::filesystem::create_directories(file());
        open_creator_with(row.before);
        type(row.typed);
        // The click lands 4 px inside the top-left corner of the save button; a null point would
        // miss it.
        QTest::mouseClick(prompt, Qt::LeftButton, {}, [&] {
            for (const PromptButton& button : prompt->buttons()) {
                if (button.id == std::string_view("save-remote")) {
                    return QPoint(int(button.rect.x + 4), int(button.rect.y + 4));
                }
            }
            return QPoint();
        }());
        settle_prompt_events();
        ASSERT_TRUE(prompt) << row.name;
        EXPECT_EQ(prompt->error, row.error) << row.name;
        const auto* message = prompt_message(*prompt);
        ASSERT_NE(message, nullptr) << row.name;
        EXPECT_EQ(message->text_box()->text().toStdString(), row.error);
        EXPECT_EQ(prompt->editor->text, row.typed) << row.name;
        // A failure leaves an existing file byte for byte and creates no file where there was
        // none.
        if (row.before) EXPECT_EQ(test_support::read_bytes(file()), *row.before);
        else if (!row.directory_at_file) EXPECT_FALSE(std::filesystem::exists(file())) << row.name;

        // A single typed character clears both the error and its row.
        type("x");
        EXPECT_FALSE(prompt->error) << row.name;
        EXPECT_EQ(prompt_message(*prompt), nullptr) << row.name;
        delete prompt.data();
        delete creator.data();
    }
}

// The refusal says what to type: at the prompt's usual and smallest widths it wraps, its box holds every
// line it wraps to, and the row ends above the buttons.
TEST_F(RemotePromptTest, TheErrorIsShownWhole) {
    // Both the default and the minimum width must wrap the refusal without cutting it.
    for (const int width : {kPromptWidth, kPromptMinimumWidth}) {
        SCOPED_TRACE(width);
        std::filesystem::remove_all(dir.path() / "config");
        open_creator_with(std::nullopt);
        settle_prompt_events();
        prompt->resize(width, kPromptHeight);
        type("-x");
        QTest::keyClick(prompt->editor, Qt::Key_Return);
        settle_prompt_events();
        ASSERT_TRUE(prompt);
        const auto* message = prompt_message(*prompt);
        ASSERT_NE(message, nullptr);
        const QLabel& text = *message->text_box();
        EXPECT_EQ(text.text().toStdString(), std::string("Could not add remote: ") + kRefusal);
        // Two or more lines of height means the text wraps, and the box being at least that tall
        // means nothing is cut.
        EXPECT_GE(text.heightForWidth(text.width()), 2 * text.fontMetrics().height()) << "it wraps";
        EXPECT_LE(text.heightForWidth(text.width()), text.height()) << "it is cut";
        EXPECT_LT(message->geometry().bottom(), static_cast<int>(prompt->buttons().front().rect.y));
        delete prompt.data();
        delete creator.data();
    }
}

// Each way of cancelling must close the prompt, leave the file as it was, and return focus to the
// creator.
TEST_F(RemotePromptTest, EveryCancelClosesWithoutWritingAndHandsTheKeyboardBack) {
    const struct {
        const char* name;
        std::function<void(RemotePrompt&)> cancel;
    } cases[] = {
        {"escape in the editor", [](RemotePrompt& p) { QTest::keyClick(p.editor, Qt::Key_Escape); }},
        {"super+w", [](RemotePrompt& p) { QTest::keyClick(p.editor, Qt::Key_W, Qt::MetaModifier); }},
        {"the close control", [](RemotePrompt& p) { p.close(); }},
        {"the Cancel button",
         [](RemotePrompt& p) {
             const PromptButton cancel = p.buttons().front();
             ASSERT_EQ(cancel.id, std::string_view("cancel-remote"));
             QTest::mouseClick(&p, Qt::LeftButton, {}, QPoint(int(cancel.rect.x + 4), int(cancel.rect.y + 4)));
         }},
    };
    for (const auto& row : cases) {
        open_creator_with("alpha\n");
        type("devbox");
        // The prompt is made active so that focus has somewhere to come back from.
        QApplication::setActiveWindow(prompt);
        row.cancel(*prompt);
        settle_prompt_events();
        EXPECT_FALSE(prompt) << row.name;
        EXPECT_EQ(test_support::read_bytes(file()), "alpha\n") << row.name;
        ASSERT_TRUE(creator) << row.name;
        EXPECT_FALSE(creator->prompt) << row.name;
        EXPECT_EQ(QApplication::focusWidget(), creator.data()) << row.name;
        delete creator.data();
    }
}

// Enter on the link row calls add_remote again while a prompt is open; the same prompt stays, and
// no second window appears.
TEST_F(RemotePromptTest, AddRemoteTwiceShowsOnePrompt) {
    open_creator_with(std::nullopt);
    creator->selected = 1;  // the link, with no remotes
    creator->capture_key_down(test_support::chord("enter"));
    EXPECT_EQ(creator->prompt, prompt);
    int prompts = 0;
    for (QWidget* window : QApplication::topLevelWidgets()) prompts += dynamic_cast<RemotePrompt*>(window) ? 1 : 0;
    EXPECT_EQ(prompts, 1);
    EXPECT_EQ(prompt->size(), QSize(480, 300));
    EXPECT_EQ(prompt->windowTitle(), QString::fromUtf8("Add SSH remote \u2014 Wendlow"));
}

TEST_F(RemotePromptTest, AnAddedRowIsSelectedAndScrolledToWithoutResizing) {
    // Nine remotes already overflow the list, so adding a tenth must scroll it.
    open_creator_with("a\nb\nc\nd\ne\nf\ng\nh\ni\n");
    ASSERT_EQ(creator->size(), QSize(480, 576));
    type("devbox");
    QTest::keyClick(prompt->editor, Qt::Key_Return);
    settle_prompt_events();
    ASSERT_TRUE(creator);
    EXPECT_EQ(creator->size(), QSize(480, 576));
    EXPECT_EQ(creator->selected, 10u);
    const CreatorLayout layout = creator->layout();
    ASSERT_GT(layout.list_content_height, layout.list.height);
    const CreatorElement& row = layout.elements[2 + 10];
    EXPECT_EQ(row.index, 10u);
    // The new row's bottom edge meets the list's bottom edge, so it is the last visible row, and
    // the creator keeps its 480×576 size.
    EXPECT_FLOAT_EQ(row.rect.y + row.rect.height, layout.list.y + layout.list.height);
}

// Deleting the creator first checks that accept still writes the file and closes the prompt.
TEST_F(RemotePromptTest, APromptOutlivingItsCreatorStillWrites) {
    open_creator_with(std::nullopt);
    delete creator.data();
    type("devbox");
    QTest::keyClick(prompt->editor, Qt::Key_Return);
    settle_prompt_events();
    EXPECT_FALSE(prompt);
    EXPECT_EQ(test_support::read_bytes(file()), "devbox\n");
}

// As a Linux field: Ctrl+V pastes, Ctrl+Z takes a paste back, Ctrl+A and Ctrl+X cut.
TEST_F(RemotePromptTest, TheDestinationTakesControlChords) {
    // The second paste is undone, leaving "devbox". Select-all and cut then empty the field and
    // put "devbox" back on the clipboard, and a final paste and Return writes it.
    open_creator_with(std::nullopt);
    QApplication::setActiveWindow(prompt);
    QGuiApplication::clipboard()->setText("devbox");
    QTest::keyClick(prompt->editor, Qt::Key_V, Qt::ControlModifier);
    QGuiApplication::clipboard()->setText("-old");
    QTest::keyClick(prompt->editor, Qt::Key_V, Qt::ControlModifier);
    QTest::keyClick(prompt->editor, Qt::Key_Z, Qt::ControlModifier);
    EXPECT_EQ(prompt->editor->text, "devbox");
    QTest::keyClick(prompt->editor, Qt::Key_A, Qt::ControlModifier);
    QTest::keyClick(prompt->editor, Qt::Key_X, Qt::ControlModifier);
    EXPECT_EQ(prompt->editor->text, "");
    EXPECT_EQ(QGuiApplication::clipboard()->text(), "devbox");
    QTest::keyClick(prompt->editor, Qt::Key_V, Qt::ControlModifier);
    QTest::keyClick(prompt->editor, Qt::Key_Return);
    settle_prompt_events();
    EXPECT_FALSE(prompt);
    EXPECT_EQ(test_support::read_bytes(file()), "devbox\n");
}

}  // namespace
}  // namespace wendlow::windows
