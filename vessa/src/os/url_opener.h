#pragma once

#include <sys/types.h>

#include <expected>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "os/errors.h"

namespace vessa {

// What the opener is asked to open: a URL, or a text file (a path) for the user's editor.
enum class OpenKind : std::uint8_t { Url, Text };

// The argument the opener may be given for `target`: a URL of the schemes http, https, ftp, mailto or file
// (as it is), or an existing path (made absolute). Anything else is refused with UnsupportedUrl: the text
// comes from whatever a program printed, and must not reach the opener as an option or an odd scheme.
std::expected<std::string, Error> openTarget(std::string_view target, OpenKind kind);

// The heap block handed to the opener thread: the child and the read end of a pipe on its standard error
// (-1 when it has none). The thread owns it.
struct OpenerArguments {
    pid_t pid = -1;
    int stderrFd = -1;
};

// Starts `argv` (looked up in PATH) with standard input and output on the null device and standard error
// on a pipe.
std::expected<std::unique_ptr<OpenerArguments>, Error> spawnOpener(const std::vector<std::string>& argv);

// Thread body: logs each line the child writes to standard error (warning, os-open, "open stderr=" and the
// text; lines longer than 256 bytes in 256-byte pieces), then reaps the child.
void openUrlThreadMain(std::unique_ptr<OpenerArguments> arguments);

// Checks `target`, starts `program` (xdg-open) with it, and hands the child to a detached opener thread.
// A refused target or a failed start is logged under os-open and returned.
std::expected<void, Error> openUrl(std::string_view target, OpenKind kind,
                                   std::string_view program = "xdg-open");

}  // namespace vessa
