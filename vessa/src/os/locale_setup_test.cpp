/*
 * Checks the locale set-up against a fake environment, and checks the settings-file reader it
 * relies on. The fake holds a map of variables, a set of locale names the C library accepts, an
 * optional system locale, and the last locale it accepted. Each case seeds the fake, attaches a
 * LogCapture, calls setupLocale, and then compares the chosen locale, the variables left behind
 * and the log entries in order. The last test runs the real process-wide set-up and restores LANG
 * and the C locale afterwards.
 */
#include "os/locale_setup.h"

#include <clocale>
#include <cstdlib>
#include <map>
#include <random>
#include <set>

#include <gtest/gtest.h>

#include "os/log_capture.h"

namespace vessa {
namespace {

// An environment with a C library that knows the locales in `known`; setlocale("") picks LANG, or "C"
// when LANG is unset and the default works.
class FakeLocaleEnvironment final : public LocaleEnvironment {
  public:
    // The environment as setupLocale sees it; get, set and unset touch only this map, and the
    // tests compare it whole afterwards.
    std::map<std::string, std::string> variables;
    // Names setLocale accepts; a case that replaces it with an empty set makes every attempt fail,
    // including "C".
    std::set<std::string> known{"C"};
    // What systemLocale reports; nullopt plays a system with no locale settings at all.
    std::optional<SystemLocale> system;
    // Set only by a successful setLocale, so it stays nullopt when every attempt fails.
    std::optional<std::string> current;

