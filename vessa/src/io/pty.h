#pragma once

#include <sys/ioctl.h>

#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>

#include "os/errors.h"

namespace vessa {

// The two ends of a pseudo-terminal; -1 for an end that is not open.
struct PtyPair {
    int master = -1;
    int slave = -1;
};

// Opens a pseudo-terminal pair of the given window size, both ends close-on-exec and the slave not made
// the controlling terminal of this process. OpenptyFailed when the system has none to give.
std::expected<PtyPair, Error> openPty(const winsize& size);
// The opener a backend uses; tests give one that fails.
using PtyOpener = std::function<std::expected<PtyPair, Error>(const winsize& size)>;

// A child-preparation hook, run in the forked child just before the program is executed. It may only make
// async-signal-safe calls. An exit status makes the child exit with it at once.
using ChildPrepareHook = std::optional<std::uint8_t> (*)(const PtyPair& pty);

struct Pty {
    // The default preparation: every signal back to its default action with nothing blocked, a new session
    // with the slave as its controlling terminal, and both pty descriptors closed (0, 1 and 2 already are
    // the terminal). A failure is written to the terminal and the child goes on; never an exit status.
    static std::optional<std::uint8_t> childPrepare(const PtyPair& pty);
};

// The symbolic name of an errno value without its leading "E" ("ACCES", "NOENT"), from a constant table so
// that a forked child may use it; "UNKNOWN" for a value outside the table.
const char* errnoName(int errnoValue);

// In the forked child: writes a text to standard error (the terminal) with write(2) alone, the one way to
// report anything between fork and exec.
void writeInChild(const char* text);

// The process id as the start log writes it: decimal, "-" in front when negative, "null" when absent.
void formatOptionalPid(std::string& out, std::optional<std::int32_t> pid);

}  // namespace vessa
