#pragma once

#include <iosfwd>
#include <mutex>
#include <string>
#include <vector>

#include "os/log.h"

namespace vessa {

// One entry as the log function received it.
struct LogEntry {
    LogLevel level;
    std::string scope;  // empty for the default scope
    std::string message;

    bool operator==(const LogEntry&) const = default;
};

// For tests: records every entry of the process, from any thread, while it is alive (whatever the
// destinations of the process are). Several captures may be alive at once; each sees every entry.
class LogCapture final : public LogSink {
  public:
    LogCapture();
    ~LogCapture();
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    std::vector<LogEntry> entries() const;
    // Forgets the entries recorded so far.
    void clear();

    void receive(LogLevel level, std::string_view scope, std::string_view message) override;

  private:
    mutable std::mutex mutex_;
    std::vector<LogEntry> entries_;
};

// Readable test failures: "warning(passwd): no pw entry ...".
void PrintTo(const LogEntry& entry, std::ostream* out);

}  // namespace vessa
