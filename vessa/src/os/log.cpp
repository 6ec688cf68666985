/*
 * Carries each log entry from a LogScope call to its receivers. A formatted entry goes first to
 * every attached sink, under the registry mutex, and then to the process back end. The back end
 * copies it to the system log, standard error or both, as an atomic destination byte says. That
 * byte starts at 0 and is set from VESSA_LOG by initLogging, so entries logged earlier reach only
 * sinks. The sink count sits in an atomic beside the list so the common no-sink case never takes
 * the mutex.
 */
#include "os/log.h"

#include <syslog.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <string>
#include <vector>

#include "os/ascii.h"
#include "os/library_identifier.h"

namespace vessa {

std::string_view logLevelName(LogLevel level) {
    switch (level) {
        case LogLevel::Error:
            return "error";
        case LogLevel::Warning:
            return "warning";
        case LogLevel::Info:
            return "info";
    }
    // Reached only for a value outside the enum, which is then named like info.
    return "info";
}

namespace {

// Applies one list item to `destinations`; false when the item is not one of the known words.
bool applyLogListItem(std::string_view item, std::uint8_t& destinations) {
    // A "no-" prefix turns the item into a clear of its bit: "no-macos" on the default 2 gives 0.
    bool enable = true;
    if (item.starts_with("no-")) {
        enable = false;
        item.remove_prefix(3);
    }
    std::uint8_t bit = 0;
    if (item == "stderr") {
        bit = kLogToStandardError;
    } else if (item == "macos") {
        bit = kLogToSystemLog;
    } else {
        // An empty item, a bare "no-", or a wrong case such as "Stderr" ends up here.
        return false;
    }
    destinations = enable ? (destinations | bit) : (destinations & ~bit);
    return true;
}

}  // namespace

std::uint8_t parseLogDestinations(std::optional<std::string_view> vessaLogValue) {
    constexpr std::uint8_t kDefault = kLogToSystemLog;
    if (!vessaLogValue) return kDefault;
    const std::string_view value = *vessaLogValue;
    // These spellings match exactly: "TRUE" is not a boolean and falls through to the list, where
    // it is rejected.
    if (value == "true" || value == "1" || value == "t" || value == "T") {
        return kLogToStandardError | kLogToSystemLog;
    }
    if (value == "false" || value == "0" || value == "f" || value == "F") return 0;

    // Items apply on top of the default, so "stderr" gives 2|1 = 3, not 1.
    std::uint8_t destinations = kDefault;
    std::size_t start = 0;
    while (true) {
        const auto comma = value.find(',', start);
        // Items are trimmed of blanks, but an empty item from ",," or a trailing comma is still
        // rejected.
        const auto item =
            trimBlanks(value.substr(start, comma == std::string_view::npos ? value.npos : comma - start));
        // One bad item discards all earlier items: "no-macos,stderr," reaches 1, then the empty
        // last item returns 2.
        if (!applyLogListItem(item, destinations)) return kDefault;
        if (comma == std::string_view::npos) break;
        start = comma + 1;
    }
    return destinations;
}

void initLogging(std::optional<std::string_view> vessaLogValue) {
    processLogBackend().setDestinations(parseLogDestinations(vessaLogValue));
}

std::recursive_mutex& standardErrorLock() {
    // A function-local static is built on first use, and that build is thread-safe, so the lock
    // exists before any writer needs it.
    static std::recursive_mutex lock;
    return lock;
}

int systemLogPriority(LogLevel level) {
    switch (level) {
        case LogLevel::Error:
            return LOG_CRIT;
        case LogLevel::Warning:
            return LOG_ERR;
        case LogLevel::Info:
            return LOG_INFO;
    }
    return LOG_INFO;
}

LogBackend::LogBackend(SystemLog& systemLog, int standardErrorFd)
    : systemLog_(systemLog), standardErrorFd_(standardErrorFd) {}

void LogBackend::setDestinations(std::uint8_t destinations) {
    // Relaxed order is enough because the byte guards no other data.
    destinations_.store(destinations, std::memory_order_relaxed);
}

void LogBackend::write(LogLevel level, std::string_view scope, std::string_view message) {
    if (destinations() & kLogToSystemLog) writeSystemLog(level, scope, message);
    if (destinations() & kLogToStandardError) writeStandardError(level, scope, message);
}

void LogBackend::writeSystemLog(LogLevel level, std::string_view scope, std::string_view message) {
    // The log is opened by the first entry that reaches it, once for the whole back end, however many
    // threads log their first entries at the same time.
    std::call_once(systemLogOpened_, [this] { systemLog_.open(); });
    try {
        std::string text;
        // Room for the scope, ": ", the message and the terminator, so the appends do not
        // reallocate.
        text.reserve(scope.size() + 2 + message.size() + 1);
        // With the default scope the system log gets the message alone, with no ": " before it.
        if (!scope.empty()) {
            text.append(scope);
            text.append(": ");
        }
        text.append(message);
        systemLog_.write(systemLogPriority(level), text.c_str());
    } catch (const std::bad_alloc&) {
        // Without memory the system-log copy of this entry is dropped.
    }
}

void LogBackend::writeStandardError(LogLevel level, std::string_view scope, std::string_view message) {
    try {
        // The line is formatted before the lock is taken, so the lock covers only the write loop.
        fmt::memory_buffer line;
        if (scope.empty()) {
            fmt::format_to(std::back_inserter(line), "{}: {}\n", logLevelName(level), message);
        } else {
            fmt::format_to(std::back_inserter(line), "{}({}): {}\n", logLevelName(level), scope, message);
        }
        // Held across the whole loop so the rest of a partial write follows at once, before
        // another thread's line.
        std::lock_guard guard(standardErrorLock());
        const char* data = line.data();
        std::size_t left = line.size();
        while (left > 0) {
            // write may take fewer bytes than asked; the loop moves past what was written and
            // retries after EINTR.
            const ssize_t written = ::write(standardErrorFd_, data, left);
            if (written < 0) {
                if (errno == EINTR) continue;
                return;  // a failed write ends the entry silently
            }
            data += written;
            left -= static_cast<std::size_t>(written);
        }
    } catch (...) {
    }
}

namespace {

class Syslog final : public SystemLog {
  public:
    void open() override {
        // openlog keeps the pointer: the identifier is a literal with static storage.
        static const std::string identifier(kLibraryIdentifier);
        ::openlog(identifier.c_str(), LOG_PID, LOG_USER);
    }
    // Passing the text through "%s" keeps any percent signs in a message from being read as format
    // directives.
    void write(int priority, const char* text) override { ::syslog(priority, "%s", text); }
};

struct SinkRegistry {
    std::mutex mutex;
    std::vector<LogSink*> sinks;
    // Mirrors sinks.size(), stored under the mutex after each change.
    std::atomic<std::size_t> count{0};
};

SinkRegistry& sinkRegistry() {
    static SinkRegistry registry;
    return registry;
}

}  // namespace

LogBackend& processLogBackend() {
    static Syslog syslog;
    // syslog is built first, so it is destroyed after the back end that refers to it.
    static LogBackend backend(syslog, STDERR_FILENO);
    return backend;
}

void attachLogSink(LogSink& sink) {
    auto& registry = sinkRegistry();
    std::lock_guard guard(registry.mutex);
    registry.sinks.push_back(&sink);
    // Release pairs with the acquire loads in logWanted and logEntry.
    registry.count.store(registry.sinks.size(), std::memory_order_release);
}

void detachLogSink(LogSink& sink) {
    auto& registry = sinkRegistry();
    std::lock_guard guard(registry.mutex);
    // std::erase drops every copy of the pointer, so one detach undoes any number of attaches of
    // the same sink.
    std::erase(registry.sinks, &sink);
    registry.count.store(registry.sinks.size(), std::memory_order_release);
}

namespace detail {

bool logWanted() {
    return processLogBackend().destinations() != 0 ||
           sinkRegistry().count.load(std::memory_order_acquire) != 0;
}

void logEntry(LogLevel level, std::string_view scope, std::string_view message) noexcept {
    auto& registry = sinkRegistry();
    if (registry.count.load(std::memory_order_acquire) != 0) {
        std::lock_guard guard(registry.mutex);
        // Sinks run with the non-recursive registry mutex held, so a sink that logged would lock
        // it again on the same thread.
        for (auto* sink : registry.sinks) sink->receive(level, scope, message);
    }
    // Sinks see the entry before the back end does, whatever the destinations are.
    processLogBackend().write(level, scope, message);
}

}  // namespace detail

}  // namespace vessa
