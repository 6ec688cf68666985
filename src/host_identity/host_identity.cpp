#include "host_identity/host_identity.h"

#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>

#include "text/lossy_utf8.h"

namespace wendlow::host_identity {
namespace {

// Decodes the code point at `at` of well-formed UTF-8 and its length; ill-formed bytes count as
// one non-space, non-control unit so that they are never trimmed.
std::pair<char32_t, std::size_t> decode(std::string_view text, std::size_t at) {
    const auto byte = static_cast<unsigned char>(text[at]);
    std::size_t length = byte < 0x80 ? 1 : byte >> 5 == 0x6 ? 2 : byte >> 4 == 0xE ? 3 : byte >> 3 == 0x1E ? 4 : 0;
    if (length == 0 || at + length > text.size() || !text::is_valid_utf8(text.substr(at, length))) {
        return {U'\uFFFD', 1};
    }
    char32_t code = length == 1 ? byte : length == 2 ? byte & 0x1F : length == 3 ? byte & 0x0F : byte & 0x07;
    for (std::size_t i = 1; i < length; ++i) code = (code << 6) | (static_cast<unsigned char>(text[at + i]) & 0x3F);
    return {code, length};
}

bool is_white_space(char32_t c) {
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

bool is_control(char32_t c) { return c <= 0x1F || (c >= 0x7F && c <= 0x9F); }

std::string_view trim(std::string_view text) {
    std::size_t start = 0;
    while (start < text.size()) {
        const auto [code, length] = decode(text, start);
        if (!is_white_space(code)) break;
        start += length;
    }
    std::size_t end = start;
    for (std::size_t at = start; at < text.size();) {
        const auto [code, length] = decode(text, at);
        at += length;
        if (!is_white_space(code)) end = at;
    }
    return text.substr(start, end - start);
}

}  // namespace

std::optional<std::string> clean_hostname(std::string_view name) {
    std::string_view cleaned = trim(name);
    if (cleaned.ends_with(".local")) cleaned.remove_suffix(6);
    cleaned = trim(cleaned);
    if (cleaned.empty() || cleaned.size() >= 256) return std::nullopt;
    for (std::size_t at = 0; at < cleaned.size();) {
        const auto [code, length] = decode(cleaned, at);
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
        const void* nul = std::memchr(buffer, '\0', sizeof buffer);
        if (nul == nullptr) return std::nullopt;
        std::string name(buffer, static_cast<std::size_t>(static_cast<const char*>(nul) - buffer));
        if (!text::is_valid_utf8(name)) return std::nullopt;
        return name;
    };
    sources.hostname_file = []() -> std::optional<std::string> {
        std::ifstream file("/etc/hostname", std::ios::binary);
        if (!file) return std::nullopt;
        std::string contents((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
        if (file.bad() || !text::is_valid_utf8(contents)) return std::nullopt;
        return contents;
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
        if (!*source) continue;
        if (auto name = (*source)(); name) {
            if (auto cleaned = clean_hostname(*name)) return *cleaned;
        }
    }
    return "unknown-host";
}

std::string host_name() { return host_name(system_host_name_sources()); }

}  // namespace wendlow::host_identity
