/*
 * Turns a graphics command's transmission into a LoadingImage whose fields come from the command
 * and whose bytes come from one of three sources. Direct payloads are appended as they are;
 * otherwise the payload is a path or a shared memory name, each allowed only when the options
 * enable it. Files are first opened with O_PATH and checked through the path their descriptor
 * resolves to, and are read only if they are regular files outside /proc, /sys and /dev, with
 * /dev/shm allowed. Temporary files must also lie in a temporary directory and carry the marker in
 * their own name, and they are deleted after reading. Shared memory objects are read with pread
 * and unlinked once opened; on any failure the upload is deinitialised and only the error returns.
 */
#include "protocols/image_medium.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>

#include "os/log.h"
#include "os/owned_fd.h"

namespace vessa {
namespace {

constexpr LogScope kImageMediumLog{"kitty_gfx"};
// Linux's path limit.
constexpr std::size_t kPathCapacity = 4096;
// Shared memory names of this length or longer are rejected.
constexpr std::size_t kShmNameCapacity = 1024;
// Must appear in a temporary file's own name before it is read and deleted.
constexpr std::string_view kTempMarker = "tty-graphics-protocol";

// Any format other than Rgb or Png is treated as Rgba.
ImageFormat imageFormat(GraphicsTransmission::Format format) {
    switch (format) {
        case GraphicsTransmission::Format::Rgb: return ImageFormat::Rgb;
        case GraphicsTransmission::Format::Png: return ImageFormat::Png;
        default: return ImageFormat::Rgba;
    }
}

// Used only for logging a non-regular file; a regular file is rejected by the caller before it
// gets here.
std::string_view kindName(mode_t mode) {
    if (S_ISBLK(mode)) return "block_device";
    if (S_ISCHR(mode)) return "character_device";
    if (S_ISDIR(mode)) return "directory";
    if (S_ISFIFO(mode)) return "named_pipe";
    if (S_ISLNK(mode)) return "sym_link";
    if (S_ISSOCK(mode)) return "unix_domain_socket";
    return "unknown";
}

bool startsWith(std::string_view text, std::string_view prefix) { return text.substr(0, prefix.size()) == prefix; }

// A match must end at a path separator, so "/tmpx" is not inside "/tmp" (the character after the
// prefix is 'x'), while "/tmp" itself and "/tmp/a" are.
bool isPathInDir(std::string_view path, std::string_view dir) {
    if (dir.empty() || !startsWith(path, dir)) return false;
    return path.size() == dir.size() || dir.back() == '/' || path[dir.size()] == '/';
}

// The path is already resolved, so the configured directory is tried both as given and through
// realpath; if realpath fails the path counts as outside.
bool inTempDir(std::string_view path, const std::string& tempDir) {
    if (isPathInDir(path, "/tmp") || isPathInDir(path, "/dev/shm") || isPathInDir(path, tempDir)) return true;
    char* resolved = ::realpath(tempDir.c_str(), nullptr);
    if (resolved == nullptr) return false;
    const bool inside = isPathInDir(path, resolved);
    std::free(resolved);
    return inside;
}

// The path the descriptor names now; none when it does not fit or the file is gone.
std::expected<std::string, Error> resolvedPath(int fd) {
    const std::string link = "/proc/self/fd/" + std::to_string(fd);
    std::array<char, kPathCapacity> buffer;
    const ssize_t length = ::readlink(link.c_str(), buffer.data(), buffer.size());
    if (length < 0) return std::unexpected(errorFromErrno(errno));
    if (static_cast<std::size_t>(length) >= buffer.size()) return std::unexpected(Error::FilePathTooLong);
    std::string path(buffer.data(), static_cast<std::size_t>(length));
    if (path.ends_with(" (deleted)") || path.empty() || path.front() != '/') return std::unexpected(Error::InvalidData);
    return path;
}

// Reads the regular file behind an O_PATH descriptor into the upload.
std::expected<void, Error> readRegularFile(int pathFd, const GraphicsTransmission& t, LoadingImage& upload) {
    struct stat info {};
    if (::fstat(pathFd, &info) != 0) {
        kImageMediumLog.warning("failed to stat file: {}", errorFromErrno(errno));
        return std::unexpected(Error::InvalidData);
    }
    if (!S_ISREG(info.st_mode)) {
        kImageMediumLog.warning("file is not a regular file kind=.{}", kindName(info.st_mode));
        return std::unexpected(Error::InvalidData);
    }
    // An oversized request is refused before the file is opened for reading.
    if (t.size > kMaxUploadBytes) return std::unexpected(Error::InvalidData);
    // Only now is the file opened for reading, so nothing but a regular file is ever opened.
    const std::string reopen = "/proc/self/fd/" + std::to_string(pathFd);
    OwnedFd file(::open(reopen.c_str(), O_RDONLY | O_NOCTTY | O_CLOEXEC));
    if (file.fd < 0) {
        kImageMediumLog.warning("failed to open image file: {}", errorFromErrno(errno));
        return std::unexpected(Error::InvalidData);
    }
    if (t.offset != 0 && ::lseek(file.fd, t.offset, SEEK_SET) < 0) {
        kImageMediumLog.warning("failed to seek to offset {}: {}", t.offset, errorFromErrno(errno));
        return std::unexpected(Error::InvalidData);
    }
    // A size of 0 means read to end of file, capped at kMaxUploadBytes.
    const std::uint64_t wanted = t.size == 0 ? kMaxUploadBytes : t.size;
    std::array<std::uint8_t, 4096> chunk;
    try {
        if (t.size != 0) upload.data.reserve(t.size);
        while (upload.data.size() < wanted) {
            // Reads at most one 4096-byte chunk, and never past the wanted count.
            const std::size_t room = std::min<std::uint64_t>(chunk.size(), wanted - upload.data.size());
            const ssize_t got = ::read(file.fd, chunk.data(), room);
            if (got < 0) {
                // An interrupted read is retried rather than treated as failure.
                if (errno == EINTR) continue;
                kImageMediumLog.warning("failed to read image file: {}", errorFromErrno(errno));
                return std::unexpected(Error::InvalidData);
            }
            // End of file stops the loop; a short file is judged below.
            if (got == 0) break;
            upload.data.insert(upload.data.end(), chunk.data(), chunk.data() + got);
        }
    } catch (const std::bad_alloc&) {
        kImageMediumLog.warning("failed to read image file: {}", Error::OutOfMemory);
        // Out of memory is reported only for a stated size; an unsized read reports invalid data.
        return std::unexpected(t.size == 0 ? Error::InvalidData : Error::OutOfMemory);
    }
    // An unsized read that reaches the cap counts as too long, since the loop cannot tell whether
    // more bytes follow.
    if (t.size == 0 && upload.data.size() >= kMaxUploadBytes) {
        kImageMediumLog.warning("failed to read image file: {}", Error::StreamTooLong);
        return std::unexpected(Error::InvalidData);
    }
    if (t.size != 0 && upload.data.size() < t.size) {
        kImageMediumLog.warning("failed to read image file: {}", Error::EndOfStream);
        return std::unexpected(Error::InvalidData);
    }
    return {};
}

std::expected<void, Error> loadFile(std::string_view path, const GraphicsTransmission& t, const MediumOptions& options,
                                    LoadingImage& upload) {
    const bool temporary = t.medium == GraphicsTransmission::Medium::TemporaryFile;
    // O_PATH opens nothing for reading: a FIFO does not block and a device sees no open.
    OwnedFd handle(::open(std::string(path).c_str(), O_PATH | O_CLOEXEC));
    if (handle.fd < 0) {
        kImageMediumLog.warning("failed to open image file: {}", errorFromErrno(errno));
        return std::unexpected(Error::InvalidData);
    }
    auto resolved = resolvedPath(handle.fd);
    if (!resolved) {
        kImageMediumLog.warning("failed to validate image file path: {}", resolved.error());
        return std::unexpected(Error::InvalidData);
    }
    const std::string& real = *resolved;
    // These checks apply to the resolved path, so a symlink into /proc, /sys or /dev is refused
    // just like a direct path.
    if (startsWith(real, "/proc/") || startsWith(real, "/sys/") ||
        (startsWith(real, "/dev/") && !startsWith(real, "/dev/shm/"))) {
        kImageMediumLog.warning("failed to validate image file path: {}", Error::InvalidData);
        return std::unexpected(Error::InvalidData);
    }
    if (!temporary) return readRegularFile(handle.fd, t, upload);

    // Dereferencing tempDir is sound because loadMedium refuses temporary files when it is unset.
    if (!inTempDir(real, *options.tempDir)) return std::unexpected(Error::TemporaryFileNotInTempDir);
    // The marker must be in the file's own name: one in a directory name would let a program
    // have any file below that directory deleted.
    const std::string_view name = std::string_view(real).substr(real.rfind('/') + 1);
    if (name.find(kTempMarker) == std::string_view::npos) return std::unexpected(Error::TemporaryFileNotNamedCorrectly);
    auto read = readRegularFile(handle.fd, t, upload);
    // The descriptor is closed first, and the file is unlinked whether or not the read succeeded;
    // the read's result is what returns, and a failed unlink is only logged.
    handle.reset();
    if (::unlink(real.c_str()) != 0) kImageMediumLog.warning("failed to delete temporary file: {}", errorFromErrno(errno));
    return read;
}

// Gives the errno name without its leading E, so ENOENT logs as NOENT; names the library does not
// know log as UNKNOWN.
std::string_view errnoName(int value) {
    const char* name = ::strerrorname_np(value);
    if (name == nullptr) return "UNKNOWN";
    std::string_view text(name);
    return text.starts_with('E') ? text.substr(1) : text;
}

std::expected<void, Error> loadSharedMemory(std::string_view name, const GraphicsTransmission& t, ImageFormat format,
                                            LoadingImage& upload) {
    if (name.size() >= kShmNameCapacity) return std::unexpected(Error::InvalidData);
    const std::string object(name);
    OwnedFd shared(::shm_open(object.c_str(), O_RDONLY | O_CLOEXEC, 0));
    if (shared.fd < 0) {
        kImageMediumLog.warning("unable to open shared memory {}: .{}", object, errnoName(errno));
        return std::unexpected(Error::InvalidData);
    }
    // Once opened, the object is consumed whatever happens next.
    struct Unlink {
        const std::string& name;
        ~Unlink() { ::shm_unlink(name.c_str()); }
    } unlink{object};
    struct stat info {};
    if (::fstat(shared.fd, &info) != 0) {
        kImageMediumLog.warning("unable to fstat shared memory {}: {}", object, errorFromErrno(errno));
        return std::unexpected(Error::InvalidData);
    }
    const std::uint64_t objectSize = static_cast<std::uint64_t>(info.st_size);
    // An empty object is refused.
    if (objectSize == 0) return std::unexpected(Error::InvalidData);
    std::optional<std::uint64_t> expected;
    // Raw formats have a known size, for example 3 * 100 * 2 = 600 bytes for RGB; the 10,000-pixel
    // cap keeps the product bounded before it is used.
    if (format != ImageFormat::Png) {
        if (t.width > 10'000 || t.height > 10'000) return std::unexpected(Error::DimensionsTooLarge);
        expected = std::uint64_t{format == ImageFormat::Rgb ? 3u : 4u} * t.width * t.height;
    }
    if (objectSize < t.offset) return std::unexpected(Error::InvalidData);
    const std::uint64_t available = objectSize - t.offset;
    // An explicit size wins; failing that, uncompressed raw data takes its computed size, and
    // anything else takes the rest of the object. For instance, a 1000-byte object read from
    // offset 200 as PNG gives 800.
    const std::uint64_t count = t.size != 0                                                       ? t.size
                                : (t.compression == GraphicsTransmission::Compression::None && expected) ? *expected
                                                                                                          : available;
    // A computed or requested count that runs past the object's end fails here rather than during
    // the reads.
    if (count > kMaxUploadBytes || count > available) return std::unexpected(Error::InvalidData);
    try {
        upload.data.resize(count);
    } catch (const std::bad_alloc&) {
        return std::unexpected(Error::OutOfMemory);
    }
    // pread, not a mapping: an object its creator truncates meanwhile gives a short read, not SIGBUS.
    std::uint64_t done = 0;
    while (done < count) {
        const ssize_t got = ::pread(shared.fd, upload.data.data() + done, count - done, t.offset + done);
        if (got < 0 && errno == EINTR) continue;
        // A return of 0 means the object ended early, so the partial bytes are dropped.
        if (got <= 0) {
            kImageMediumLog.warning("unable to mmap shared memory {}: {}", object, got < 0 ? errorFromErrno(errno) : Error::InvalidData);
            upload.data.clear();
            return std::unexpected(Error::InvalidData);
        }
        done += static_cast<std::uint64_t>(got);
    }
    return {};
}

}  // namespace

std::expected<LoadingImage, Error> loadMedium(const GraphicsCommand& command, const MediumOptions& options) {
    // A command with no transmission is read with default fields.
    static constexpr GraphicsTransmission kNone{};
    const GraphicsTransmission& t = command.transmission() ? *command.transmission() : kNone;
    if (t.formatUnsupported) return std::unexpected(Error::UnsupportedFormat);

    LoadingImage upload;
    upload.image.id = t.imageId;
    upload.image.number = t.imageNumber;
    upload.image.width = t.width;
    upload.image.height = t.height;
    // Only the lowest bit of keyN sets the flag.
    upload.image.nFlag = (t.keyN & 1) != 0;
    upload.image.format = imageFormat(t.format);
    upload.compressed = t.compression == GraphicsTransmission::Compression::Zlib;
    upload.reply = {t.imageId, t.imageNumber, t.placementId, 0};
    // Display parameters are kept only for transmit-and-display commands.
    if (command.action == GraphicsAction::TransmitAndDisplay && command.display() != nullptr)
        upload.display = *command.display();
    upload.quiet = command.quiet;

    using Medium = GraphicsTransmission::Medium;
    // Direct transmissions need no permission checks; their bytes go straight into the upload.
    if (t.medium == Medium::Direct) {
        if (auto appended = upload.appendData(command.payload); !appended) return std::unexpected(appended.error());
        return upload;
    }
    // Each indirect medium must be enabled in the options; temporary files need a temp directory
    // to check against.
    if ((t.medium == Medium::File && !options.allowFile) || (t.medium == Medium::TemporaryFile && !options.tempDir) ||
        (t.medium == Medium::SharedMemory && !options.allowSharedMemory))
        return std::unexpected(Error::UnsupportedMedium);
    const std::string_view path(reinterpret_cast<const char*>(command.payload.data()), command.payload.size());
    // A NUL byte would cut the name short when it is passed to open or shm_open, so such a name is
    // refused.
    if (path.find('\0') != std::string_view::npos) {
        kImageMediumLog.warning("invalid image path: BadPathName");
        return std::unexpected(Error::InvalidData);
    }
    const auto loaded = t.medium == Medium::SharedMemory ? loadSharedMemory(path, t, upload.image.format, upload)
                                                         : loadFile(path, t, options, upload);
    if (!loaded) {
        // Drops whatever the failed load left in the upload before the error is returned.
        upload.deinit();
        return std::unexpected(loaded.error());
    }
    return upload;
}

}  // namespace vessa
