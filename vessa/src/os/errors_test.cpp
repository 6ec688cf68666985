#include "os/errors.h"

#include <cerrno>
#include <set>
#include <string>

#include <gtest/gtest.h>

namespace vessa {
namespace {

TEST(Errors, EveryCodeHasItsOwnName) {
    std::set<std::string_view> seen;
    for (std::uint16_t code = 0; code < static_cast<std::uint16_t>(Error::Count_); ++code) {
        const auto name = errorName(static_cast<Error>(code));
        EXPECT_FALSE(name.empty()) << code;
        EXPECT_TRUE(seen.insert(name).second) << "duplicate name " << name;
    }
}

TEST(Errors, NamesAndLogForm) {
    struct Case {
        Error error;
        std::string_view name;
    };
    const Case cases[] = {
        {Error::None, "None"},
        {Error::OutOfMemory, "OutOfMemory"},
        {Error::Eof, "EOF"},
        {Error::UnmatchedCloseParenthesis, "UnmatchedCloseParenthesis"},
        {Error::LibraryIsNotInitialized, "LibraryIsNotInitialized"},
        {static_cast<Error>(0xffff), "Unknown"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(errorName(c.error), c.name);
        EXPECT_EQ(fmt::format("failed err={}", c.error), fmt::format("failed err=error.{}", c.name));
    }
}

TEST(Errors, ErrnoValuesMapToTheirMeaning) {
    struct Case {
        int errnoValue;
        Error error;
    };
    const Case cases[] = {
        {0, Error::None},
        {EMFILE, Error::ProcessFdQuotaExceeded},
        {ENFILE, Error::SystemFdQuotaExceeded},
        {EACCES, Error::AccessDenied},
        {EPERM, Error::PermissionDenied},
        {ECANCELED, Error::Canceled},
        {ECONNREFUSED, Error::ConnectionRefused},
        {ECONNRESET, Error::ConnectionResetByPeer},
        {ENOTSUP, Error::Unexpected},
    };
    for (const auto& c : cases) EXPECT_EQ(errorFromErrno(c.errnoValue), c.error) << c.errnoValue;
}

}  // namespace
}  // namespace vessa
