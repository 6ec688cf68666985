#pragma once

#include <optional>
#include <string>
#include <vector>

namespace vessa {

// The desktop's configured locale, as the system's locale settings state it.
struct SystemLocale {
    std::optional<std::string> languageCode;  // "fr"
    std::optional<std::string> countryCode;   // "CA"
    std::vector<std::string> preferredLanguages;
};

// What locale set-up touches of the process, replaceable in tests.
class LocaleEnvironment {
  public:
    virtual ~LocaleEnvironment() = default;
    virtual std::optional<std::string> get(const char* name) = 0;
    // Overwrites; false when the variable could not be set.
    virtual bool set(const char* name, const std::string& value) = 0;
    virtual void unset(const char* name) = 0;
    // setlocale(LC_ALL, name): the resulting locale name, or nothing when the locale is unknown.
    virtual std::optional<std::string> setLocale(const char* name) = 0;
    // Nothing when the system has no locale settings at all.
    virtual std::optional<SystemLocale> systemLocale() = 0;
};

// Gives the process a working C locale and fills LANG (and LANGUAGE) for child processes: LANG when it
// works, else the system's locale, else "en_US.UTF-8", else "C.UTF-8". Never fails; each problem is logged
// under os_locale and the next fallback tried.
void setupLocale(LocaleEnvironment& environment);

// The same for this process. It changes the environment (setenv), which is only safe while no other thread
// exists: it must run first in the library's global initialisation, before any thread is started. Debug
// builds check that.
void setupLocale();

// The locale that the system's settings files (/etc/locale.conf, /etc/default/locale) configure. Values
// are read from LANG and LANGUAGE lines ("LANG=fr_CA.UTF-8", optionally quoted).
std::optional<SystemLocale> systemLocaleFromSettings(const std::string& text);

// The number of threads of this process.
int processThreadCount();

}  // namespace vessa
