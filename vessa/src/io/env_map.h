#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vessa {

// The child's environment: names to values, owned copies, kept in the order the names were first put so
// the child sees a stable block.
class EnvMap {
  public:
    EnvMap() = default;
    // From a NULL-terminated list of "NAME=value" entries (such as `environ`); entries without "=" are
    // skipped and the first of two entries with one name wins, as getenv does.
    static EnvMap fromEntries(char* const* entries);

    // Replaces the value of an existing name in place, else appends.
    void put(std::string_view name, std::string_view value);
    std::optional<std::string_view> get(std::string_view name) const;
    // Removing an absent name does nothing.
    void remove(std::string_view name);

    const std::vector<std::pair<std::string, std::string>>& entries() const { return entries_; }
    // "NAME=value" texts in map order, for the child's environment block.
    std::vector<std::string> environmentBlock() const;

    friend bool operator==(const EnvMap&, const EnvMap&) = default;

  private:
    std::vector<std::pair<std::string, std::string>>::iterator find(std::string_view name);

    std::vector<std::pair<std::string, std::string>> entries_;
};

}  // namespace vessa
