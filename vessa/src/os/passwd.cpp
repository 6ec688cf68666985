/*
 * Reads one user's entry with getpwuid_r into a growing buffer and copies its shell, home
 * directory and name into a UserEntry. The form without arguments looks up the process's real user
 * id.
 */
#include "os/passwd.h"

#include <pwd.h>
#include <unistd.h>

#include <cerrno>
#include <new>
#include <vector>

#include "os/log.h"

namespace vessa {

namespace {
constexpr LogScope kPasswdLog{"passwd"};
}

std::expected<UserEntry, Error> passwdLookup(uid_t uid) {
    try {
        // Large directory entries (long GECOS fields) need more than the first 1024 bytes: grow on ERANGE.
        std::vector<char> buffer(1024);
        passwd entry{};
        passwd* result = nullptr;
        int code;
        // Each ERANGE quadruples the buffer: 1024, 4096, 16384, 65536, 262144, then 1048576. An
        // ERANGE at 1 MiB ends the loop and is logged below like any other error.
        while ((code = ::getpwuid_r(uid, &entry, buffer.data(), buffer.size(), &result)) == ERANGE &&
               buffer.size() < 1024 * 1024) {
            buffer.resize(buffer.size() * 4);
        }
        UserEntry user;
        if (code != 0) {
            kPasswdLog.warning("error retrieving pw entry code={}", code);
            return user;
        }
        // Code 0 with a null result means the uid has no entry.
        if (result == nullptr) {
            kPasswdLog.warning("no pw entry to detect default shell, will default to 'sh'");
            return user;
        }
        if (entry.pw_shell != nullptr) user.shell = entry.pw_shell;
        if (entry.pw_dir != nullptr) user.home = entry.pw_dir;
        if (entry.pw_name != nullptr) user.name = entry.pw_name;
        return user;
    } catch (const std::bad_alloc&) {
        return std::unexpected(Error::OutOfMemory);
    }
}

std::expected<UserEntry, Error> passwdLookup() {
    return passwdLookup(::getuid());
}

}  // namespace vessa
