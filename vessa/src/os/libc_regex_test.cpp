#include "os/libc_regex.h"

#include <dlfcn.h>
#include <regex.h>

#include <gtest/gtest.h>

namespace vessa {
namespace {

// Another library in the process calls the POSIX names through the dynamic linker, as Mesa does; they
// must reach the C library even though Oniguruma, linked into every test program, exports them too.
TEST(LibcRegex, PosixNamesResolveToTheCLibrary) {
    EXPECT_TRUE(libcRegexInstalled());
    auto compile = reinterpret_cast<decltype(&::regcomp)>(dlsym(RTLD_DEFAULT, "regcomp"));
    auto execute = reinterpret_cast<decltype(&::regexec)>(dlsym(RTLD_DEFAULT, "regexec"));
    auto release = reinterpret_cast<decltype(&::regfree)>(dlsym(RTLD_DEFAULT, "regfree"));
    ASSERT_NE(compile, nullptr);
    regex_t pattern;
    ASSERT_EQ(compile(&pattern, "^(glx|egl)[a-z]+$", REG_EXTENDED | REG_NOSUB), 0);
    EXPECT_EQ(execute(&pattern, "eglinfo", 0, nullptr, 0), 0);
    EXPECT_EQ(execute(&pattern, "vessa_renderer_tests", 0, nullptr, 0), REG_NOMATCH);
    release(&pattern);
}

}  // namespace
}  // namespace vessa
