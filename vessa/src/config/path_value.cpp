/*
 * Turns path values from configuration text into absolute paths. PathValue::parse and
 * RepeatablePath::parse strip the leading "?" optional marker and surrounding quotes.
 * PathValue::expand resolves "~/" against the home directory homeDir finds in the GlobalState
 * environment. It resolves a relative path against a base directory opened with O_PATH and named
 * through /proc/self/fd, falling back to lexicalJoin when the file does not exist. expand records
 * failures in the DiagnosticList, while expandHome logs them and returns the text as written.
 */
#include "config/path_value.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <new>

#include <fmt/format.h>

#include "os/log.h"
#include "os/owned_fd.h"

namespace vessa {

namespace {

constexpr LogScope kPathValueLog{"config"};

// The home directory with the path's "~" replaced, or the reason there is none.
std::expected<std::string, Error> homeExpansion(std::string_view path, const GlobalState& state) {
    const ProcessEnvironment environment = state.environmentMap();
    auto home = homeDir(environment);
    if (!home) {
        // OutOfMemory and BufferTooSmall pass through; any other failure of homeDir becomes
        // HomeDetectionFailed.
        if (home.error() == Error::OutOfMemory) return std::unexpected(Error::OutOfMemory);
        return std::unexpected(home.error() == Error::BufferTooSmall ? Error::BufferTooSmall
                                                                      : Error::HomeDetectionFailed);
    }
    if (home->empty()) return std::unexpected(Error::HomeDetectionFailed);
    // The "~" is dropped, so the result is home plus path minus one byte. A 1,020-byte home with
    // "~/abcd" needs 1,025 bytes and fails; "~/abc" needs exactly 1,024 and fits.
    if (home->size() + path.size() - 1 > kMaxExpandedPath) return std::unexpected(Error::BufferTooSmall);
    home->append(path.substr(1));
    return home;
}

// Closes the descriptor on every path out.
std::expected<int, Error> openBase(std::string_view base) {
    if (base.empty()) return std::unexpected(Error::FileNotFound);
    // An embedded NUL would cut the C string short and open a different directory.
    if (base.find('\0') != std::string_view::npos) return std::unexpected(Error::BadPathName);
    if (base.size() > kMaxExpandedPath - 1) return std::unexpected(Error::NameTooLong);
    const std::string text(base);
    // O_PATH opens without reading, and O_DIRECTORY makes a regular file fail, which the tests see
    // as NotDir.
    const int fd = ::open(text.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return std::unexpected(errorFromErrno(errno));
    return fd;
}

// The absolute path, links resolved, of `path` below the directory `directoryFd`.
std::expected<std::string, Error> realPathAt(int directoryFd, std::string_view path) {
    if (path.find('\0') != std::string_view::npos) return std::unexpected(Error::BadPathName);
    const std::string text(path);
    OwnedFd target{::openat(directoryFd, text.c_str(), O_PATH | O_CLOEXEC)};
    if (target.fd < 0) return std::unexpected(errorFromErrno(errno));
    // Linux has no realpath relative to a descriptor; the descriptor's own link names the file.
    const std::string link = fmt::format("/proc/self/fd/{}", target.fd);
    char buffer[kMaxExpandedPath + 1];
    // readlink writes no terminating NUL and stops at the buffer size. The spare byte lets a
    // result longer than 1,024 bytes show up as a length of 1,025, which is caught below.
    const ssize_t length = ::readlink(link.c_str(), buffer, sizeof buffer);
    if (length < 0) return std::unexpected(errorFromErrno(errno));
    if (static_cast<std::size_t>(length) > kMaxExpandedPath) return std::unexpected(Error::NameTooLong);
    return std::string(buffer, static_cast<std::size_t>(length));
}

}  // namespace

std::optional<PathValue> PathValue::parse(std::string_view text) {
    PathValue value;
    // The "?" is stripped before the quotes, so ?"a b" is an optional a b, while a quoted "?a" is
    // a required ?a.
    if (!text.empty() && text.front() == '?') {
        value.required = false;
        text.remove_prefix(1);
    }
    if (text.size() >= 2 && text.front() == '"' && text.back() == '"') text = text.substr(1, text.size() - 2);
    // Nothing left, as for "?" or a pair of empty quotes, means no path, and the caller keeps its
    // value.
    if (text.empty()) return std::nullopt;
    value.path = text;
    return value;
}

Error RepeatablePath::parse(std::optional<std::string_view> text) {
    if (!text) return Error::ValueRequired;
    if (text->empty()) {
        paths.clear();
    } else if (auto value = PathValue::parse(*text)) {
        paths.push_back(std::move(*value));
    }
    return Error::None;
}

Error PathValue::expand(std::string_view base, DiagnosticList& diagnostics, const GlobalState& state) {
    // Allocation failures anywhere below, including formatting and adding diagnostics, become
    // OutOfMemory.
    try {
        if (path.empty() || path.front() == '/') return Error::None;
        // A path that cannot be expanded is emptied and made required, so that opening it fails
        // visibly instead of opening some other file.
        auto fail = [&](std::string_view what, Error error) {
            // The text reads, for example, error resolving file path real.conf/x: error.NotDir;
            // what add returns becomes expand's result.
            Error added = diagnostics.add({{}, {}, fmt::format("{}{}: {}", what, path, error)});
            path.clear();
            required = true;
            return added;
        };
        // Only "~/" is expanded from home; "~" alone or "~user/x" is joined to the base like any
        // relative name.
        if (path.size() >= 2 && path.starts_with("~/")) {
            auto expanded = homeExpansion(path, state);
            if (!expanded) {
                // OutOfMemory returns with no diagnostic and the path unchanged.
                if (expanded.error() == Error::OutOfMemory) return Error::OutOfMemory;
                return fail("error expanding home directory for path ", expanded.error());
            }
            path = std::move(*expanded);
            return Error::None;
        }
        auto directory = openBase(base);
        // A base that cannot be opened stops here, before any diagnostic or change to the path.
        if (!directory) return directory.error();
        OwnedFd closer{*directory};
        auto real = realPathAt(closer.fd, path);
        if (real) {
            path = std::move(*real);
            return Error::None;
        }
        // Only a missing file falls back to the lexical join. "real.conf/x" below a regular file
        // gives NotDir and is emptied with a diagnostic.
        if (real.error() != Error::FileNotFound) return fail("error resolving file path ", real.error());
        std::string joined = lexicalJoin(base, path);
        if (joined.size() > kMaxExpandedPath) return fail("error resolving file path ", Error::NameTooLong);
        path = std::move(joined);
        return Error::None;
    } catch (const std::bad_alloc&) {
        return Error::OutOfMemory;
    }
}

std::string expandHome(std::string_view path, const GlobalState& state) {
    if (path.size() < 2 || !path.starts_with("~/")) return std::string(path);
    std::expected<std::string, Error> expanded = std::unexpected(Error::OutOfMemory);
    try {
        expanded = homeExpansion(path, state);
    } catch (const std::bad_alloc&) {
        kPathValueLog.warning("failed to get environment map for path \"{}\": {}", path, Error::OutOfMemory);
        return std::string(path);
    }
    if (expanded) return std::move(*expanded);
    kPathValueLog.warning("failed to expand home directory in path \"{}\": {}", path, expanded.error());
    return std::string(path);
}

std::string lexicalJoin(std::string_view base, std::string_view path) {
    if (path.starts_with('/')) base = {};
    const bool absolute = base.starts_with('/') || path.starts_with('/');
    std::vector<std::string_view> parts;
    // The ".." at the front of a relative result that nothing could take.
    std::size_t kept = 0;
    // Example: for base "a" and path "../../b", "a" is pushed and the first ".." pops it. The
    // second ".." is kept, making kept 1, and then "b" gives "../b".
    auto add = [&](std::string_view text) {
        while (!text.empty()) {
            const auto slash = text.find('/');
            const std::string_view part = text.substr(0, slash);
            text = slash == std::string_view::npos ? std::string_view{} : text.substr(slash + 1);
            if (part.empty() || part == ".") continue;
            if (part != "..") {
                parts.push_back(part);
            } else if (parts.size() > kept) {
                parts.pop_back();
            } else if (!absolute) {
                parts.push_back(part);
                ++kept;
            }
        }
    };
    add(base);
    add(path);
    std::string joined = absolute ? "/" : "";
    for (std::size_t i = 0; i < parts.size(); ++i) {
        if (i > 0) joined += '/';
        joined.append(parts[i]);
    }
    if (joined.empty()) joined = ".";
    return joined;
}

std::expected<std::string, Error> envGetOwned(std::span<const std::string> entries, std::string_view name) {
    try {
        for (const std::string& entry : entries) {
            // The value is everything after the first "=", so "C=x=y" gives "x=y".
            const auto equals = entry.find('=');
            if (equals == std::string::npos) continue;
            // The first entry of a name wins, as in the map the other readers build.
            if (std::string_view(entry).substr(0, equals) == name) return entry.substr(equals + 1);
        }
        return std::unexpected(Error::EnvironmentVariableMissing);
    } catch (const std::bad_alloc&) {
        return std::unexpected(Error::OutOfMemory);
    }
}

}  // namespace vessa
