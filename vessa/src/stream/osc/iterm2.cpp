/*
 * Recognises OSC 1337 "Key=value" commands. The key is looked up in a compile-time table grouped
 * by name length and compared ignoring ASCII case. Only CurrentDir and Copy produce commands, a
 * working-directory report and a clipboard write; every other key, listed or not, yields nothing.
 */
#include "stream/osc/iterm2.h"

#include <algorithm>
#include <array>
#include <string_view>

#include "os/by_length_index.h"

namespace vessa::osc {
namespace {

// other stands for every listed key that is ignored, so a listed key and an unlisted one end the
// same way.
enum class Key : std::uint8_t { other, copy, current_dir };

struct NamedKey {
    std::string_view name;
    Key key;
};

// Every key of the protocol; only two of them lead to a command.
constexpr std::array<NamedKey, 36> kKeys{{
    {"Copy", Key::copy},
    {"File", Key::other},
    {"Block", Key::other},
    {"Button", Key::other},
    {"Custom", Key::other},
    {"EndCopy", Key::other},
    {"FileEnd", Key::other},
    {"OpenURL", Key::other},
    {"SetMark", Key::other},
    {"Disinter", Key::other},
    {"FilePart", Key::other},
    {"SetColors", Key::other},
    {"CurrentDir", Key::current_dir},
    {"RemoteHost", Key::other},
    {"SetProfile", Key::other},
    {"SetUserVar", Key::other},
    {"StealFocus", Key::other},
    {"CursorShape", Key::other},
    {"SetKeyLabel", Key::other},
    {"PopKeyLabels", Key::other},
    {"AddAnnotation", Key::other},
    {"MultipartFile", Key::other},
    {"PushKeyLabels", Key::other},
    {"RequestUpload", Key::other},
    {"ReportCellSize", Key::other},
    {"ReportVariable", Key::other},
    {"SetBadgeFormat", Key::other},
    {"UnicodeVersion", Key::other},
    {"ClearScrollback", Key::other},
    {"CopyToClipboard", Key::other},
    {"RequestAttention", Key::other},
    {"AddHiddenAnnotation", Key::other},
    {"ClearCapturedOutput", Key::other},
    {"HighlightCursorLine", Key::other},
    {"SetBackgroundImageFile", Key::other},
    {"ShellIntegrationVersion", Key::other},
}};

// The lengths of the shortest and longest names in kKeys; lookup rejects any name outside this
// range before touching the index.
constexpr std::size_t kShortest = 4;
constexpr std::size_t kLongest = 23;

constexpr auto kByLength = ByLengthIndex<NamedKey, kKeys.size(), kLongest>::build(kKeys);
static_assert(kByLength.complete() && kByLength.first[kShortest] == 0, "every key is 4 to 23 bytes long");

// The four-iterator std::equal returns false when the lengths differ, so a prefix of a name never
// matches.
bool equalsIgnoringAsciiCase(std::string_view a, std::string_view b) {
    const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    return std::equal(a.begin(), a.end(), b.begin(), b.end(), [&](char x, char y) { return lower(x) == lower(y); });
}

// Only names of the same length are compared, so "currentdir" is checked against the 10-byte names
// alone and matches CurrentDir despite its case.
std::optional<Key> lookup(std::string_view name) {
    if (name.size() < kShortest || name.size() > kLongest) return std::nullopt;
    for (const NamedKey& named : kByLength.ofLength(name.size())) {
        if (equalsIgnoringAsciiCase(named.name, name)) return named.key;
    }
    return std::nullopt;
}

}  // namespace

std::optional<OscCommand> parseIterm2(std::span<char> text) {
    const auto equals = std::find(text.begin(), text.end(), '=');
    if (equals == text.end()) return std::nullopt;  // no value: none of the keys we act on
    *equals = '\0';
    const std::string_view name(text.data(), static_cast<std::size_t>(equals - text.begin()));
    const std::string_view value(&*equals + 1, static_cast<std::size_t>(text.end() - equals - 1));
    const std::optional<Key> key = lookup(name);
    if (!key || value.empty()) return std::nullopt;
    switch (*key) {
        case Key::current_dir: return OscCommand{ReportPwd{value}};
        case Key::copy:
            // ":data" sets the clipboard; ":?" would ask for it, which is not answered.
            if (value[0] != ':' || value == ":" || value == ":?") return std::nullopt;
            return OscCommand{ClipboardContents{'c', value.substr(1), OscTerminator::st}};
        case Key::other: return std::nullopt;
    }
    return std::nullopt;
}

}  // namespace vessa::osc
