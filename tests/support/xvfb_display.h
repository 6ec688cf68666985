#pragma once

#include <sys/types.h>

#include <chrono>
#include <expected>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace wendlow::test_support {

// A virtual X server on a display number it picks itself (so parallel tests never collide), with one
// 1600x1000 screen, no window manager and no key auto-repeat. Stopped and reaped at the end of the scope.
class XvfbDisplay {
public:
    XvfbDisplay();
    ~XvfbDisplay();
    XvfbDisplay(const XvfbDisplay&) = delete;
    XvfbDisplay& operator=(const XvfbDisplay&) = delete;

    // ":N", or empty when the server did not start.
    const std::string& name() const { return name_; }

private:
    pid_t pid_ = -1;
    std::string name_;
};

// A display name (":77" where it is free) that no X server on this machine serves: no socket and no lock
// file for its number.
std::string unserved_display();

// Asks a window to close as a window manager's close button does: a WM_DELETE_WINDOW client message.
// (Debian 12's xdotool has no command for it.) Returns once the server has delivered it; false when the
// display cannot be reached or the server refused the request.
bool send_delete_window(const std::string& display, unsigned long window);

// Sets the display's keyboard layout with setxkbmap, the layout named as setxkbmap takes its words ("fr bepo"
// is the French layout's bépo variant, "us,ru" two groups). The error is setxkbmap's standard error.
std::expected<void, std::string> set_keyboard_layout(const XvfbDisplay& display, std::string_view layout);

// A program started in the background, its standard error kept; killed and reaped if still running at
// the end of the scope.
class BackgroundProgram {
public:
    BackgroundProgram(const std::vector<std::string>& argv, const std::map<std::string, std::string>& set);
    ~BackgroundProgram();
    BackgroundProgram(const BackgroundProgram&) = delete;
    BackgroundProgram& operator=(const BackgroundProgram&) = delete;

    // The exit status (128 + signal when killed), once the program ended within the time.
    std::optional<int> wait(std::chrono::milliseconds timeout);
    std::string standard_error() const;
    pid_t pid() const { return pid_; }

private:
    pid_t pid_ = -1;
    std::optional<int> status_;
    std::filesystem::path error_file_;
};

}  // namespace wendlow::test_support
