#pragma once

#include <expected>
#include <filesystem>
#include <string>

#include "headless/control.h"
#include "headless/paths.h"

// The relay without a window: the command line's side (start, reuse, replace, stop) and the daemon.
namespace wendlow::headless {

enum class Mode { Start, StartDirect, Stop };

// The command line: makes sure one daemon serves `socket` in the requested mode and prints its pairing,
// or stops it. `config_dir` is the absolute configuration directory handed to a new daemon.
std::expected<void, std::string> run(const std::filesystem::path& dir, const std::filesystem::path& config_dir,
                                     const std::string& socket, Mode mode);

// The daemon process itself; runs until asked to stop.
std::expected<void, std::string> daemon(const std::filesystem::path& dir, const std::string& socket, bool direct);

// Stops whichever process holds "daemon.lock" (open as `lock_fd`). Signals only a process that still holds
// the lock at that moment, and kills a whole process group only when its holder leads it.
std::expected<void, std::string> stop_daemon(const std::filesystem::path& dir, int lock_fd);

// The pairing printout of a running daemon on standard output.
std::expected<void, std::string> print_connection(const std::filesystem::path& dir, const Reply& reply, bool reused);

// The last 8 KiB of "daemon.log", trimmed.
std::expected<std::string, std::string> log_tail(const std::filesystem::path& dir);

// Both server sockets accept a connection within 200 ms.
bool sockets_available(const std::string& api_socket_path);

}  // namespace wendlow::headless
