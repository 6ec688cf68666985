/*
 * Runs the base layer's start-up in a fixed order: logging from VESSA_LOG (nothing when unset),
 * then the process locale, then the regex engine, whose result is returned.
 */
#include "os/foundation_init.h"

#include <cassert>
#include <cstdlib>
#include <optional>
#include <string_view>

#include "os/locale_setup.h"
#include "os/log.h"
#include "os/regex.h"

namespace vessa {

std::expected<void, Error> initFoundation() {
    assert(processThreadCount() <= 1 &&
           "the library's global initialisation must run before any thread starts");
    const char* vessaLog = std::getenv("VESSA_LOG");
    initLogging(vessaLog != nullptr ? std::optional<std::string_view>(vessaLog) : std::nullopt);
    setupLocale();
    return regexInit();
}

}  // namespace vessa
