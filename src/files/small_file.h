#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>

// Bounded reads of small files (state, settings, identities, a child's output).
namespace wendlow::files {

// The bytes from the descriptor's position to its end, retrying on EINTR. With a limit, reading stops
// once more than `limit` bytes are in (at most limit + 1), so a caller tells "too large" by the size
// alone and no hostile file grows the result without bound. Errors are errno values.
std::expected<std::string, int> read_up_to(int fd, std::optional<std::size_t> limit);

enum class SmallFileProblem {
    Unreadable,  // open, fstat or read failed: the errno says why
    NotRegular,  // a directory, FIFO, device or socket
    TooLarge,    // larger than the limit when opened
    Grew,        // grew past the limit while it was read
};

struct SmallFileFailure {
    SmallFileProblem problem;
    int error = 0;                 // with Unreadable
    mode_t mode = 0;               // with NotRegular: what it is
    std::uint64_t size = 0;        // with TooLarge: its size when opened
};

// Which file a name led to and its state then: the same name holding a file replaced, rewritten or
// touched since has another identity.
struct FileIdentity {
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
    std::int64_t size = 0;
    std::int64_t modified_seconds = 0;
    std::int64_t modified_nanoseconds = 0;
    bool operator==(const FileIdentity&) const = default;
};
FileIdentity identity_of(const struct stat& status);

// A regular file of at most `limit` bytes (any size without one), opened without blocking so that a
// FIFO at the name cannot hang the reader; anything but a regular file is refused before a read. When
// given, `opened` receives the identity of what was opened, read or refused, whenever there was one.
std::expected<std::string, SmallFileFailure> read_small_file(const std::filesystem::path& path,
                                                             std::optional<std::size_t> limit,
                                                             std::optional<FileIdentity>* opened = nullptr);

}  // namespace wendlow::files
