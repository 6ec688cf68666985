#pragma once

#include <expected>
#include <functional>
#include <string>

class QObject;

namespace wendlow::cli {

// Turns SIGTERM, SIGHUP and SIGINT (a desktop's log-out, a `kill`, Ctrl+C in the terminal that started the
// program) into a call of `quit` on the thread that runs `owner`'s event loop, so that the program ends the
// way its Quit does instead of dying with its files left behind. The handler only writes a byte to a pipe;
// a notifier that `owner` owns reads it. Once per process; the error is "<step>: <cause>".
std::expected<void, std::string> quit_on_signals(QObject& owner, std::function<void()> quit);

}  // namespace wendlow::cli
