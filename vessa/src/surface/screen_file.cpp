/*
 * Writes part of a terminal (the screen, the scrollback above the active area, or the selection)
 * to a file in a new private directory under the temporary directory, then puts the file's path on
 * the clipboard, types it into the terminal, or opens it. screenFileRange picks the rows while the
 * terminal mutex is held, a ScreenFormatter renders them as plain text, VT or HTML, and writeAll
 * stores the result. Descriptors and the directory are released by destructors, so each early
 * return closes what was opened and removes the directory unless the whole action succeeded.
 */
#include "surface/screen_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <mutex>
#include <new>

#include "os/errors.h"
#include "os/log.h"
#include "os/temp_dir.h"
#include "os/user_dirs.h"
#include "surface/surface.h"
#include "terminal/terminal_state.h"

namespace vessa {

namespace {

constexpr LogScope kScreenFileTempDirLog{"tempdir"};
// Buffer size for the resolved file path; a path of this length or longer is refused as too long.
constexpr std::size_t kScreenFilePathLimit = 1024;

// Closes a descriptor when the write ends, whichever way.
struct ScreenFileDescriptor {
    int fd = -1;
    // Only a descriptor that was opened is closed; -1 marks a failed open, and the error is read
    // from errno before this runs.
    ~ScreenFileDescriptor() {
        if (fd >= 0) close(fd);
    }
};

// The screen case and any value outside the enum both fall through to "screen".
std::string_view contentWord(ScreenFileContent content) {
    switch (content) {
    case ScreenFileContent::history:
        return "history";
    case ScreenFileContent::selection:
        return "selection";
    case ScreenFileContent::screen:
        break;
    }
    return "screen";
}

// One write call may store fewer bytes than asked, so the loop drops what was written and retries
// the rest; a signal interruption (EINTR) is retried, and any other error ends the write.
std::expected<void, Error> writeAll(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return std::unexpected(errorFromErrno(errno));
        }
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return {};
}

// The range a screen file holds, or none when there is nothing to write.
std::optional<Selection> screenFileRange(TerminalState& terminal, ScreenFileContent content) {
    Screen& screen = terminal.screen();
    PageList& pages = screen.pages();
    switch (content) {
    case ScreenFileContent::screen: {
        // No bottom-right cell on the screen means there is nothing to write.
        const auto last = pages.bottomRight(PointTag::Screen);
        if (!last) return std::nullopt;
        // The range starts at the first row of the first page, so the screen content includes the
        // scrollback as well as the visible rows.
        return Selection::untracked(Pin{pages.first(), 0, 0}, *last);
    }
    case ScreenFileContent::history: {
        // The alternate screen keeps no scrollback, so history exists only on the primary screen.
        if (terminal.activeKey != ScreenKey::Primary) return std::nullopt;
        const auto [node, row] = pages.activeAreaStart();
        // If the active area starts at the very first row, nothing lies above it.
        if (node == pages.first() && row == 0) return std::nullopt;
        // History ends on the row just above the active area; an overflow means there is no such
        // row.
        const PinMove above = Pin{node, row, 0}.up(1);
        if (above.overflow) return std::nullopt;
        Pin end = above.pin;
        // The last row of history is taken to its last column. With 20 columns, x becomes 19.
        end.x = static_cast<std::uint16_t>(pages.cols() - 1);
        return Selection::untracked(Pin{pages.first(), 0, 0}, end);
    }
    case ScreenFileContent::selection:
        if (!screen.selection) return std::nullopt;
        // The range is rebuilt from the selection's ordered corners, and the rectangle flag is
        // carried along so a block selection stays a block.
        return Selection::untracked(screen.selection->topLeft(pages), screen.selection->bottomRight(pages),
                                    screen.selection->rectangle);
    }
    return std::nullopt;
}

}  // namespace

std::string screenFileName(ScreenFileContent content, ScreenFileFormat format) {
    std::string name(contentWord(content));
    name += format == ScreenFileFormat::html ? ".html" : ".txt";
    return name;
}

