#pragma once

#include <expected>
#include <string>
#include <string_view>

namespace wendlow::backend::ssh {

// A directory only we may enter, removed with everything in it when dropped.
class PrivateDirectory {
  public:
    // `prefix` followed by six random letters and digits; the mode is 0700 whatever the umask.
    static std::expected<PrivateDirectory, std::string> create(std::string_view prefix);

    PrivateDirectory(PrivateDirectory&& other) noexcept;
    PrivateDirectory& operator=(PrivateDirectory&& other) noexcept;
    PrivateDirectory(const PrivateDirectory&) = delete;
    PrivateDirectory& operator=(const PrivateDirectory&) = delete;
    ~PrivateDirectory();

    const std::string& path() const { return path_; }
    std::string file(std::string_view name) const { return path_ + "/" + std::string(name); }

  private:
    explicit PrivateDirectory(std::string path) : path_(std::move(path)) {}
    void remove();
    std::string path_;
};

}  // namespace wendlow::backend::ssh
