/*
 * Reads, parses and appends to the user's SSH remotes file. A private helper turns a small-file
 * read into either the bytes or a reason text, and maps a missing file to empty text.
 * `read_ssh_remotes_file` adds a whole-text UTF-8 check, while `load_ssh_remotes` parses leniently
 * and reports skipped lines through a callback. `add_ssh_remote` reads strictly and returns early
 * when the destination is already listed. Otherwise it appends one line through `O_APPEND`, syncs
 * the file, and returns the updated list with the destination's position.
 */
#include "settings/ssh_remotes.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <system_error>

#include "files/descriptor.h"
#include "files/private_file.h"
#include "files/small_file.h"
#include "files/state_file.h"
#include "text/error_text.h"
#include "text/lossy_utf8.h"
#include "text/white_space.h"

namespace wendlow::settings {

namespace {

// The file's bytes, whatever they hold; empty when it does not exist.
std::expected<std::string, std::string> read_ssh_remotes_bytes(const std::filesystem::path& path) {
    // Read without blocking: a FIFO at the path must not hang the window that reads it.
    auto read = files::read_small_file(path, std::nullopt);
    // Failures become text: a missing file gives an empty list, a directory gives the `EISDIR`
    // message, any other non-regular file such as a FIFO gives a fixed text, and anything else
    // gives the failure's errno message.
    if (!read) {
        const files::SmallFileFailure& failed = read.error();
        if (failed.problem == files::SmallFileProblem::Unreadable && failed.error == ENOENT) return std::string();
        if (failed.problem == files::SmallFileProblem::NotRegular && S_ISDIR(failed.mode)) {
            return std::unexpected(system_error(EISDIR));
        }
        if (failed.problem == files::SmallFileProblem::NotRegular) {
            return std::unexpected(std::string("not a regular file"));
        }
        return std::unexpected(system_error(failed.error));
    }
    return std::move(*read);
}

}  // namespace

std::vector<std::string> parse_ssh_remotes(std::string_view text, std::vector<std::size_t>* skipped) {
    std::vector<std::string> remotes;
    // Lines are numbered from 1 for the skipped list. The loop ends once the remaining text is
    // empty, so a final line feed adds no empty line: `"a\n"` yields one line.
    for (std::size_t number = 1; !text.empty(); ++number) {
        const std::size_t end = text.find('\n');
        std::string_view line = text.substr(0, end);
        // With no line feed left, the line is the rest of the text, and the empty remainder ends
        // the loop.
        text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
        // UTF-8 is checked per line before trimming, so one bad byte skips only its own line.
        if (!text::is_valid_utf8(line)) {
            if (skipped != nullptr) skipped->push_back(number);
            continue;
        }
        // Only a CR directly before a line feed is dropped here. A lone CR at the very end is
        // removed by the trim instead, since CR is white space.
        if (end != std::string_view::npos && line.ends_with('\r')) line.remove_suffix(1);
        line = text::trim_white_space(line);
        // A `#` counts only as the first character after trimming; one later in the line stays
        // part of the destination.
        if (line.empty() || line.front() == '#') continue;
        remotes.emplace_back(line);
    }
    return remotes;
}

std::expected<std::string, std::string> read_ssh_remotes_file(const std::filesystem::path& path) {
    auto text = read_ssh_remotes_bytes(path);
    // The strict check covers the whole text, so `add_ssh_remote` refuses to append to a file
    // containing any non-UTF-8 line rather than skipping it.
    if (text && !text::is_valid_utf8(*text)) {
        return std::unexpected(std::string("stream did not contain valid UTF-8"));
    }
    return text;
}

std::expected<std::vector<std::string>, std::string> load_ssh_remotes(
    const std::filesystem::path& path, const std::function<void(const std::string&)>& warn) {
    // Uses the raw bytes rather than `read_ssh_remotes_file`, so bad lines are skipped one by one
    // instead of failing the whole load.
    auto text = read_ssh_remotes_bytes(path);
    if (!text) return std::unexpected(std::move(text.error()));
    std::vector<std::size_t> skipped;
    std::vector<std::string> remotes = parse_ssh_remotes(*text, &skipped);
    if (!skipped.empty() && warn) {
        warn(fmt::format("ignoring {} {} of {}: not valid UTF-8", skipped.size() == 1 ? "line" : "lines",
                         fmt::join(skipped, ", "), path.string()));
    }
    return remotes;
}

std::expected<AddedRemote, std::string> add_ssh_remote(const std::filesystem::path& path,
                                                       std::string_view destination) {
    auto text = read_ssh_remotes_file(path);
    if (!text) return std::unexpected(text.error());
    // The comparison is exact against trimmed entries: a padded `"  devbox "` in the file matches
    // `"devbox"`, but `"Devbox"` does not.
    AddedRemote added{parse_ssh_remotes(*text), 0, false};
    const auto listed = std::find(added.remotes.begin(), added.remotes.end(), destination);
    if (listed != added.remotes.end()) {
        // With duplicates, `find` gives the first match, so `index` points at the earliest listing
        // and nothing is written.
        added.index = static_cast<std::size_t>(listed - added.remotes.begin());
        return added;
    }

    // Private whatever the file-creation mask: the directory also holds the user's trusted "vessa.conf".
    if (path.has_parent_path()) {
        if (auto made = files::make_private_directories(path.parent_path()); !made) {
            return std::unexpected(system_error(made.error()));
        }
    }
    // `O_APPEND` places each write at the current end of file. The 0666 mode is narrowed by the
    // process umask, unlike the private directory.
    files::Descriptor file(::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0666));
    if (file.get() < 0) return std::unexpected(system_error(errno));
    // One buffer, so the line lands whole even when another program appends at the same time.
    std::string line;
    // When the existing text lacks a final line feed, one is prepended so the destination does not
    // join the last line: after `"alpha"`, adding devbox writes `"\ndevbox\n"`.
    if (!text->empty() && text->back() != '\n') line += '\n';
    line.append(destination);
    line += '\n';
    if (auto written = files::write_all(file.get(), line); !written) {
        return std::unexpected(files::write_error_text(written.error()));
    }
    // `fsync` flushes the appended line to storage before success is reported; errors from `close`
    // are reported as well.
    if (::fsync(file.get()) != 0) return std::unexpected(system_error(errno));
    if (file.close() != 0) return std::unexpected(system_error(errno));

    // The returned list is the parsed text with the destination, exactly as given, at its end.
    added.remotes.emplace_back(destination);
    added.index = added.remotes.size() - 1;
    added.written = true;
    return added;
}

}  // namespace wendlow::settings
