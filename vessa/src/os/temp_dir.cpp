/*
 * Removes directory trees relative to an open parent handle and creates private temporary
 * directories with random names. deleteTree first removes or opens the entry itself, then walks
 * the tree with a stack of open directory streams, unlinking files and descending into
 * subdirectories. Any subtree deeper than the open-stream limit goes to a slower walk that keeps
 * one directory open, and entries that vanish meanwhile count as removed. TempDir makes its
 * directory with mkdirat under a parent handle it keeps open, and deinit removes the tree through
 * that handle and the name, not through the path string.
 */
#include "os/temp_dir.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <utility>
#include <vector>

#include "os/log.h"
#include "os/user_dirs.h"

namespace vessa {

namespace {

constexpr LogScope kTempDirLog{"tempdir"};

// Directories held open at once while walking; deeper levels are removed one directory at a time.
constexpr std::size_t kMaxOpenDirectories = 16;

// O_NOFOLLOW makes a symbolic link fail to open instead of being walked into, so a link inside the
// tree is unlinked and its target left alone; O_DIRECTORY makes a plain file fail the same way.
constexpr int kDirectoryFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

bool isGone(int error) {
    return error == ENOENT;
}

// unlink refuses directories with EISDIR on Linux (EPERM elsewhere in POSIX).
bool isDirectoryRefusal(int error) {
    return error == EISDIR || error == EPERM;
}

// O_NOFOLLOW on a symbolic link gives ELOOP; O_DIRECTORY on anything else ENOTDIR.
bool isNotDirectory(int error) {
    return error == ENOTDIR || error == ELOOP;
}

// One level of the walk. stream owns the directory's descriptor. parentFd is borrowed from the
// level below on the stack, or is the caller's; it stays valid because a level is popped only
// after every level above it. name is the entry's name within parentFd, and rescans counts
// relistings after ENOTEMPTY, at most 3.
struct OpenDirectory {
    DIR* stream = nullptr;
    int parentFd = -1;
    std::string name;
    int rescans = 0;
};

// Returns the raw errno so callers can test it for ENOENT, ENOTDIR or ELOOP before turning it into
// an Error. If fdopendir fails the descriptor is closed here; on success the DIR owns it and
// closedir releases it.
std::expected<DIR*, int> openDirectory(int parentFd, const std::string& name) {
    const int fd = ::openat(parentFd, name.c_str(), kDirectoryFlags);
    if (fd < 0) return std::unexpected(errno);
    DIR* stream = ::fdopendir(fd);
    if (stream == nullptr) {
        const int error = errno;
        ::close(fd);
        return std::unexpected(error);
    }
    return stream;
}

// The entries of a directory that are not "." and "..".
const dirent* nextEntry(DIR* stream) {
    // readdir returns null both at the end and on error; a caller that must tell them apart clears
    // errno first, as the main walk does.
    while (const dirent* entry = ::readdir(stream)) {
        const std::string_view name(entry->d_name);
        if (name != "." && name != "..") return entry;
    }
    return nullptr;
}

// Removes a tree while keeping only one directory open: descend to a directory without subdirectories,
// empty and remove it, start again from the top. Slow, but only used below the open-directory limit.
std::expected<void, Error> deleteTreeOneAtATime(int parentFd, const std::string& name) {
    // path grows as the walk descends ("a", then "a/b") and shrinks at its last slash as it
    // climbs, always relative to parentFd, so only the current directory is ever open.
    std::string path = name;
    while (true) {
        auto stream = openDirectory(parentFd, path);
        if (!stream) {
            // A directory gone below the top is handled like an emptied one: the removal below
            // finds it gone too, and the walk climbs.
            if (isGone(stream.error())) {
                if (path == name) return {};
            } else {
                return std::unexpected(errorFromErrno(stream.error()));
            }
        }
        std::string subdirectory;
        if (stream) {
            const int fd = ::dirfd(*stream);
            while (const dirent* entry = nextEntry(*stream)) {
                // The first entry that unlink refuses as a directory stops the listing; the walk
                // descends into it and relists this directory from the start on the way back.
                if (::unlinkat(fd, entry->d_name, 0) == 0 || isGone(errno)) continue;
                if (!isDirectoryRefusal(errno)) {
                    const int error = errno;
                    ::closedir(*stream);
                    return std::unexpected(errorFromErrno(error));
                }
                subdirectory = entry->d_name;
                break;
            }
            ::closedir(*stream);
        }
        if (!subdirectory.empty()) {
            path += "/" + subdirectory;
            continue;
        }
        // ENOTEMPTY is tolerated because something appeared after the listing. Below the top the
        // walk climbs and the parent's relisting meets this directory again; at the top the
        // existence check restarts the walk.
        if (::unlinkat(parentFd, path.c_str(), AT_REMOVEDIR) != 0 && !isGone(errno) && errno != ENOTEMPTY) {
            return std::unexpected(errorFromErrno(errno));
        }
        if (path == name) {
            // Emptied, but something new appeared: go again.
            if (::faccessat(parentFd, name.c_str(), F_OK, AT_SYMLINK_NOFOLLOW) == 0) continue;
            return {};
        }
        // Climb one level: "a/b/c" becomes "a/b". path holds a slash here because it is longer
        // than name.
        path.resize(path.rfind('/'));
    }
}

}  // namespace

std::expected<void, Error> deleteTree(int parentFd, const std::string& name, FileKindHint hint) {
    // Step 1: the entry itself.
    std::expected<DIR*, int> first = std::unexpected(0);
    // With a Directory hint the entry is opened first, and ELOOP or ENOTDIR means a link or file,
    // which is unlinked instead. With a File hint the unlink comes first, and only a directory
    // refusal leads to opening it.
    if (hint == FileKindHint::Directory) {
        first = openDirectory(parentFd, name);
        if (!first) {
            if (isGone(first.error())) return {};
            if (!isNotDirectory(first.error())) return std::unexpected(errorFromErrno(first.error()));
            if (::unlinkat(parentFd, name.c_str(), 0) == 0 || isGone(errno)) return {};
            return std::unexpected(errorFromErrno(errno));
        }
    } else {
        if (::unlinkat(parentFd, name.c_str(), 0) == 0 || isGone(errno)) return {};
        if (!isDirectoryRefusal(errno)) return std::unexpected(errorFromErrno(errno));
        first = openDirectory(parentFd, name);
        if (!first) {
            if (isGone(first.error())) return {};
            return std::unexpected(errorFromErrno(first.error()));
        }
    }

    // Step 2: walk with a stack of open directories.
    std::vector<OpenDirectory> stack;
    stack.reserve(kMaxOpenDirectories);
    // The first level's parent is the caller's descriptor, which closeAll never closes since it
    // closes only streams.
    stack.push_back({*first, parentFd, name});
    const auto closeAll = [&stack] {
        for (auto& open : stack) ::closedir(open.stream);
        stack.clear();
    };
    while (!stack.empty()) {
        OpenDirectory& top = stack.back();
        const int topFd = ::dirfd(top.stream);
        // Cleared so that a null entry with errno still zero means the end of the listing, not a
        // read error.
        errno = 0;
        const dirent* entry = nextEntry(top.stream);
        if (entry == nullptr) {
            if (errno != 0) {
                const int error = errno;
                closeAll();
                return std::unexpected(errorFromErrno(error));
            }
            // Listing finished: the level is removed by name through its parent's descriptor, then
            // its stream is closed and popped. The level below becomes the top again and resumes
            // its listing where it stopped.
            if (::unlinkat(top.parentFd, top.name.c_str(), AT_REMOVEDIR) == 0 || isGone(errno)) {
                ::closedir(top.stream);
                stack.pop_back();
                continue;
            }
            // rewinddir restarts this level's listing; the cap of 3 relistings keeps a directory
            // that keeps filling from looping without end.
            if (errno == ENOTEMPTY && top.rescans < 3) {
                // Entries that the listing missed while it was being emptied: list again.
                ++top.rescans;
                ::rewinddir(top.stream);
                continue;
            }
            const int error = errno;
            closeAll();
            return std::unexpected(errorFromErrno(error));
        }
        const std::string entryName = entry->d_name;
        // An entry listed as a directory skips the unlink attempt. Any other type, including an
        // unknown d_type, tries unlink first, and only a directory refusal leads on to opening it.
        const bool looksLikeDirectory = entry->d_type == DT_DIR;
        if (!looksLikeDirectory) {
            if (::unlinkat(topFd, entryName.c_str(), 0) == 0 || isGone(errno)) continue;
            if (!isDirectoryRefusal(errno)) {
                const int error = errno;
                closeAll();
                return std::unexpected(errorFromErrno(error));
            }
        }
        // With 16 levels open, the subtree is removed by deleteTreeOneAtATime relative to this
        // level, so open streams never exceed the limit. The reserve of the same size keeps
        // push_back from reallocating the stack.
        if (stack.size() == kMaxOpenDirectories) {
            // Step 3: every slot is in use.
            const auto deleted = deleteTreeOneAtATime(topFd, entryName);
            if (!deleted) {
                closeAll();
                return deleted;
            }
            continue;
        }
        auto child = openDirectory(topFd, entryName);
        if (!child) {
            if (isGone(child.error())) continue;
            // An entry listed as a directory may be a link or file by the time it is opened; it is
            // then unlinked like any other entry.
            if (isNotDirectory(child.error()) &&
                (::unlinkat(topFd, entryName.c_str(), 0) == 0 || isGone(errno))) {
                continue;
            }
            closeAll();
            return std::unexpected(errorFromErrno(child.error()));
        }
        // The child's parent descriptor is topFd, owned by the level below, which stays open until
        // the child is popped.
        stack.push_back({*child, topFd, entryName});
    }
    return {};
}

// Encodes each group of three bytes as four characters of 6 bits each, high bits first. For 12
// bytes the buffer is 12 long, giving 16 characters, all kept. For 16 bytes it is padded to 18,
// giving 24 characters, cut to (16*4+2)/3 = 22.
std::string randomDirectoryName(std::size_t randomBytes) {
    static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
    // Zero bytes complete the last group of three; the characters they alone make are cut off.
    std::vector<unsigned char> bytes((randomBytes + 2) / 3 * 3, 0);
    std::size_t filled = 0;
    while (filled < randomBytes) {
        const ssize_t count = ::getrandom(bytes.data() + filled, randomBytes - filled, 0);
        if (count < 0) {
            if (errno == EINTR) continue;
            break;
        }
        filled += static_cast<std::size_t>(count);
    }
    std::string name;
    for (std::size_t i = 0; i < bytes.size(); i += 3) {
        const std::uint32_t group = (bytes[i] << 16) | (bytes[i + 1] << 8) | bytes[i + 2];
        for (int shift = 18; shift >= 0; shift -= 6) name += kAlphabet[(group >> shift) & 0x3f];
    }
    name.resize((randomBytes * 4 + 2) / 3);
    return name;
}

std::expected<TempDir, Error> TempDir::init() {
    return init(tmpDir());
}

std::expected<TempDir, Error> TempDir::init(const std::string& parentPath) {
    // This descriptor is kept for the TempDir's life; removal later goes through it and name_, not
    // through parentPath_.
    const int parentFd = ::open(parentPath.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (parentFd < 0) return std::unexpected(errorFromErrno(errno));
    // A random name that already exists (EEXIST) is retried, up to 16 attempts. Any other mkdirat
    // failure, or running out of attempts, closes the parent and fails.
    for (int attempt = 0; attempt < 16; ++attempt) {
        std::string name = randomDirectoryName(12);
        // A name that starts with "-" would read as an option to any program it is handed to.
        if (name.front() == '-') name.front() = 'v';
        if (::mkdirat(parentFd, name.c_str(), 0700) != 0) {
            if (errno == EEXIST) continue;
            const int error = errno;
            ::close(parentFd);
            return std::unexpected(errorFromErrno(error));
        }
        // O_NOFOLLOW and O_DIRECTORY make the handle name a directory and not a link put in its
        // place; if opening fails, the new directory is removed again.
        const int fd = ::openat(parentFd, name.c_str(), kDirectoryFlags);
        if (fd < 0) {
            const int error = errno;
            ::unlinkat(parentFd, name.c_str(), AT_REMOVEDIR);
            ::close(parentFd);
            return std::unexpected(errorFromErrno(error));
        }
        return TempDir(fd, parentFd, parentPath, std::move(name));
    }
    ::close(parentFd);
    return std::unexpected(Error::Unexpected);
}

// The moved-from object gets -1 in both descriptors, so its destructor's deinit closes and deletes
// nothing.
TempDir::TempDir(TempDir&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)),
      parentFd_(std::exchange(other.parentFd_, -1)),
      parentPath_(std::move(other.parentPath_)),
      name_(std::move(other.name_)) {}

TempDir& TempDir::operator=(TempDir&& other) noexcept {
    if (this != &other) {
        // The tree this object held is deleted before it takes over the other's handles, so no
        // directory is left without an owner.
        deinit(false);
        fd_ = std::exchange(other.fd_, -1);
        parentFd_ = std::exchange(other.parentFd_, -1);
        parentPath_ = std::move(other.parentPath_);
        name_ = std::move(other.name_);
    }
    return *this;
}

// A second call is harmless: the first sets both descriptors to -1, and the second closes nothing
// and returns early. Deletion needs parentFd_ to still name the parent directory.
void TempDir::deinit(bool keep) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
    if (parentFd_ < 0) return;
    if (!keep) {
        if (const auto deleted = deleteTree(parentFd_, name_, FileKindHint::Directory); !deleted) {
            kTempDirLog.error("error deleting temp dir err={}", deleted.error());
        }
    }
    ::close(parentFd_);
    parentFd_ = -1;
}

}  // namespace vessa
