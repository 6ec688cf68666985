/*
 * Finds a display name for the computer by asking up to three sources in a fixed order and keeping
 * the first answer that clean_hostname accepts. Each system source returns nothing when it fails
 * or when its text is not valid UTF-8. Because the sources are plain std::function members, tests
 * can substitute their own. When no source gives a usable name, the fixed fallback "unknown-host"
 * is returned.
 */
#include "host_identity/host_identity.h"

#include <unistd.h>

#include <cstdlib>
#include <cstring>

#include "files/small_file.h"
#include "text/lossy_utf8.h"
#include "text/white_space.h"

namespace wendlow::host_identity {
namespace {

// Far more than any host name; a larger file is not one.
constexpr std::size_t kMaxHostnameFile = 65536;

// This covers the C0 controls, DEL and the C1 range, so a tab or newline inside a name refuses it.
// Only trimming removes them at the ends.
bool is_control(char32_t c) { return c <= 0x1F || (c >= 0x7F && c <= 0x9F); }

}  // namespace

std::optional<std::string> clean_hostname(std::string_view name) {
    std::string_view cleaned = text::trim_white_space(name);
    // Exactly one suffix is removed, and the match is case-sensitive: "studio.local.local" becomes
    // "studio.local", while "studio.LOCAL" is kept as it is.
    if (cleaned.ends_with(".local")) cleaned.remove_suffix(6);
    // The second trim handles white space in front of the suffix, so "studio .local" ends as
    // "studio".
    cleaned = text::trim_white_space(cleaned);
    // The limit is counted in bytes after the suffix is removed. For example, 255 'a's followed by
    // ".local" passes, but 256 'a's is refused.
    if (cleaned.empty() || cleaned.size() >= 256) return std::nullopt;
    for (std::size_t at = 0; at < cleaned.size();) {
        const auto [code, length] = text::decode_utf8(cleaned, at);
        if (is_control(code)) return std::nullopt;
        at += length;
    }
    return std::string(cleaned);
}

HostNameSources system_host_name_sources() {
    HostNameSources sources;
    sources.system_name = []() -> std::optional<std::string> {
        char buffer[256];
        if (gethostname(buffer, sizeof buffer) != 0) return std::nullopt;
        // A name that fills the buffer may have no terminating NUL; it is then treated as
        // truncated and refused.
        const void* nul = std::memchr(buffer, '\0', sizeof buffer);
        if (nul == nullptr) return std::nullopt;
        std::string name(buffer, static_cast<std::size_t>(static_cast<const char*>(nul) - buffer));
        if (!text::is_valid_utf8(name)) return std::nullopt;
        return name;
    };
    sources.hostname_file = []() -> std::optional<std::string> {
        // The trailing newline usual in this file is removed later by the trimming in
        // clean_hostname.
        auto contents = files::read_small_file("/etc/hostname", kMaxHostnameFile);
        if (!contents || !text::is_valid_utf8(*contents)) return std::nullopt;
        return std::move(*contents);
    };
    sources.hostname_variable = []() -> std::optional<std::string> {
        const char* value = std::getenv("HOSTNAME");
        if (value == nullptr || !text::is_valid_utf8(value)) return std::nullopt;
        return std::string(value);
    };
    return sources;
}

std::string host_name(const HostNameSources& sources) {
    for (const auto* source : {&sources.system_name, &sources.hostname_file, &sources.hostname_variable}) {
        // A source left empty, as a default-constructed std::function, is skipped rather than
        // called.
        if (!*source) continue;
        if (auto name = (*source)(); name) {
            if (auto cleaned = clean_hostname(*name)) return *cleaned;
        }
    }
    return "unknown-host";
}

std::string host_name() { return host_name(system_host_name_sources()); }

}  // namespace wendlow::host_identity