std::expected<void, Error> Surface::writeScreenFile(ScreenFileContent content, ScreenFileAction action,
                                                    ScreenFileFormat format) {
    const std::string tmpPath = tmpDir();
    // The temporary directory is held open so the new directory and its file are made relative to
    // this descriptor, not to a path that could change in between.
    ScreenFileDescriptor tmp{::open(tmpPath.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)};
    if (tmp.fd < 0) return std::unexpected(errorFromErrno(errno));

    // Private: the file holds what was on the screen, and its path is then opened or pasted.
    std::string directoryName;
    // Names are random, so a clash (EEXIST) only means another try with a fresh name; any other
    // mkdir error ends the write.
    while (true) {
        directoryName = randomDirectoryName(16);
        if (::mkdirat(tmp.fd, directoryName.c_str(), 0700) == 0) break;
        if (errno != EEXIST) return std::unexpected(errorFromErrno(errno));
    }
    // From here every failure takes the directory away again.
    bool keep = false;
    // The destructor reads keep by reference, so setting it at the end spares the directory.
    // cleanup is declared after tmp and before directory and file, so it runs after those two
    // descriptors are closed and while tmp.fd is still open for deleteTree.
    struct RemoveUnlessKept {
        int parent;
        const std::string& name;
        const bool& keep;
        ~RemoveUnlessKept() {
            if (keep) return;
            if (auto deleted = deleteTree(parent, name, FileKindHint::Directory); !deleted) {
                kScreenFileTempDirLog.error("error deleting temp dir err={}", deleted.error());
            }
        }
    } cleanup{tmp.fd, directoryName, keep};

    // O_NOFOLLOW refuses a symbolic link in place of the directory just made.
    ScreenFileDescriptor directory{
        ::openat(tmp.fd, directoryName.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC)};
    if (directory.fd < 0) return std::unexpected(errorFromErrno(errno));
    const std::string fileName = screenFileName(content, format);
    // O_EXCL together with O_NOFOLLOW makes the open fail if anything already has this name, so
    // only a file created here gets the contents.
    ScreenFileDescriptor file{::openat(directory.fd, fileName.c_str(),
                                       O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600)};
    if (file.fd < 0) return std::unexpected(errorFromErrno(errno));

    std::string text;
    {
        // The terminal is read and formatted only while the lock is held. The file write and the
        // action happen after the lock is released.
        std::lock_guard lock(terminalMutex);
        const auto range = screenFileRange(*terminal, content);
        // Nothing to write counts as success; keep is still false, so the empty directory is
        // removed on return.
        if (!range) return {};
        try {
            ScreenFormatter formatter;
            formatter.screen = &terminal->screen();
            formatter.selection = *range;
            formatter.options.format = static_cast<FormatterFormat>(format);
            formatter.options.joinWrappedRows = true;
            formatter.options.palette = &terminal->colors.palette;
            formatter.options.foreground = terminal->colors.foreground.effective();
            formatter.options.background = terminal->colors.background.effective();
            formatter.format(text);
        } catch (const std::bad_alloc&) {
            return std::unexpected(Error::OutOfMemory);
        }
    }
    if (auto written = writeAll(file.fd, text); !written) return written;

    // The path the kernel has for the open file: absolute, whatever form TMPDIR had.
    std::array<char, kScreenFilePathLimit> resolved{};
    // readlink does not add a zero byte and stops at the buffer size. A result that fills all 1024
    // bytes may be cut short, so it is refused.
    const std::string link = "/proc/self/fd/" + std::to_string(file.fd);
    const ssize_t length = ::readlink(link.c_str(), resolved.data(), resolved.size());
    if (length < 0) return std::unexpected(errorFromErrno(errno));
    if (static_cast<std::size_t>(length) >= resolved.size()) return std::unexpected(Error::NameTooLong);
    const std::string path(resolved.data(), static_cast<std::size_t>(length));
    switch (action) {
    case ScreenFileAction::copy: {
        const ClipboardText item{"text/plain", path};
        // The path goes to the standard clipboard as plain text, without asking for confirmation.
        if (auto copied = writeClipboard(VESSA_CLIPBOARD_STANDARD, std::span(&item, 1), false); !copied) {
            return copied;
        }
        break;
    }
    case ScreenFileAction::paste: {
        // The path goes in as typed: no bracketing, no paste protection.
        auto message = ioWriteMessage(path);
        if (!message) return std::unexpected(message.error());
        // The terminal mutex is no longer held at this point.
        queueIo(std::move(*message), TerminalLock::unlocked);
        break;
    }
    case ScreenFileAction::open: {
        // HTML files are opened as html and the other formats as text.
        auto opened = openUrl(path, format == ScreenFileFormat::html ? OpenUrlKind::html : OpenUrlKind::text);
        if (!opened) return std::unexpected(opened.error());
        break;
    }
    }
    // The directory is kept only after the file was written and its action succeeded; every
    // earlier return removes it.
    keep = true;
    return {};
}

}  // namespace vessa
