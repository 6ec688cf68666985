#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "io/exec_backend.h"
#include "io/exec_thread_data.h"
#include "io/surface_mailbox.h"
#include "os/event_loop.h"

namespace wendlow::test_support {

// Runs a child through ExecBackend in a real pseudo-terminal, with the io thread's loop run on the test's
// thread. A reader thread records everything the master gives (non-blocking, as the real reader reads);
// the surface's notices are collected as the loop runs.
class ExecChild {
  public:
    // Waits in these tests only guard against a hang; none of them measures time.
    static constexpr std::chrono::seconds kHangGuard{30};

    ExecChild();
    ~ExecChild();
    ExecChild(const ExecChild&) = delete;
    ExecChild& operator=(const ExecChild&) = delete;

    // `backend` is prepared with the process environment, the pty size 80x24 and the recording reader;
    // change it before start.
    vessa::ExecBackend backend;
    vessa::ExecThreadData data;
    std::unique_ptr<vessa::EventLoop> loop;
    vessa::SurfaceMailbox mailbox{nullptr};
    std::optional<std::vector<vessa::InitialInput>> input;
    // The notices the loop sent to the surface, in order.
    std::vector<vessa::SurfaceMessage> notices;

    // Sets the command (argv[0] is the program) and starts it.
    std::expected<void, vessa::Error> start(std::vector<std::string> argv);
    // `/bin/sh -c script`.
    std::expected<void, vessa::Error> startShell(const std::string& script);

    // Runs the loop until `done` holds (false when the hang guard ran out first).
    bool runUntil(const std::function<bool()>& done, std::chrono::milliseconds guard = kHangGuard);
    // Runs the loop for about this long (lets a poll tick or a child settle).
    void runFor(std::chrono::milliseconds duration);
    bool waitForOutput(const std::string& text);
    // The child's exit notice, once it came.
    std::optional<vessa::surface_message::ChildExited> waitForExit();
    std::string output() const;

    // What the io thread does at its end: the reader stopped, the child ended, the pty closed.
    void stop();

  private:
    struct Recorder;
    void collectNotices();

    std::shared_ptr<Recorder> recorder_;
    vessa::LoopOperation guard_;
    bool stopped_ = false;
};

}  // namespace wendlow::test_support
