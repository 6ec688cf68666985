/*
 * Starts and stops the helper processes that window tests need, using posix_spawn, and talks to an
 * X server over xcb. XvfbDisplay learns its display number through a pipe handed to the server;
 * BackgroundProgram sends standard error to a temporary file and gives the child this process's
 * environment with chosen variables replaced or removed. set_keyboard_layout runs setxkbmap as a
 * BackgroundProgram against a display and returns its standard error when it fails. A server that
 * cannot start leaves an empty display name instead of throwing, while BackgroundProgram throws.
 */
#include "support/xvfb_display.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "support/hang_guard.h"

extern char** environ;

namespace wendlow::test_support {
namespace {

// The pointers point into `texts`, so that vector must outlive the result and must not be resized
// meanwhile; the trailing null ends the list as exec expects.
std::vector<char*> pointers(std::vector<std::string>& texts) {
    std::vector<char*> result;
    for (auto& text : texts) result.push_back(text.data());
    result.push_back(nullptr);
    return result;
}

// Every variable named in `set` is dropped from the inherited environment and put back only with a
// non-empty value, so an empty value unsets it: {{"DISPLAY", ""}} removes DISPLAY. An entry with
// no '=' is compared by its whole text.
std::vector<std::string> environment_with(const std::map<std::string, std::string>& set) {
    std::vector<std::string> result;
    for (char** entry = environ; *entry != nullptr; ++entry) {
        std::string text(*entry);
        if (!set.contains(text.substr(0, text.find('=')))) result.push_back(std::move(text));
    }
    for (const auto& [name, value] : set) {
        if (!value.empty()) result.push_back(name + "=" + value);
    }
    return result;
}

// A shell-style code from a waitpid status: exit 3 gives 3, death by SIGKILL (9) gives 137.
int exit_status(int raw) { return WIFEXITED(raw) ? WEXITSTATUS(raw) : 128 + WTERMSIG(raw); }

}  // namespace

XvfbDisplay::XvfbDisplay() {
    int ready[2];
    // Without a pipe pid_ stays -1 and name_ stays empty, so the object reads as not started and
    // the destructor does nothing.
    if (pipe(ready) != 0) return;
    // -displayfd: the server picks a free display and writes its number once it accepts connections. -r: no
    // auto-repeat, so a key xdotool holds while a loaded machine is slow to release it comes once.
    std::vector<std::string> argv = {"/usr/bin/Xvfb", "-displayfd", std::to_string(ready[1]), "-screen", "0",
                                     "1600x1000x24", "-nolisten", "tcp", "-noreset", "-r"};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    // The child keeps only the write end, so once the server exits nothing holds it open and the
    // parent's read sees end of file.
    posix_spawn_file_actions_addclose(&actions, ready[0]);
    auto argument_pointers = pointers(argv);
    const int spawned = posix_spawn(&pid_, argv[0].c_str(), &actions, nullptr, argument_pointers.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    // The parent's own copy of the write end must go too, or a server that dies would never
    // produce end of file here.
    close(ready[1]);
    if (spawned != 0) {
        // pid_ is reset because posix_spawn leaves it unspecified on failure, and the destructor
        // must not signal it.
        pid_ = -1;
        close(ready[0]);
        return;
    }
    std::string number;
    pollfd fd{ready[0], POLLIN, 0};
    // A server that dies closes the pipe at once; the wait only guards against one that hangs, and a loaded
    // two-core machine running window tests side by side has taken over ten seconds to start one.
    const int guard = static_cast<int>(std::chrono::milliseconds(hang_guard).count());
    // The number may arrive in several reads, so bytes are gathered until a newline; a timeout,
    // error or end of file also ends the loop with whatever arrived.
    while (poll(&fd, 1, guard) > 0) {
        char buffer[16];
        const ssize_t n = read(ready[0], buffer, sizeof buffer);
        if (n <= 0) break;
        number.append(buffer, static_cast<std::size_t>(n));
        if (number.find('\n') != std::string::npos) break;
    }
    close(ready[0]);
    while (!number.empty() && (number.back() == '\n' || number.back() == ' ')) number.pop_back();
    if (!number.empty()) name_ = ":" + number;
}

XvfbDisplay::~XvfbDisplay() {
    if (pid_ <= 0) return;
    // SIGTERM and then a blocking wait, so the server is reaped before the object is gone.
    kill(pid_, SIGTERM);
    int raw = 0;
    waitpid(pid_, &raw, 0);
}

std::string unserved_display() {
    // Counts up from 77 with no upper bound until a number has neither socket nor lock file; an
    // error from exists counts as absent.
    for (int number = 77;; ++number) {
        const std::string suffix = std::to_string(number);
        std::error_code error;
        if (!std::filesystem::exists("/tmp/.X11-unix/X" + suffix, error) &&
            !std::filesystem::exists("/tmp/.X" + suffix + "-lock", error)) {
            return ":" + suffix;
        }
    }
}

bool send_delete_window(const std::string& display, unsigned long window) {
    xcb_connection_t* connection = xcb_connect(display.c_str(), nullptr);
    // xcb_connect returns a connection object even when it fails, and that object must still be
    // disconnected.
    if (xcb_connection_has_error(connection)) {
        xcb_disconnect(connection);
        return false;
    }
    // Interns each atom by name, creating it if missing; a failed reply yields XCB_ATOM_NONE
    // instead of aborting the send.
    const auto atom = [&](const char* name) {
        auto* reply = xcb_intern_atom_reply(
            connection, xcb_intern_atom(connection, 0, static_cast<std::uint16_t>(std::strlen(name)), name), nullptr);
        const xcb_atom_t value = reply ? reply->atom : static_cast<xcb_atom_t>(XCB_ATOM_NONE);
        std::free(reply);
        return value;
    };
    // Value-initialised so every field not set below is zero.
    xcb_client_message_event_t event{};
    event.response_type = XCB_CLIENT_MESSAGE;
    event.format = 32;
    event.window = static_cast<xcb_window_t>(window);
    event.type = atom("WM_PROTOCOLS");
    event.data.data32[0] = atom("WM_DELETE_WINDOW");
    event.data.data32[1] = XCB_CURRENT_TIME;
    // Checked, so the server has acted on the request before the connection goes: a server that finds the
    // connection already hung up when it wakes drops what it had not read yet, and a busy one often does.
    const xcb_void_cookie_t sent = xcb_send_event_checked(connection, 0, event.window, XCB_EVENT_MASK_NO_EVENT,
                                                          reinterpret_cast<const char*>(&event));
    xcb_generic_error_t* error = xcb_request_check(connection, sent);
    const bool delivered = error == nullptr;
    std::free(error);
    xcb_disconnect(connection);
    return delivered;
}

BackgroundProgram::BackgroundProgram(const std::vector<std::string>& argv,
                                     const std::map<std::string, std::string>& set) {
    // mkstemp rewrites the X's in place and returns an open descriptor for the new file.
    char pattern[] = "/tmp/wendlow-program-stderr-XXXXXX";
    const int error = mkstemp(pattern);
    if (error < 0) throw std::runtime_error("mkstemp failed");
    error_file_ = pattern;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    // The child's standard error goes to the temporary file; the parent's descriptor is closed
    // after spawning, while the child keeps its own copy.
    posix_spawn_file_actions_adddup2(&actions, error, 2);
    // The strings are copied because the pointer list posix_spawn takes is of non-const char*.
    std::vector<std::string> arguments = argv;
    std::vector<std::string> environment = environment_with(set);
    auto argument_pointers = pointers(arguments);
    auto environment_pointers = pointers(environment);
    // The path is used as given, with no PATH search; an empty argv throws std::out_of_range from
    // at(0).
    const int spawned = posix_spawn(&pid_, argv.at(0).c_str(), &actions, nullptr, argument_pointers.data(),
                                    environment_pointers.data());
    posix_spawn_file_actions_destroy(&actions);
    close(error);
    if (spawned != 0) throw std::runtime_error(std::string("spawn failed: ") + std::strerror(spawned));
}

BackgroundProgram::~BackgroundProgram() {
    // Only a program whose status has not been collected by wait is killed; once reaped its pid
    // may belong to another process, so it is never signalled again.
    if (!status_ && pid_ > 0) {
        kill(pid_, SIGKILL);
        int raw = 0;
        waitpid(pid_, &raw, 0);
    }
    std::error_code ignored;
    std::filesystem::remove(error_file_, ignored);
}

std::optional<int> BackgroundProgram::wait(std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    // Polls with WNOHANG every 20 ms instead of blocking so the timeout holds; a zero timeout
    // still checks once, and after the status is known later calls return it at once.
    while (!status_) {
        int raw = 0;
        if (waitpid(pid_, &raw, WNOHANG) == pid_) {
            status_ = exit_status(raw);
            break;
        }
        if (std::chrono::steady_clock::now() >= deadline) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return status_;
}

std::string BackgroundProgram::standard_error() const {
    // Rereads the whole file on every call, so it shows what was written so far even while the
    // program runs.
    std::ifstream in(error_file_, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

std::expected<void, std::string> set_keyboard_layout(const XvfbDisplay& display, std::string_view layout) {
    std::vector<std::string> command = {"/usr/bin/setxkbmap"};
    // The layout is split on whitespace into separate arguments: "fr bepo" runs setxkbmap fr bepo.
    std::istringstream words{std::string(layout)};
    for (std::string word; words >> word;) command.push_back(word);
    BackgroundProgram set(command, {{"DISPLAY", display.name()}});
    // A timeout (no value) and a non-zero exit both reach the error; after a timeout the
    // destructor kills setxkbmap.
    if (set.wait(hang_guard) == 0) return {};
    return std::unexpected("setxkbmap " + std::string(layout) + ": " + set.standard_error());
}

}  // namespace wendlow::test_support
