#pragma once

#include <sys/types.h>

#include <expected>
#include <optional>
#include <string>

#include "os/errors.h"

namespace vessa {

// The user's entry in the user database, each field only when the database has it.
struct UserEntry {
    std::optional<std::string> shell;
    std::optional<std::string> home;
    std::optional<std::string> name;
};

// Looks up the entry of `uid` (default: this process's user). Trouble with the database is logged and gives
// an empty entry; only running out of memory is an error.
std::expected<UserEntry, Error> passwdLookup(uid_t uid);
std::expected<UserEntry, Error> passwdLookup();

}  // namespace vessa
