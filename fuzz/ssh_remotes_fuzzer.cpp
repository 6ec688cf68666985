// The SSH remotes file as any bytes: every entry is a trimmed, non-empty, non-comment piece of one line.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "settings/ssh_remotes.h"
#include "text/white_space.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    std::size_t from = 0;
    for (const std::string& remote : wendlow::settings::parse_ssh_remotes(text)) {
        if (remote.empty() || remote.front() == '#' || remote.find('\n') != std::string::npos) std::abort();
        if (wendlow::text::trim_white_space(remote) != remote) std::abort();
        // Entries come in file order, each from its own line.
        const std::size_t at = text.find(remote, from);
        if (at == std::string_view::npos) std::abort();
        from = at + remote.size();
    }
    return 0;
}
