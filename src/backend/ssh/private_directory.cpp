/*
 * Owns a temporary directory. create lets mkdtemp fill in the six X's in place and then forces
 * mode 0700. Moves hand the path over and leave the source empty, and remove deletes the whole
 * tree once, ignoring errors.
 */
#include "backend/ssh/private_directory.h"

#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <utility>

namespace wendlow::backend::ssh {

std::expected<PrivateDirectory, std::string> PrivateDirectory::create(std::string_view prefix) {
    std::string pattern = std::string(prefix) + "XXXXXX";
    // mkdtemp draws letters and digits and draws again while the name is taken.
    if (::mkdtemp(pattern.data()) == nullptr) return std::unexpected(std::string(::strerror(errno)));
    // Wrapped before chmod so that a chmod failure still removes the new directory on return.
    PrivateDirectory directory(pattern);
    if (::chmod(pattern.c_str(), 0700) != 0) return std::unexpected(std::string(::strerror(errno)));
    return directory;
}

PrivateDirectory::PrivateDirectory(PrivateDirectory&& other) noexcept
    : path_(std::exchange(other.path_, {})) {}

PrivateDirectory& PrivateDirectory::operator=(PrivateDirectory&& other) noexcept {
    if (this != &other) {
        // Drops the directory held now before taking over the other one.
        remove();
        path_ = std::exchange(other.path_, {});
    }
    return *this;
}

PrivateDirectory::~PrivateDirectory() {
    remove();
}

void PrivateDirectory::remove() {
    if (path_.empty()) return;
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
    path_.clear();
}

}  // namespace wendlow::backend::ssh
