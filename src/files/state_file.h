#pragma once

#include <expected>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

// Writing whole files: every byte or an error, and state files replaced all at once.
namespace wendlow::files {

// What write_all reports when a write moved no byte (never an errno value).
inline constexpr int kNothingWritten = 0;

// Writes every byte, retrying on EINTR. A write that moves nothing is an error (kNothingWritten)
// rather than a loop that never ends; other errors are errno values.
std::expected<void, int> write_all(int fd, std::string_view bytes);

// The system's text for a write_all error; "nothing was written" for kNothingWritten.
std::string write_error_text(int error);

struct StateFileWrite {
    std::filesystem::path target;
    // Where the bytes go first, beside the target so that the rename stays on one file system.
    std::filesystem::path temporary;
    // Removes a temporary left by an earlier process with our pid and creates it afresh; otherwise a
    // temporary already there is truncated. Either way a symbolic link at its name is refused.
    bool replace_stale_temporary = false;
    // Flushes a descriptor to disk (fsync, or a test's stand-in): the file before the rename and the
    // directory after it. Without one the rename alone keeps the target whole (but not durable).
    std::function<int(int)> sync;
    // The directory to flush after the rename; empty: the target's own.
    std::filesystem::path directory;
};

struct StateFileSaved {
    // The errno of a failed directory flush (0 when flushed or not asked): the new file is in place,
    // but a crash may bring back the old one.
    int unflushed = 0;
};

// Writes `bytes` to the temporary (0600), renames it over the target, then flushes the target's
// directory when asked. An error (an errno value, or kNothingWritten) leaves the target untouched and
// removes a temporary this call created.
std::expected<StateFileSaved, int> save_state_file(const StateFileWrite& write, std::string_view bytes);

}  // namespace wendlow::files
