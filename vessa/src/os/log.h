#pragma once

#include <atomic>
#include <cstdint>
#include <iterator>
#include <mutex>
#include <optional>
#include <string_view>

#include <fmt/format.h>

#include "os/errors.h"

namespace vessa {

// Most severe first. No other level is emitted.
enum class LogLevel : std::uint8_t { Error, Warning, Info };

// "error", "warning" or "info".
std::string_view logLevelName(LogLevel level);

// The bits of the process-wide destination byte.
inline constexpr std::uint8_t kLogToStandardError = 1;
inline constexpr std::uint8_t kLogToSystemLog = 2;

// The destinations that a value of VESSA_LOG selects (nullopt: the variable is not set). The default is the
// system log alone; "true"/"1"/"t"/"T" select both, "false"/"0"/"f"/"F" none; anything else is a comma list
// of "stderr", "macos" or either with "no-" in front, applied in order to the default. An empty or unknown
// item rejects the whole value, which then gives the default.
std::uint8_t parseLogDestinations(std::optional<std::string_view> vessaLogValue);

// Part of the library's one-time global initialisation: sets the destination byte from the value of
// VESSA_LOG. Until it runs, entries go nowhere (only attached sinks see them).
void initLogging(std::optional<std::string_view> vessaLogValue);

// The process-wide lock of standard error. Every writer of standard error in the library takes it, so lines
// of different threads never interleave; a thread that holds it may take it again.
std::recursive_mutex& standardErrorLock();

// The system-log calls of a back end: replaceable so that tests can watch them.
class SystemLog {
  public:
    virtual ~SystemLog() = default;
    // Called once per back end, by the first entry that reaches the system log.
    virtual void open() = 0;
    // One entry; `text` is NUL-terminated.
    virtual void write(int priority, const char* text) = 0;
};

// The syslog(3) priority of a level: error is LOG_CRIT, warning LOG_ERR, info LOG_INFO.
int systemLogPriority(LogLevel level);

// Sends entries to standard error and the system log as its destination byte says. The process has one
// (processLogBackend); tests build their own around a pipe and a fake system log.
class LogBackend {
  public:
    LogBackend(SystemLog& systemLog, int standardErrorFd);
    LogBackend(const LogBackend&) = delete;
    LogBackend& operator=(const LogBackend&) = delete;

    void setDestinations(std::uint8_t destinations);
    std::uint8_t destinations() const { return destinations_.load(std::memory_order_relaxed); }

    // One entry. Never fails towards the caller: a copy that cannot be written is dropped.
    void write(LogLevel level, std::string_view scope, std::string_view message);

  private:
    void writeSystemLog(LogLevel level, std::string_view scope, std::string_view message);
    void writeStandardError(LogLevel level, std::string_view scope, std::string_view message);

    SystemLog& systemLog_;
    int standardErrorFd_;
    std::atomic<std::uint8_t> destinations_{0};
    std::once_flag systemLogOpened_;
};

// The back end of the process: syslog(3) under the library identifier, and descriptor 2.
LogBackend& processLogBackend();

// A receiver of every entry of the process, whatever the destinations (the test capture is one).
// `receive` may be called from any thread and must not log.
class LogSink {
  public:
    virtual void receive(LogLevel level, std::string_view scope, std::string_view message) = 0;

  protected:
    ~LogSink() = default;
};
void attachLogSink(LogSink& sink);
void detachLogSink(LogSink& sink);

namespace detail {
// Whether an entry would reach anything: lets call sites skip formatting.
bool logWanted();
// Hands one formatted entry to the sinks and the process back end.
void logEntry(LogLevel level, std::string_view scope, std::string_view message) noexcept;
}  // namespace detail

// The log function of one component. Usage:
//   static constexpr LogScope kLog{"page_list"};
//   kLog.error("failed to grow page err={}", error);
// An empty name is the default scope, which carries no scope name on any destination.
class LogScope {
  public:
    constexpr explicit LogScope(std::string_view name = {}) : name_(name) {}

    constexpr std::string_view name() const { return name_; }

    template <typename... Args>
    void error(fmt::format_string<Args...> format, Args&&... args) const {
        log(LogLevel::Error, format, std::forward<Args>(args)...);
    }
    template <typename... Args>
    void warning(fmt::format_string<Args...> format, Args&&... args) const {
        log(LogLevel::Warning, format, std::forward<Args>(args)...);
    }
    template <typename... Args>
    void info(fmt::format_string<Args...> format, Args&&... args) const {
        log(LogLevel::Info, format, std::forward<Args>(args)...);
    }

  private:
    template <typename... Args>
    void log(LogLevel level, fmt::format_string<Args...> format, Args&&... args) const {
        if (!detail::logWanted()) return;
        try {
            fmt::memory_buffer buffer;
            fmt::format_to(std::back_inserter(buffer), format, std::forward<Args>(args)...);
            detail::logEntry(level, name_, std::string_view(buffer.data(), buffer.size()));
        } catch (...) {
            // Logging never fails its caller; an entry that cannot be formatted is dropped.
        }
    }

    std::string_view name_;
};

}  // namespace vessa
