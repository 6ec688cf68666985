// The SSH remotes file as any bytes: every entry is a trimmed, non-empty, non-comment piece of one UTF-8
// line, and the lines skipped as not UTF-8 are named once each, in order.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>
#include <vector>

#include "settings/ssh_remotes.h"
#include "text/lossy_utf8.h"
#include "text/white_space.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    std::size_t from = 0;
    std::vector<std::size_t> skipped;
    for (const std::string& remote : wendlow::settings::parse_ssh_remotes(text, &skipped)) {
        if (remote.empty() || remote.front() == '#' || remote.find('\n') != std::string::npos) std::abort();
        if (!wendlow::text::is_valid_utf8(remote)) std::abort();
        if (wendlow::text::trim_white_space(remote) != remote) std::abort();
        // Entries come in file order, each from its own line.
        const std::size_t at = text.find(remote, from);
        if (at == std::string_view::npos) std::abort();
        from = at + remote.size();
    }
    const auto lines = static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n')) + 1;
    for (std::size_t i = 0; i < skipped.size(); ++i) {
        if (skipped[i] == 0 || skipped[i] > lines || (i > 0 && skipped[i] <= skipped[i - 1])) std::abort();
    }
    return 0;
}
