/*
 * A LogCapture registers as a sink for exactly its lifetime and keeps a mutex-guarded list of
 * entries, because receive can run on any logging thread while a test reads or clears the list.
 */
#include "os/log_capture.h"

#include <ostream>

namespace vessa {

LogCapture::LogCapture() {
    attachLogSink(*this);
}

LogCapture::~LogCapture() {
    detachLogSink(*this);
}

std::vector<LogEntry> LogCapture::entries() const {
    std::lock_guard guard(mutex_);
    // The caller gets its own copy and reads it without the lock.
    return entries_;
}

void LogCapture::clear() {
    std::lock_guard guard(mutex_);
    entries_.clear();
}

void LogCapture::receive(LogLevel level, std::string_view scope, std::string_view message) {
    std::lock_guard guard(mutex_);
    entries_.push_back(LogEntry{level, std::string(scope), std::string(message)});
}

void PrintTo(const LogEntry& entry, std::ostream* out) {
    *out << logLevelName(entry.level) << '(' << entry.scope << "): " << entry.message;
}

}  // namespace vessa
