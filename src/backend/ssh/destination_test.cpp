#include "backend/ssh/destination.h"

#include <gtest/gtest.h>

namespace wendlow::backend::ssh {
namespace {

struct Case {
    std::string_view destination;
    bool accepted;
};

TEST(ValidateDestination, AcceptsHostFormsAndRefusesEverythingElse) {
    const Case cases[] = {
        {"devbox", true},
        {"devbox2", true},
        {"alice@example.com", true},
        {"ssh://alice@example.com:2222", true},
        {"[2001:db8::1]", true},
        {"user%tag@host_name+x=1,y", true},
        {"", false},
        {"-oProxyCommand=sh", false},
        {"-", false},
        {"host name", false},
        {"h\xC3\xB6st", false},
        {"host;rm", false},
        {"host\n", false},
        {"$(id)", false},
        {"a`b`", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.destination));
        const auto result = validate_destination(c.destination);
        EXPECT_EQ(result.has_value(), c.accepted);
        if (!result) {
            EXPECT_EQ(result.error(),
                      "Invalid SSH destination: use an SSH config alias, user@host, or ssh:// URI (put SSH options "
                      "in ~/.ssh/config)");
        }
    }
}

}  // namespace
}  // namespace wendlow::backend::ssh
