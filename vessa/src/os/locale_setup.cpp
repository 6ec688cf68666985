/*
 * Brings the process to a working C locale and fills LANG and LANGUAGE for children, doing every
 * step through a LocaleEnvironment so tests can stand in for the process. Without a usable LANG it
 * first writes one built from the system settings files, then calls setlocale with an empty name;
 * on failure it drops LANG and retries, then tries fixed fallbacks. systemLocaleFromSettings
 * parses the files' text, and processThreadCount backs the debug check that no second thread
 * exists while setenv runs.
 */
#include "os/locale_setup.h"

#include <dirent.h>
#include <stdlib.h>

#include <cassert>
#include <clocale>
#include <fstream>
#include <sstream>

#include "os/errors.h"
#include "os/log.h"

namespace vessa {

namespace {

constexpr LogScope kLocaleSetupLog{"os_locale"};

// Limits on the built locale, each preferred language and the joined LANGUAGE list; a value at or
// above its limit is rejected with a warning.
constexpr std::size_t kLocaleBufferSize = 128;
constexpr std::size_t kLanguageBufferSize = 255;
constexpr std::size_t kLanguagesBufferSize = 1024;

// An unset variable and one set to the empty string are treated alike.
bool isSetAndNotEmpty(const std::optional<std::string>& value) {
    return value && !value->empty();
}

// Step 2: LANG (and LANGUAGE) from the system's settings.
void applySystemLocale(LocaleEnvironment& environment) {
    // When neither settings file has LANG or LANGUAGE, nothing changes here and step 3 uses
    // whatever the environment holds.
    const auto system = environment.systemLocale();
    if (!system) {
        kLocaleSetupLog.warning("system locale settings not found. Locale may be incorrect.");
        return;
    }
    if (!system->languageCode || !system->countryCode) {
        kLocaleSetupLog.warning("languageCode or countryCode not found. Locale may be incorrect.");
        return;
    }
    // languageCode "fr" and countryCode "CA" give "fr_CA.UTF-8".
    const std::string locale = *system->languageCode + "_" + *system->countryCode + ".UTF-8";
    if (locale.size() >= kLocaleBufferSize) {
        kLocaleSetupLog.warning("error setting locale from system. err={}", Error::NoSpaceLeft);
        return;
    }
    kLocaleSetupLog.info("detected system locale={}", locale);
    if (!environment.set("LANG", locale)) kLocaleSetupLog.warning("error setting locale env var");

    std::string languages;
    bool any = false;
    for (const auto& language : system->preferredLanguages) {
        // Only the overlong language is dropped; the others are still joined with ':'.
        if (language.size() >= kLanguageBufferSize) {
            kLocaleSetupLog.warning("failed to convert a preferred language to UTF-8");
            continue;
        }
        if (any) languages += ':';
        languages += language;
        any = true;
    }
    // A joined list that is too long leaves LANGUAGE unset, but LANG stays as just set.
    if (languages.size() >= kLanguagesBufferSize) {
        kLocaleSetupLog.warning("error getting preferred languages. err={}", Error::NoSpaceLeft);
        return;
    }
    if (any) environment.set("LANGUAGE", languages);
}

// The last fallbacks, in order; the first that the C library knows becomes LANG.
bool applyDefaultLocale(LocaleEnvironment& environment) {
    // Each fallback is tried with setlocale before LANG is written, so LANG only names a locale
    // the C library accepted.
    for (const char* fallback : {"en_US.UTF-8", "C.UTF-8"}) {
        if (const auto result = environment.setLocale(fallback)) {
            environment.set("LANG", fallback);
            kLocaleSetupLog.info("setlocale default result={}", *result);
            return true;
        }
    }
    return false;
}

// The real process: getenv, setenv and unsetenv, setlocale for LC_ALL, and the two settings files.
class ProcessLocaleEnvironment final : public LocaleEnvironment {
  public:
    std::optional<std::string> get(const char* name) override {
        const char* value = ::getenv(name);
        if (value == nullptr) return std::nullopt;
        return std::string(value);
    }
    bool set(const char* name, const std::string& value) override {
        return ::setenv(name, value.c_str(), 1) == 0;
    }
    void unset(const char* name) override { ::unsetenv(name); }
    std::optional<std::string> setLocale(const char* name) override {
        const char* result = std::setlocale(LC_ALL, name);
        if (result == nullptr) return std::nullopt;
        return std::string(result);
    }
    std::optional<SystemLocale> systemLocale() override {
        // /etc/locale.conf wins when it has LANG or LANGUAGE; a missing file, or one with neither,
        // moves on to the next.
        for (const char* path : {"/etc/locale.conf", "/etc/default/locale"}) {
            std::ifstream file(path);
            if (!file) continue;
            std::stringstream text;
            text << file.rdbuf();
            if (auto locale = systemLocaleFromSettings(text.str())) return locale;
        }
        return std::nullopt;
    }
};

// Trailing carriage returns, spaces and tabs go first, then one pair of matching quotes:
// "'fr_CA.UTF-8'\r" gives fr_CA.UTF-8, while mismatched quotes are kept.
std::string unquote(std::string_view value) {
    while (!value.empty() && (value.back() == '\r' || value.back() == ' ' || value.back() == '\t')) {
        value.remove_suffix(1);
    }
    if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') &&
        value.back() == value.front()) {
        value = value.substr(1, value.size() - 2);
    }
    return std::string(value);
}

}  // namespace

