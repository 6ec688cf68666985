/*
 * Keeps the child's environment as an ordered vector of name and value pairs, searched linearly.
 * fromEntries parses a NAME=value list, put and remove edit the vector in place, and
 * environmentBlock renders the pairs back as NAME=value texts in the same order.
 */
#include "io/env_map.h"

#include <algorithm>

namespace vessa {

EnvMap EnvMap::fromEntries(char* const* entries) {
    EnvMap map;
    if (entries == nullptr) return map;
    for (; *entries != nullptr; ++entries) {
        const std::string_view entry(*entries);
        const auto equals = entry.find('=');
        // Only the first = splits: "A=1=2" gives the name A and the value 1=2.
        if (equals == std::string_view::npos) continue;
        const auto name = entry.substr(0, equals);
        // A name already seen is skipped, so the earlier entry wins.
        if (map.get(name)) continue;
        map.entries_.emplace_back(std::string(name), std::string(entry.substr(equals + 1)));
    }
    return map;
}

std::vector<std::pair<std::string, std::string>>::iterator EnvMap::find(std::string_view name) {
    return std::find_if(entries_.begin(), entries_.end(), [&](const auto& entry) { return entry.first == name; });
}

void EnvMap::put(std::string_view name, std::string_view value) {
    if (auto found = find(name); found != entries_.end()) {
        // Replacing in place keeps the name's position in the block.
        found->second.assign(value);
        return;
    }
    entries_.emplace_back(std::string(name), std::string(value));
}

std::optional<std::string_view> EnvMap::get(std::string_view name) const {
    for (const auto& entry : entries_) {
        if (entry.first == name) return std::string_view(entry.second);
    }
    return std::nullopt;
}

void EnvMap::remove(std::string_view name) {
    // erase keeps the remaining entries in their order.
    if (auto found = find(name); found != entries_.end()) entries_.erase(found);
}

std::vector<std::string> EnvMap::environmentBlock() const {
    std::vector<std::string> block;
    block.reserve(entries_.size());
    for (const auto& [name, value] : entries_) block.push_back(name + "=" + value);
    return block;
}

}  // namespace vessa
