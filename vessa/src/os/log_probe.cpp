// A program for the log tests: logs once before and twice after the global set-up of logging, which reads
// VESSA_LOG from its environment like the library's initialisation does.
#include <cstdlib>
#include <optional>
#include <string_view>

#include "os/log.h"

int main() {
    static constexpr vessa::LogScope kLog{"probe"};
    kLog.error("before init");
    const char* value = std::getenv("VESSA_LOG");
    vessa::initLogging(value ? std::optional<std::string_view>(value) : std::nullopt);
    kLog.warning("after init value={} err={}", 7, vessa::Error::OutOfMemory);
    vessa::LogScope{}.info("default scope");
    return 0;
}
