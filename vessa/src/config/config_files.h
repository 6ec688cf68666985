#pragma once

#include <expected>
#include <string>
#include <string_view>

#include "os/errors.h"
#include "os/global_state.h"

namespace vessa {

struct Config;

// Opens any kind of file read-only, without blocking on a FIFO; the caller closes the descriptor.
// Errors: BadPathName for a path holding NUL, else the open's own error.
std::expected<int, Error> openReadOnly(std::string_view path);
// Regular files are read with ordinary blocking reads.
void clearNonBlocking(int fd);

// Applies the lines of an open file (not closed here) with loadIter, `pending` (bytes already
// read from its start) first; diagnostics name `path`. No log line and no path expansion.
Error loadLines(Config& config, int fd, std::string_view path, std::string_view pending = {});

// Opens `path` read-only and checks that it is a non-empty regular file; the caller closes the
// descriptor. Errors: FileNotFound (not logged), NotAFile, FileIsEmpty, FileOpenFailed (logged).
// A FIFO or device never blocks the open.
std::expected<int, Error> openConfigFile(std::string_view path);

// The application-data file to load last and to write the template to: config.vessa when it is a
// non-empty file, else config when that one is, else config.vessa.
std::expected<std::string, Error> appSupportConfigPath(const GlobalState& state);

// The directory part of a path as dirname(3) gives it; empty when the path has no "/".
std::string_view configDirectoryOf(std::string_view path);

// The commented file written when the user has no configuration file; it sets no option.
std::string configTemplate(std::string_view path);

// The name of a file kind (the S_IFMT bits of a mode) in diagnostics.
std::string_view fileKindName(unsigned mode);

}  // namespace vessa
