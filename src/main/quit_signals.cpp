#include "main/quit_signals.h"

#include <QObject>
#include <QSocketNotifier>

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace wendlow::cli {
namespace {

// The pipe's write end, for the handler; -1 until installed.
volatile sig_atomic_t signal_write_end = -1;

void on_signal(int) {
    const int saved = errno;
    const int fd = signal_write_end;
    if (fd >= 0) {
        // A full pipe already holds a wake-up: the byte may be lost.
        const ssize_t written = ::write(fd, "q", 1);
        static_cast<void>(written);
    }
    errno = saved;
}

std::string failure(const char* step) { return std::string(step) + ": " + std::strerror(errno); }

}  // namespace

std::expected<void, std::string> quit_on_signals(QObject& owner, std::function<void()> quit) {
    int ends[2];
    // Close-on-exec: the terminals' children must not hold the pipe.
    if (::pipe2(ends, O_CLOEXEC | O_NONBLOCK) != 0) return std::unexpected(failure("create the signal pipe"));
    signal_write_end = ends[1];
    auto* notifier = new QSocketNotifier(ends[0], QSocketNotifier::Read, &owner);
    QObject::connect(notifier, &QSocketNotifier::activated, &owner, [read_end = ends[0], quit = std::move(quit)] {
        char drained[64];
        while (::read(read_end, drained, sizeof drained) > 0) {
        }
        quit();
    });
    struct sigaction action {};
    action.sa_handler = &on_signal;
    sigemptyset(&action.sa_mask);
    // Restarted: every thread's blocking calls go on as if nothing had happened.
    action.sa_flags = SA_RESTART;
    for (const int signal : {SIGTERM, SIGHUP, SIGINT}) {
        if (::sigaction(signal, &action, nullptr) != 0) return std::unexpected(failure("install the signal handler"));
    }
    return {};
}

}  // namespace wendlow::cli