std::optional<SystemLocale> systemLocaleFromSettings(const std::string& text) {
    std::optional<std::string> lang;
    std::optional<std::string> language;
    std::istringstream lines(text);
    std::string line;
    while (std::getline(lines, line)) {
        std::string_view view(line);
        while (!view.empty() && (view.front() == ' ' || view.front() == '\t')) view.remove_prefix(1);
        // One "export " prefix is removed; a later line for the same variable replaces an earlier
        // one.
        if (view.starts_with("export ")) view.remove_prefix(7);
        if (view.starts_with("LANG=")) lang = unquote(view.substr(5));
        if (view.starts_with("LANGUAGE=")) language = unquote(view.substr(9));
    }
    // A text with neither variable counts as no settings, so the caller tries the next file.
    if (!lang && !language) return std::nullopt;

    SystemLocale locale;
    if (lang) {
        // language[_COUNTRY][.encoding][@modifier]
        std::string_view name(*lang);
        // Encoding and modifier are cut first: "fr_CA.UTF-8@euro" becomes "fr_CA", which splits
        // into "fr" and "CA".
        name = name.substr(0, name.find_first_of(".@"));
        const auto underscore = name.find('_');
        const auto languageCode = name.substr(0, underscore);
        // C and POSIX name no language, so languageCode stays empty and applySystemLocale writes
        // no LANG.
        if (!languageCode.empty() && languageCode != "C" && languageCode != "POSIX") {
            locale.languageCode = std::string(languageCode);
        }
        // A name ending in "_" gets no country code.
        if (underscore != std::string_view::npos && underscore + 1 < name.size()) {
            locale.countryCode = std::string(name.substr(underscore + 1));
        }
    }
    if (language) {
        std::string_view rest(*language);
        while (!rest.empty()) {
            const auto colon = rest.find(':');
            const auto item = rest.substr(0, colon);
            // Empty items, as in "fr::en", are skipped.
            if (!item.empty()) locale.preferredLanguages.emplace_back(item);
            if (colon == std::string_view::npos) break;
            rest.remove_prefix(colon + 1);
        }
    }
    return locale;
}

void setupLocale(LocaleEnvironment& environment) {
    // Step 1 and 2: without LANG, take the system's locale.
    if (!isSetAndNotEmpty(environment.get("LANG"))) applySystemLocale(environment);

    // Step 3: the locale the environment names.
    if (const auto result = environment.setLocale("")) {
        kLocaleSetupLog.info("setlocale from env result={}", *result);
        return;
    }

    // Step 4: a LANG the C library does not know is dropped, and the default tried.
    if (isSetAndNotEmpty(environment.get("LANG"))) {
        // With LANG gone, the retried setlocale("") falls back to whatever other locale variables
        // remain.
        environment.set("LANG", "");
        environment.unset("LANG");
        if (const auto result = environment.setLocale("")) {
            kLocaleSetupLog.info("setlocale after unset lang result={}", *result);
            return;
        }
    }

    // Step 5: fixed fallbacks.
    kLocaleSetupLog.warning("setlocale failed with LANG and system default. Falling back to en_US.UTF-8");
    // Reached when both setlocale("") calls failed, or the first did and LANG was empty; if no
    // fallback is known, the locale stays as it was.
    if (!applyDefaultLocale(environment))
        kLocaleSetupLog.warning("setlocale failed even with the fallback, uncertain results");
}

// Counts entries of /proc/self/task, one per thread, skipping those starting with '.'; -1 when the
// directory cannot be opened, which still passes the <= 1 checks.
int processThreadCount() {
    DIR* tasks = ::opendir("/proc/self/task");
    if (tasks == nullptr) return -1;
    int count = 0;
    while (const dirent* entry = ::readdir(tasks)) {
        if (entry->d_name[0] != '.') ++count;
    }
    ::closedir(tasks);
    return count;
}

void setupLocale() {
    // setenv while another thread might read the environment is undefined behaviour.
    assert(processThreadCount() <= 1 && "setupLocale must run before the process starts a second thread");
    // This environment holds no state, so it lives only for this call.
    ProcessLocaleEnvironment environment;
    setupLocale(environment);
}

}  // namespace vessa
