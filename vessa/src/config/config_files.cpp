/*
 * Loads configuration text from files. Descriptors are opened without blocking, checked to be
 * regular files, and fed through DescriptorReader into ConfigLineIterator and Config::loadIter,
 * after a leading UTF-8 byte order mark is dropped. Config::loadDefaultFiles reads up to four
 * per-user files in a fixed order, later ones overriding earlier ones, and writes a commented
 * template when none of them exists. Config::loadRecursiveFiles then follows the config-file list,
 * which each loaded file may extend. Meanwhile it holds the steps recorded from "-e" on aside, so
 * that they stay at the end of the replay steps.
 */
#include "config/config_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <istream>
#include <new>
#include <streambuf>
#include <unordered_set>

#include <fmt/format.h>

#include "config/config.h"
#include "config/config_line_iterator.h"
#include "config/config_load.h"
#include "os/log.h"
#include "os/owned_fd.h"

namespace vessa {

namespace {

// Tags warnings with the "config" scope; the tests expect them to read "config: ...".
constexpr LogScope kConfigFilesLog{"config"};
// The scope-less log is used for the per-file "reading" line and for optional-file errors, which
// the tests see with an empty scope.
constexpr LogScope kConfigFilesDefaultLog{};

// A read-only stream over a descriptor with a 2048-byte buffer; bytes already read (the peeked
// start of the file) come first. A read error throws, which the line reader reports.
class DescriptorReader : public std::streambuf {
  public:
    // `pending` must fit the 2048-byte buffer; loadReader passes at most three bytes. The get area
    // starts over exactly those bytes, so the stream yields them before it reads the descriptor.
    DescriptorReader(int fd, std::string_view pending) : fd_(fd) {
        if (!pending.empty()) std::memcpy(buffer_.data(), pending.data(), pending.size());
        setg(buffer_.data(), buffer_.data(), buffer_.data() + pending.size());
    }

  protected:
    int_type underflow() override {
        // Bytes still left in the get area are returned without a read.
        if (gptr() < egptr()) return traits_type::to_int_type(*gptr());
        ssize_t count;
        do {
            // Retried only on EINTR. Each refill overwrites the whole buffer from its start, so
            // earlier bytes are not kept.
            count = ::read(fd_, buffer_.data(), buffer_.size());
        } while (count < 0 && errno == EINTR);
        if (count < 0) throw std::ios_base::failure("read failed");
        // A zero-byte read is end of file.
        if (count == 0) return traits_type::eof();
        setg(buffer_.data(), buffer_.data(), buffer_.data() + count);
        return traits_type::to_int_type(*gptr());
    }

