#include "support/process_list.h"

#include <dirent.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <map>

namespace wendlow::testing {

bool ProcessInfo::mentions(std::string_view text) const {
    return std::any_of(argv.begin(), argv.end(),
                       [&](const std::string& a) { return a.find(text) != std::string::npos; });
}

std::vector<ProcessInfo> list_processes() {
    std::vector<ProcessInfo> result;
    DIR* proc = ::opendir("/proc");
    if (proc == nullptr) return result;
    while (const dirent* entry = ::readdir(proc)) {
        const std::string name = entry->d_name;
        if (name.empty() || !std::all_of(name.begin(), name.end(), ::isdigit)) continue;
        std::ifstream stat("/proc/" + name + "/stat");
        std::string line;
        if (!std::getline(stat, line)) continue;  // gone meanwhile
        const auto close = line.rfind(')');
        if (close == std::string::npos || close + 2 >= line.size()) continue;
        ProcessInfo info;
        info.pid = std::stoi(name);
        info.state = line[close + 2];
        int parent = 0;
        int group = 0;
        if (std::sscanf(line.c_str() + close + 3, "%d %d", &parent, &group) != 2) continue;
        info.parent = parent;
        info.group = group;
        std::ifstream cmdline("/proc/" + name + "/cmdline");
        const std::string bytes((std::istreambuf_iterator<char>(cmdline)), {});
        for (std::size_t start = 0; start < bytes.size();) {
            const std::size_t end = std::min(bytes.find('\0', start), bytes.size());
            info.argv.push_back(bytes.substr(start, end - start));
            start = end + 1;
        }
        result.push_back(std::move(info));
    }
    ::closedir(proc);
    return result;
}

std::vector<ProcessInfo> descendants(pid_t root) {
    const auto all = list_processes();
    std::multimap<pid_t, const ProcessInfo*> children;
    for (const auto& info : all) children.emplace(info.parent, &info);
    std::vector<ProcessInfo> result;
    std::vector<pid_t> pending{root};
    while (!pending.empty()) {
        const pid_t parent = pending.back();
        pending.pop_back();
        const auto [begin, end] = children.equal_range(parent);
        for (auto it = begin; it != end; ++it) {
            result.push_back(*it->second);
            pending.push_back(it->second->pid);
        }
    }
    std::reverse(result.begin(), result.end());
    return result;
}

}  // namespace wendlow::testing