    std::optional<std::string> get(const char* name) override {
        const auto found = variables.find(name);
        if (found == variables.end()) return std::nullopt;
        return found->second;
    }
    bool set(const char* name, const std::string& value) override {
        variables[name] = value;
        // Always succeeds, so no case here exercises a failing set.
        return true;
    }
    void unset(const char* name) override { variables.erase(name); }
    std::optional<std::string> setLocale(const char* name) override {
        std::string wanted = name;
        // An empty name follows setlocale(""): it resolves to LANG, or to "C" when LANG is missing
        // or empty; with LANG="" and known {"C"} the result is "C".
        if (wanted.empty()) {
            const auto lang = get("LANG");
            wanted = lang && !lang->empty() ? *lang : "C";
        }
        // A rejected name leaves current as it was, so only the last successful attempt is
        // recorded.
        if (!known.contains(wanted)) return std::nullopt;
        current = wanted;
        return wanted;
    }
    std::optional<SystemLocale> systemLocale() override { return system; }
};

TEST(LocaleSetup, FallbackChain) {
    const SystemLocale frenchCanada{"fr", "CA", {"fr-CA", "en-CA"}};
    struct Case {
        const char* name;
        std::map<std::string, std::string> variables;
        std::set<std::string> known;
        std::optional<SystemLocale> system;
        std::optional<std::string> expectedLocale;
        std::map<std::string, std::string> expectedVariables;
        std::vector<LogEntry> expectedLog;
    };
    // Each case is (name, variables, known locales, system locale, expected locale, expected
    // variables, expected log). Read together, they show the order: LANG as it is; then the system
    // locale written into LANG, with LANGUAGE as the preferred languages joined by colons; then
    // LANG removed for the default; then en_US.UTF-8 and finally C.UTF-8 written into LANG.
    const Case cases[] = {
        {"valid LANG is used as it is",
         {{"LANG", "de_DE.UTF-8"}},
         {"C", "de_DE.UTF-8"},
         frenchCanada,
         "de_DE.UTF-8",
         {{"LANG", "de_DE.UTF-8"}},
         {{LogLevel::Info, "os_locale", "setlocale from env result=de_DE.UTF-8"}}},
        {"without LANG the system locale and languages are taken",
         {},
         {"C", "fr_CA.UTF-8"},
         frenchCanada,
         "fr_CA.UTF-8",
         {{"LANG", "fr_CA.UTF-8"}, {"LANGUAGE", "fr-CA:en-CA"}},
         {{LogLevel::Info, "os_locale", "detected system locale=fr_CA.UTF-8"},
          {LogLevel::Info, "os_locale", "setlocale from env result=fr_CA.UTF-8"}}},
        {"no preferred languages leave LANGUAGE alone",
         {{"LANG", ""}, {"LANGUAGE", "kept"}},
         {"C", "fr_CA.UTF-8"},
         SystemLocale{"fr", "CA", {}},
         "fr_CA.UTF-8",
         {{"LANG", "fr_CA.UTF-8"}, {"LANGUAGE", "kept"}},
         {{LogLevel::Info, "os_locale", "detected system locale=fr_CA.UTF-8"},
          {LogLevel::Info, "os_locale", "setlocale from env result=fr_CA.UTF-8"}}},
        {"system without a country",
         {},
         {"C"},
         SystemLocale{"fr", std::nullopt, {}},
         "C",
         {},
         {{LogLevel::Warning, "os_locale", "languageCode or countryCode not found. Locale may be incorrect."},
          {LogLevel::Info, "os_locale", "setlocale from env result=C"}}},
        {"unknown LANG is removed and the default used",
         {{"LANG", "xx_YY.UTF-8"}},
         {"C"},
         std::nullopt,
         "C",
         {},
         {{LogLevel::Info, "os_locale", "setlocale after unset lang result=C"}}},
        {"nothing works but en_US.UTF-8",
         {{"LANG", "xx_YY.UTF-8"}},
         {"en_US.UTF-8"},
         std::nullopt,
         "en_US.UTF-8",
         {{"LANG", "en_US.UTF-8"}},
         {{LogLevel::Warning, "os_locale",
           "setlocale failed with LANG and system default. Falling back to en_US.UTF-8"},
          {LogLevel::Info, "os_locale", "setlocale default result=en_US.UTF-8"}}},
        {"C.UTF-8 is the last resort",
         {{"LANG", "xx_YY.UTF-8"}},
         {"C.UTF-8"},
         std::nullopt,
         "C.UTF-8",
         {{"LANG", "C.UTF-8"}},
         {{LogLevel::Warning, "os_locale",
           "setlocale failed with LANG and system default. Falling back to en_US.UTF-8"},
          {LogLevel::Info, "os_locale", "setlocale default result=C.UTF-8"}}},
        {"no locale at all",
         {},
         {},
         std::nullopt,
         std::nullopt,
         {},
         {{LogLevel::Warning, "os_locale", "system locale settings not found. Locale may be incorrect."},
          {LogLevel::Warning, "os_locale",
           "setlocale failed with LANG and system default. Falling back to en_US.UTF-8"},
          {LogLevel::Warning, "os_locale", "setlocale failed even with the fallback, uncertain results"}}},
    };
    // Each case gets a fresh fake and capture, and SCOPED_TRACE names the failing case.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FakeLocaleEnvironment environment;
        environment.variables = c.variables;
        environment.known = c.known;
        environment.system = c.system;
        // Attached before the call so every entry setupLocale makes is captured, in order.
        LogCapture capture;
        setupLocale(environment);
        EXPECT_EQ(environment.current, c.expectedLocale);
        EXPECT_EQ(environment.variables, c.expectedVariables);
        EXPECT_EQ(capture.entries(), c.expectedLog);
    }
}

TEST(LocaleSetup, OverlongSystemValuesAreRefused) {
    FakeLocaleEnvironment environment;
    // A 200-character language code is expected to be refused: neither variable is written, and
    // the first entry reports error.NoSpaceLeft.
    environment.system = SystemLocale{std::string(200, 'a'), "CA", {"fr"}};
    LogCapture capture;
    setupLocale(environment);
    EXPECT_FALSE(environment.variables.contains("LANG"));
    EXPECT_FALSE(environment.variables.contains("LANGUAGE"));
    ASSERT_FALSE(capture.entries().empty());
    EXPECT_EQ(capture.entries()[0].message, "error setting locale from system. err=error.NoSpaceLeft");

    // Languages that do not fit are skipped one by one; a list too long as a whole sets nothing.
    FakeLocaleEnvironment many;
    many.known.insert("fr_CA.UTF-8");
    // The 300-character entry is dropped and the short one kept, so LANGUAGE ends as just "fr".
    many.system = SystemLocale{"fr", "CA", {std::string(300, 'x'), "fr"}};
    setupLocale(many);
    EXPECT_EQ(many.variables["LANGUAGE"], "fr");
    FakeLocaleEnvironment tooMany;
    tooMany.known.insert("fr_CA.UTF-8");
    // Ten 200-character entries joined by nine colons come to 2009 characters; the test expects
    // LANGUAGE to stay unset.
    tooMany.system = SystemLocale{"fr", "CA", std::vector<std::string>(10, std::string(200, 'y'))};
    setupLocale(tooMany);
    EXPECT_FALSE(tooMany.variables.contains("LANGUAGE"));
}

TEST(LocaleSetup, ReadsSystemSettingsFiles) {
    struct Case {
        std::string text;
        std::optional<std::string> language;
        std::optional<std::string> country;
        std::vector<std::string> languages;
        bool found = true;
    };
    // Cases are (text, language, country, languages, found). They show the reader skipping comment
    // lines, removing quotes, an export prefix and a trailing CR, and dropping the codeset and
    // @modifier. "C.UTF-8" counts as found but yields no codes, "eo" yields a language without a
    // country, and text without LANG or LANGUAGE is not found.
    const Case cases[] = {
        {"LANG=fr_CA.UTF-8\n", "fr", "CA", {}},
        {"# comment\nLANG=\"de_AT.ISO-8859-1@euro\"\nLANGUAGE=de_AT:de:en\n",
         "de",
         "AT",
         {"de_AT", "de", "en"}},
        {"export LANG='pt_BR.utf8'\r\n", "pt", "BR", {}},
        {"LANG=C.UTF-8\n", std::nullopt, std::nullopt, {}},
        {"LANG=eo\n", "eo", std::nullopt, {}},
        {"LC_ALL=fr_FR.UTF-8\n", std::nullopt, std::nullopt, {}, false},
        {"", std::nullopt, std::nullopt, {}, false},
    };
    for (const auto& c : cases) {
        const auto locale = systemLocaleFromSettings(c.text);
        // found defaults to true, so only the last two cases expect nullopt.
        ASSERT_EQ(locale.has_value(), c.found) << c.text;
        if (!locale) continue;
        EXPECT_EQ(locale->languageCode, c.language) << c.text;
        EXPECT_EQ(locale->countryCode, c.country) << c.text;
        EXPECT_EQ(locale->preferredLanguages, c.languages) << c.text;
    }
}

TEST(LocaleSetup, SettingsReaderSurvivesArbitraryBytes) {
    // A fixed seed makes the 3000 random inputs the same on every run.
    std::mt19937 random(11);
    // The alphabet mixes the reader's keywords and quote characters with a NUL byte and bytes that
    // are not valid UTF-8.
    const std::string alphabet = std::string("LANGUAGE=_.@:'\"\n\r export fr") + '\0' + "\xc3\xff";
    for (int i = 0; i < 3000; ++i) {
        std::string text(random() % 64, '\0');
        for (auto& c : text) c = alphabet[random() % alphabet.size()];
        const auto locale = systemLocaleFromSettings(text);
        // Besides not crashing, the only rule checked is that a reported language code is never
        // empty.
        if (locale && locale->languageCode) {
            EXPECT_FALSE(locale->languageCode->empty());
        }
    }
}

TEST(LocaleSetup, ProcessTakesAWorkingLang) {
    // setenv and setlocale change the whole process, so the test runs only while it is
    // single-threaded.
    ASSERT_EQ(processThreadCount(), 1);
    const char* saved = std::getenv("LANG");
    // LANG is copied before it is changed, because the pointer from getenv may not survive setenv.
    const std::optional<std::string> previous = saved ? std::optional<std::string>(saved) : std::nullopt;
    ::setenv("LANG", "C.UTF-8", 1);
    setupLocale();
    EXPECT_STREQ(std::setlocale(LC_ALL, nullptr), "C.UTF-8");
    EXPECT_STREQ(std::getenv("LANG"), "C.UTF-8");
    // The C locale and the earlier LANG are restored so later tests start from the defaults.
    std::setlocale(LC_ALL, "C");
    if (previous) {
        ::setenv("LANG", previous->c_str(), 1);
    } else {
        ::unsetenv("LANG");
    }
}

}  // namespace
}  // namespace vessa
