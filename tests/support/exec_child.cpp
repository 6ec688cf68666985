/*
 * Drives an exec backend from a test. The constructor makes an event loop, gives the backend this
 * process's environment, and installs a reader-start hook that copies all master output into a
 * shared Recorder on its own thread. start fills in the command and enters the backend with the
 * loop, mailbox and input. runUntil then turns the loop one step at a time, moving mailbox notices
 * into `notices`, until a predicate holds or a guard runs out. stop stops the reader and deinits
 * the backend only once, and the destructor calls it.
 */
#include "support/exec_child.h"

#include <poll.h>
#include <unistd.h>

#include <cerrno>

extern char** environ;

namespace wendlow::test_support {

// The mutex guards `bytes` between the reader thread, which appends, and output(), which copies.
struct ExecChild::Recorder {
    mutable std::mutex mutex;
    std::string bytes;
};

ExecChild::ExecChild() : recorder_(std::make_shared<Recorder>()) {
    loop = std::move(vessa::EventLoop::init().value());
    backend.environment = vessa::EnvMap::fromEntries(environ);
    backend.startReader =
        [recorder =
             recorder_](const vessa::ReaderStartRecord& record) -> std::expected<pthread_t, vessa::Error> {
        struct Start {
            std::shared_ptr<Recorder> recorder;
            vessa::ReaderStartRecord record;
        };
        // Handed to the thread through a void pointer. The thread body takes ownership with
        // unique_ptr; if the thread never starts, it is deleted here.
        auto* start = new Start{recorder, record};
        auto body = +[](void* argument) -> void* {
            std::unique_ptr<Start> start(static_cast<Start*>(argument));
            const int master = start->record.master;
            const int quit = start->record.quitPipe;
            char buffer[65536];
            while (true) {
                pollfd fds[2] = {{master, POLLIN, 0}, {quit, POLLIN, 0}};
                if (::poll(fds, 2, -1) < 0) {
                    if (errno == EINTR) continue;
                    break;
                }
                // The quit pipe is checked before reading, so a quit request ends the reader even
                // while the master still has data.
                if (fds[1].revents != 0) break;
                const ssize_t count = ::read(master, buffer, sizeof buffer);
                if (count > 0) {
                    std::lock_guard lock(start->recorder->mutex);
                    start->recorder->bytes.append(buffer, static_cast<std::size_t>(count));
                    continue;
                }
                if (count < 0 && (errno == EAGAIN || errno == EINTR)) continue;
                // EIO: the last holder of the slave is gone. Wait for the quit byte only.
                pollfd quitOnly{quit, POLLIN, 0};
                while (::poll(&quitOnly, 1, -1) < 0 && errno == EINTR) {
                }
                break;
            }
            ::close(quit);
            return nullptr;
        };
        auto thread = vessa::startReaderThread(body, start);
        if (!thread) delete start;
        return thread;
    };
}

ExecChild::~ExecChild() {
    stop();
}

std::expected<void, vessa::Error> ExecChild::start(std::vector<std::string> argv) {
    // An empty argv leaves the executable empty rather than indexing past the end.
    backend.command.executable = argv.empty() ? std::string() : argv[0];
    backend.command.arguments = std::move(argv);
    vessa::ExecThreadEnter enter;
    enter.loop = loop.get();
    enter.surfaceMailbox = &mailbox;
    enter.input = &input;
    return backend.threadEnter(enter, data);
}

std::expected<void, vessa::Error> ExecChild::startShell(const std::string& script) {
    return start({"/bin/sh", "-c", script});
}

void ExecChild::collectNotices() {
    while (auto notice = mailbox.pop()) notices.push_back(std::move(*notice));
}

bool ExecChild::runUntil(const std::function<bool()>& done, std::chrono::milliseconds guard) {
    const auto deadline = std::chrono::steady_clock::now() + guard;
    while (true) {
        collectNotices();
        if (done()) return true;
        if (std::chrono::steady_clock::now() > deadline) return false;
        // A short timer keeps run(Once) from sleeping past the deadline when nothing else happens.
        if (guard_.state() == vessa::LoopOperationState::Dead)
            loop->timer(guard_, 20, nullptr, vessa::LoopOperation::noopCallback);
        // Ends the wait with false when the loop reports it could not run.
        if (!loop->run(vessa::RunMode::Once)) return false;
    }
}

void ExecChild::runFor(std::chrono::milliseconds duration) {
    const auto until = std::chrono::steady_clock::now() + duration;
    // The guard is the duration plus kHangGuard, so normally the time predicate ends the run, not
    // the guard.
    runUntil([&] { return std::chrono::steady_clock::now() >= until; }, duration + kHangGuard);
}

bool ExecChild::waitForOutput(const std::string& text) {
    return runUntil([&] { return output().find(text) != std::string::npos; });
}

std::optional<vessa::surface_message::ChildExited> ExecChild::waitForExit() {
    std::optional<vessa::surface_message::ChildExited> exited;
    runUntil([&] {
        // Every turn rescans all collected notices; when several exit notices exist, the last one
        // is kept.
        for (const auto& notice : notices) {
            if (const auto* found = std::get_if<vessa::surface_message::ChildExited>(&notice))
                exited = *found;
        }
        return exited.has_value();
    });
    return exited;
}

std::string ExecChild::output() const {
    std::lock_guard lock(recorder_->mutex);
    return recorder_->bytes;
}

void ExecChild::stop() {
    // The flag makes a stop followed by the destructor's stop harmless.
    if (stopped_) return;
    stopped_ = true;
    backend.stopReader(data);
    backend.deinit();
}

}  // namespace wendlow::test_support