  private:
    int fd_;
    std::array<char, 2048> buffer_;
};

// Up to `size` bytes from the start; fewer at the end of the file or on an error.
std::string readStart(int fd, std::size_t size) {
    // Filled with NUL and then shrunk to what was read, so unread padding never stays in the
    // result.
    std::string bytes(size, '\0');
    std::size_t have = 0;
    while (have < size) {
        const ssize_t count = ::read(fd, bytes.data() + have, size - have);
        // Interrupted reads are retried. End of file or any other error stops with what was read
        // so far: a two-byte file "x\n" asked for 3 bytes gives "x\n".
        if (count < 0 && errno == EINTR) continue;
        if (count <= 0) break;
        have += static_cast<std::size_t>(count);
    }
    bytes.resize(have);
    return bytes;
}

// Whether the file exists after a load: anything but FileNotFound counts.
bool loadOptional(Config& config, std::string_view path, const GlobalState& state) {
    const Error error = config.loadFile(path, state);
    // Only a missing file counts as absent. An empty file (FileIsEmpty) or a load error is logged
    // and still counts as present, which keeps loadDefaultFiles from writing the template.
    if (error == Error::FileNotFound) return false;
    if (error != Error::None)
        kConfigFilesDefaultLog.warning("error reading optional config file, not loading err={} path={}", error, path);
    return true;
}

// Both files of the pair are still loaded, and the second overrides the first.
void warnBoth(std::string_view first, std::string_view second) {
    kConfigFilesLog.warning("both config files `{}` and `{}` exist.", first, second);
    kConfigFilesLog.warning("loading them both in that order");
}

// Creates each prefix that ends before a slash, then the whole path: "/a/b" makes "/a" and then
// "/a/b", skipping the empty prefix before the leading slash. EEXIST is passed over; any other
// mkdir error is returned at once. An empty directory makes nothing and returns None.
Error makeParents(std::string_view directory) {
    std::string path;
    std::size_t position = 0;
    while (position <= directory.size()) {
        const auto slash = directory.find('/', position);
        const std::size_t end = slash == std::string_view::npos ? directory.size() : slash;
        path.assign(directory.substr(0, end));
        // After the last component `end` equals the size, so `position` goes one past it and the
        // loop ends.
        position = end + 1;
        if (path.empty()) continue;
        if (::mkdir(path.c_str(), 0777) != 0 && errno != EEXIST) return errorFromErrno(errno);
    }
    return Error::None;
}

// Failures are only logged; the caller goes on whether or not the template was written.
void writeTemplate(std::string_view path) {
    kConfigFilesLog.info("creating template config file: path={}", path);
    auto fail = [](Error error) { kConfigFilesLog.warning("error creating template config file err={}", error); };
    try {
        // The parent directories are made first, so that a data directory that does not exist yet
        // does not make the open fail.
        if (Error error = makeParents(configDirectoryOf(path)); error != Error::None) return fail(error);
        const std::string text(path);
        OwnedFd file{::open(text.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666)};
        if (file.fd < 0) return fail(errorFromErrno(errno));
        const std::string content = configTemplate(path);
        std::size_t written = 0;
        // write may take only part of the buffer, so the loop resumes at `written`. A zero-byte
        // write becomes WriteFailed instead of looping forever.
        while (written < content.size()) {
            const ssize_t count = ::write(file.fd, content.data() + written, content.size() - written);
            if (count < 0 && errno == EINTR) continue;
            if (count <= 0) return fail(count < 0 ? errorFromErrno(errno) : Error::WriteFailed);
            written += static_cast<std::size_t>(count);
        }
    } catch (const std::bad_alloc&) {
        fail(Error::OutOfMemory);
    }
}

// The head ends with "#" and an indent, so the path appended after it sits on a comment line; the
// tail starts with that line's newline.
constexpr std::string_view kTemplateHead =
    "# This is the configuration file for Vessa.\n"
    "#\n"
    "# Vessa created this template automatically at the path below, because\n"
    "# it did not find any configuration file of yours:\n"
    "#\n"
    "#   ";

// Every line but one blank line is a comment, so loading the template sets nothing.
constexpr std::string_view kTemplateTail =
    "\n"
    "#\n"
    "# The template sets no options: Vessa has sensible defaults for all of them.\n"
    "# Please do not paste the output of `vessa +show-config --default` here;\n"
    "# some defaults conflict with each other when they are set explicitly.\n"
    "# Set only the options you actually need.\n"
    "#\n"
    "# `vessa +show-config --default --docs` lists every option with its default.\n"
    "# The Vessa documentation online describes each option in detail.\n"
    "#\n"
    "# Reload the configuration while Vessa runs from the menu or with the bound\n"
    "# key (Super+Shift+comma by default). Not every option takes effect on reload:\n"
    "# some apply only to new windows, others need a restart.\n"
    "\n"
    "# Config syntax crash course\n"
    "# ==========================\n"
    "# # The file holds key-value pairs, separated by an equals sign:\n"
    "# font-family = Iosevka\n"
    "# window-padding-x = 2\n"
    "#\n"
    "# # Spaces around the equals sign do not matter; these are all the same:\n"
    "# key=value\n"
    "# key= value\n"
    "# key =value\n"
    "# key = value\n"
    "#\n"
    "# # A line that begins with # is a comment. A comment cannot follow an option\n"
    "# # on the same line: it would become part of the value, so this value is \"#123abc\":\n"
    "# background = #123abc\n"
    "#\n"
    "# # An empty value resets a key to its default:\n"
    "# key =\n"
    "#\n"
    "# # Some options have a value syntax of their own, explained in their\n"
    "# # documentation, for example:\n"
    "# resize-overlay-duration = 4s 200ms\n";

// Declared ahead so that loadRecursiveFiles can call it; it is defined at the end of the file.
Error walkConfigFiles(Config& config, const GlobalState& state);

}  // namespace

std::expected<int, Error> openReadOnly(std::string_view path) {
    // open takes a C string, which would end at an embedded NUL and name another file, so such
    // paths are refused first.
    if (path.find('\0') != std::string_view::npos) return std::unexpected(Error::BadPathName);
    const std::string text(path);
    // O_NONBLOCK lets the open of a FIFO with no writer return at once instead of waiting for a
    // writer.
    const int fd = ::open(text.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return std::unexpected(errorFromErrno(errno));
    return fd;
}

// Regular files are read with ordinary blocking reads.
void clearNonBlocking(int fd) {
    const int flags = ::fcntl(fd, F_GETFL);
    // If F_GETFL fails, the flags are left as they are.
    if (flags >= 0) ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
}

std::expected<int, Error> openConfigFile(std::string_view path) {
    // A FIFO would block a plain open until a writer came; never wait for one.
    auto opened = openReadOnly(path);
    if (!opened) {
        // Every other error, BadPathName for a NUL in the path included, is logged and becomes
        // FileOpenFailed.
        if (opened.error() == Error::FileNotFound) return std::unexpected(Error::FileNotFound);
        kConfigFilesLog.warning("unexpected file open error path={} err={}", path, opened.error());
        return std::unexpected(Error::FileOpenFailed);
    }
    OwnedFd file{*opened};
    struct stat status {};
    if (::fstat(file.fd, &status) != 0) {
        kConfigFilesLog.warning("error getting file stat path={} err={}", path, errorFromErrno(errno));
        return std::unexpected(Error::FileOpenFailed);
    }
    // The type is checked before the size, so a FIFO, a directory or /dev/null reports NotAFile
    // rather than FileIsEmpty.
    if (!S_ISREG(status.st_mode)) return std::unexpected(Error::NotAFile);
    if (status.st_size == 0) return std::unexpected(Error::FileIsEmpty);
    clearNonBlocking(file.fd);
    // release hands the descriptor to the caller, so the OwnedFd no longer owns it.
    return file.release();
}

// Each candidate is opened only to test it and is closed at once. Only a non-empty regular file
// counts as found. When neither is found, the preferred name is returned so that the template is
// written there.
std::expected<std::string, Error> appSupportConfigPath(const GlobalState& state) {
    const ProcessEnvironment environment = state.environmentMap();
    auto preferred = appSupportDir(environment, "config.vessa");
    if (!preferred) return std::unexpected(preferred.error());
    if (auto file = openConfigFile(*preferred)) {
        ::close(*file);
        return preferred;
    }
    auto legacy = appSupportDir(environment, "config");
    if (!legacy) return std::unexpected(legacy.error());
    if (auto file = openConfigFile(*legacy)) {
        ::close(*file);
        return legacy;
    }
    return preferred;
}

// Trailing slashes are stripped first, so "/a/b/" gives "/a". Repeated slashes before the last
// part fold away, so "a//b" gives "a". A slash only at the start gives "/", as for "/a" and "/".
std::string_view configDirectoryOf(std::string_view path) {
    while (path.size() > 1 && path.ends_with('/')) path.remove_suffix(1);
    const auto slash = path.rfind('/');
    if (slash == std::string_view::npos) return {};
    std::string_view directory = path.substr(0, slash);
    while (directory.size() > 1 && directory.ends_with('/')) directory.remove_suffix(1);
    return directory.empty() ? std::string_view{"/"} : directory;
}

std::string configTemplate(std::string_view path) {
    std::string text;
    // Reserving the exact total lets the three appends share one allocation.
    text.reserve(kTemplateHead.size() + path.size() + kTemplateTail.size());
    text.append(kTemplateHead).append(path).append(kTemplateTail);
    return text;
}

std::string_view fileKindName(unsigned mode) {
    // Only the type bits are compared. A mode matching no case, such as 0, gives "unknown".
    switch (mode & S_IFMT) {
        case S_IFBLK:
            return "block_device";
        case S_IFCHR:
            return "character_device";
        case S_IFDIR:
            return "directory";
        case S_IFIFO:
            return "named_pipe";
        case S_IFLNK:
            return "sym_link";
        case S_IFSOCK:
            return "unix_domain_socket";
        default:
            return "unknown";
    }
}

// The reader, stream and iterator live only for this call; `fd` stays open.
Error loadLines(Config& config, int fd, std::string_view path, std::string_view pending) {
    try {
        DescriptorReader buffer(fd, pending);
        std::istream reader(&buffer);
        ConfigLineIterator lines(reader, std::string(path));
        return config.loadIter(lines);
    } catch (const std::bad_alloc&) {
        return Error::OutOfMemory;
    }
}

Error Config::loadFile(std::string_view path, const GlobalState& state) {
    auto opened = openConfigFile(path);
    if (!opened) {
        // NotAFile is logged and reported as success, so a directory at a default path does not
        // fail the load. FileNotFound and FileIsEmpty go back to the caller.
        if (opened.error() != Error::NotAFile) return opened.error();
        kConfigFilesLog.warning("config-file {}: not reading because it is not a file", path);
        return Error::None;
    }
    OwnedFd file{*opened};
    return loadReader(file.fd, path, state);
}

Error Config::loadReader(int fd, std::string_view path, const GlobalState& state) {
    try {
        kConfigFilesDefaultLog.info("reading configuration file path={}", path);
        // Three bytes is the length of a UTF-8 byte order mark. A shorter file gives fewer bytes,
        // which go to loadLines unchanged.
        std::string start = readStart(fd, 3);
        if (start == "\xEF\xBB\xBF") {
            kConfigFilesLog.info("skipping UTF-8 byte order mark");
            // A matching mark is dropped, so parsing starts at the fourth byte.
            start.clear();
        }
        if (Error error = loadLines(*this, fd, path, start); error != Error::None) return error;
        // Runs only after every line has loaded, against the file's directory. In the tests,
        // "config-file = ?inc.conf" in d/main.conf becomes <root>/d/inc.conf.
        return expandPaths(configDirectoryOf(path), state);
    } catch (const std::bad_alloc&) {
        return Error::OutOfMemory;
    }
}

Error Config::loadDefaultFiles(const GlobalState& state) {
    try {
        const ProcessEnvironment environment = state.environmentMap();
        // Both lookups run before any file is read, so a lookup error returns with nothing loaded.
        auto path1 = xdgLegacyConfigFile(environment);
        if (!path1) return path1.error();
        auto path2 = xdgConfigFile(environment);
        if (!path2) return path2.error();
        // Loaded in order, so the second file wins: with font-size 7 and then 8, the result is 8.
        const bool exists1 = loadOptional(*this, *path1, state);
        const bool exists2 = loadOptional(*this, *path2, state);
        if (exists1 && exists2) warnBoth(*path1, *path2);

        // The data-directory pair is loaded after the XDG pair and overrides it.
        auto path3 = appSupportDir(environment, "config");
        if (!path3) return path3.error();
        auto path4 = appSupportConfigPath(state);
        if (!path4) return path4.error();
        const bool exists3 = loadOptional(*this, *path3, state);
        bool exists4 = false;
        // When only the plain config file is usable, appSupportConfigPath returns that same path,
        // which was just loaded. It is not loaded twice and no warning is given.
        if (*path4 != *path3) {
            exists4 = loadOptional(*this, *path4, state);
            if (exists3 && exists4) warnBoth(*path3, *path4);
        }
        // Here path4 is always config.vessa, because a usable config would have made exists3 true.
        if (!exists1 && !exists2 && !exists3 && !exists4) writeTemplate(*path4);
        return Error::None;
    } catch (const std::bad_alloc&) {
        return Error::OutOfMemory;
    }
}

Error Config::loadRecursiveFiles(const GlobalState& state) {
    // With no includes, nothing is moved and the replay steps stay untouched.
    if (config_file.paths.empty()) return Error::None;
    std::vector<ReplayStep> command;
    try {
        // The command after "-e" must stay behind everything the included files record.
        const auto dashE = std::find_if(_replay_steps.begin(), _replay_steps.end(),
                                        [](const ReplayStep& step) { return step.kind == ReplayStep::Kind::DashE; });
        // After "--font-size=9 -e vim file", the DashE, "vim" and "file" steps are lifted out.
        // Steps recorded by the included files then land before them when they are reinserted.
        command.assign(std::make_move_iterator(dashE), std::make_move_iterator(_replay_steps.end()));
        _replay_steps.erase(dashE, _replay_steps.end());
        // Put back on every way out, so that a failed walk never loses the command.
        const Error result = walkConfigFiles(*this, state);
        _replay_steps.insert(_replay_steps.end(), std::make_move_iterator(command.begin()),
                             std::make_move_iterator(command.end()));
        return result;
    } catch (const std::bad_alloc&) {
        return Error::OutOfMemory;
    }
}

namespace {

Error walkConfigFiles(Config& config, const GlobalState& state) {
    // This is a reference to the live list, which loadReader may append to while the loop runs.
    std::vector<PathValue>& paths = config.config_file.paths;
    try {
        // Holds the paths visited in this walk. A second visit to a path, whether a true cycle or
        // two files including the same one, is reported as "cycle detected". The file given to
        // loadFile before the walk is not in the set, so a self-including file is read once more
        // before the repeat is caught.
        std::unordered_set<std::string> seen;
        // Records the message as a diagnostic with no location; a non-None result ends the walk.
        auto report = [&](std::string message) {
            return config_load::addRecordedDiagnostic(config, {{}, {}, std::move(message)});
        };
        // size() is read again on each pass, so entries appended by included files are visited
        // too, in list order.
        for (std::size_t index = 0; index < paths.size(); ++index) {
            // Loading a file may grow the list: copy the entry before using it.
            const PathValue entry = paths[index];
            if (entry.path.empty()) continue;
            if (!seen.insert(entry.path).second) {
                if (Error error = report(fmt::format("config-file {}: cycle detected", entry.path));
                    error != Error::None)
                    return error;
                continue;
            }
            auto opened = openReadOnly(entry.path);
            if (!opened) {
                // A missing optional entry is silent. A missing required one, or any other open
                // error (a socket gives NoDevice in the tests), becomes a diagnostic.
                if (opened.error() == Error::FileNotFound && !entry.required) continue;
                if (Error error =
                        report(fmt::format("error opening config-file {}: {}", entry.path, opened.error()));
                    error != Error::None)
                    return error;
                continue;
            }
            OwnedFd file{*opened};
            struct stat status {};
            // An fstat failure ends the whole walk, unlike the open errors above.
            if (::fstat(file.fd, &status) != 0) return errorFromErrno(errno);
            // open follows symlinks and fstat describes the target, so a link to a regular file is
            // read.
            if (!S_ISREG(status.st_mode)) {
                if (Error error = report(fmt::format("config-file {}: not reading because file type is {}",
                                                     entry.path, fileKindName(status.st_mode)));
                    error != Error::None)
                    return error;
                continue;
            }
            // Unlike openConfigFile, this does not refuse an empty regular file; such a file
            // simply loads no lines.
            clearNonBlocking(file.fd);
            if (Error error = config.loadReader(file.fd, entry.path, state); error != Error::None) return error;
        }
        return Error::None;
    } catch (const std::bad_alloc&) {
        return Error::OutOfMemory;
    }
}

}  // namespace

}  // namespace vessa
