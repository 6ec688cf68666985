// Arbitrary bytes as the SVG document of a colour glyph, screened, parsed, measured and drawn onto a small
// canvas as the SVG glyph helper draws it: every input must end without a crash, a hang, or a write outside
// the canvas. Documents the screen refuses never reach librsvg, as in the helper.
// The first byte picks the glyph (its element is "glyph0" to "glyph3") and the scale; the rest is the
// document. Seeds: fuzz/seeds/svg_glyph_fuzzer (written by make_svg_glyph_seeds.py).

#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <fstream>
#include <span>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "font/grid/svg_glyph.h"
#include "font/svg_helper/svg_document_filter.h"

// libxml2 leaks the values of entities it declared when it gives up on a document (a malformed declaration,
// an expansion without end). We do not build libxml2, and Debian's has no frame pointers: a leak's stack ends
// at its first libxml2 frame, which has no name unless a symbolizer runs, so only the library's name matches
// every time. fontconfig (which text in a document starts) keeps process-lifetime caches. Nothing of ours is
// excused.
extern "C" const char* __lsan_default_suppressions() { return "leak:libxml2.so\nleak:libfontconfig\n"; }

namespace {

// The element and attribute names of the dictionary ("<name" and " name=\""): others count as one unknown
// name, so a mutation that garbles a name is no new feature.
std::unordered_set<std::string>& knownNames() {
    static std::unordered_set<std::string> names;
    return names;
}

void readKnownNames() {
    std::ifstream dictionary(WENDLOW_SVG_GLYPH_DICTIONARY);
    for (std::string line; std::getline(dictionary, line);) {
        if (line.starts_with("\"<") && line.size() > 3 && line[2] != '/' && line[2] != '!' && line[2] != '?') {
            knownNames().insert(line.substr(2, line.size() - 3));
        } else if (line.starts_with("\" ") && line.ends_with("=\\\"\"")) {
            knownNames().insert(line.substr(2, line.size() - 7));
        }
    }
}

// librsvg is Debian's build, without coverage, so libFuzzer sees only our own code: every document that
// passes the screen looks alike, and it keeps none of them. These counters stand in for librsvg's own: one
// per element name, per element in its parent, per attribute of an element, per kind of error, and per how
// much of the canvas a drawing painted.
constexpr std::size_t kFeatureCount = 1 << 14;
__attribute__((used, section("__libfuzzer_extra_counters"))) std::uint8_t gFeatures[kFeatureCount];

std::string_view known(std::string_view name) {
    return knownNames().contains(std::string(name)) ? name : std::string_view("?");
}

std::uint64_t hashOf(std::string_view text, std::uint64_t seed) {
    std::uint64_t hash = 0xcbf29ce484222325ull ^ (seed * 0x100000001b3ull);
    for (const char c : text) hash = (hash ^ static_cast<std::uint8_t>(c)) * 0x100000001b3ull;
    return hash;
}

void count(std::uint64_t hash) {
    std::uint8_t& counter = gFeatures[hash % kFeatureCount];
    if (counter != 0xFF) ++counter;
}

bool isNameByte(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == ':' || c == '-' ||
           c == '_' || c == '.' || c == '!' || c == '?';
}

// Element and attribute names as a lenient reader of the markup sees them; nothing here decides validity.
void countMarkup(std::string_view text) {
    std::array<std::uint64_t, 32> open{};
    std::size_t depth = 0;
    std::size_t at = 0;
    auto name = [&] {
        const std::size_t start = at;
        while (at < text.size() && isNameByte(text[at])) ++at;
        return text.substr(start, at - start);
    };
    while ((at = text.find('<', at)) != std::string_view::npos) {
        ++at;
        if (at < text.size() && text[at] == '/') {
            ++at;
            if (depth > 0) --depth;
            continue;
        }
        const std::string_view element = known(name());
        const std::uint64_t id = hashOf(element, 1);
        count(id);
        count(hashOf(element, depth == 0 ? 2 : open[std::min(depth, open.size()) - 1]));
        bool empty = false;
        while (at < text.size() && text[at] != '>' && text[at] != '<') {
            if (text[at] == '/') empty = true;
            if (text[at] == '"' || text[at] == '\'') {
                const std::size_t end = text.find(text[at], at + 1);
                if (end == std::string_view::npos) return;
                at = end + 1;
                continue;
            }
            const std::string_view attribute = name();
            if (attribute.empty()) {
                ++at;
            } else {
                count(hashOf(known(attribute), id));
                empty = false;
            }
        }
        if (!empty && !element.empty() && element[0] != '!' && element[0] != '?') {
            if (depth < open.size()) open[depth] = id;
            ++depth;
        }
    }
}

// An error's kind: the start of its message, before the position and the names that vary from input to input
// (libxml2's errors give a domain and a code, then "on line").
void countError(std::string_view stage, std::string_view message) {
    message = message.substr(0, std::min(message.find(" on line"), std::size_t{60}));
    count(hashOf(message, hashOf(stage, 3)));
}

}  // namespace

// The flags this target runs with unless the command line gives its own (the later flag wins): a document
// that hangs librsvg is reported within seconds instead of libFuzzer's twenty minutes, and mutations splice
// in SVG's element and attribute names.
extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
    static std::string timeout = "-timeout=" + std::to_string(WENDLOW_SVG_GLYPH_FUZZER_TIMEOUT);
    static std::string dictionary = std::string("-dict=") + WENDLOW_SVG_GLYPH_DICTIONARY;
    static std::vector<char*> arguments;
    readKnownNames();
    arguments.assign(*argv, *argv + *argc);
    std::vector<char*> defaults{timeout.data()};
    struct stat file {};
    if (::stat(WENDLOW_SVG_GLYPH_DICTIONARY, &file) == 0) defaults.push_back(dictionary.data());
    arguments.insert(arguments.begin() + 1, defaults.begin(), defaults.end());
    arguments.push_back(nullptr);
    *argc = static_cast<int>(arguments.size() - 1);
    *argv = arguments.data();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 1) return 0;
    const std::uint16_t glyph = data[0] & 3;
    const std::span<const std::uint8_t> bytes(data + 1, size - 1);
    auto screened = vessa::font::screenSvgDocument(bytes);
    if (!screened) {
        countError("screen", screened.error());
        return 0;
    }
    // Only documents librsvg sees count their markup: the corpus grows towards what it draws, not towards
    // more ways to be refused.
    countMarkup(std::string_view(reinterpret_cast<const char*>(screened->data()), screened->size()));
    auto document = vessa::font::SvgGlyphDocument::parse(*screened, glyph, 1000);
    if (!document) {
        countError("parse", document.error());
        return 0;
    }
    if (auto ink = document->inkRect(); !ink) countError("measure", ink.error());
    // The em square onto 24 pixels, or a tiny part of it onto them, or all of it onto less than one.
    constexpr double kScales[] = {0.024, 2.0, 0.0005, 0.024};
    const double scale = kScales[(data[0] >> 2) & 3];
    constexpr std::uint32_t kSide = 24;
    std::array<std::uint8_t, kSide * kSide * 4> pixels{};
    auto drawn = document->draw(pixels.data(), kSide, kSide,
                                {.xx = scale, .yx = 0, .xy = -0.2 * scale, .yy = scale, .x0 = 2, .y0 = kSide - 2});
    if (!drawn) {
        countError("draw", drawn.error());
        return 0;
    }
    std::uint32_t painted = 0;
    for (std::size_t i = 3; i < pixels.size(); i += 4) painted += pixels[i] != 0;
    count(hashOf("painted", std::bit_width(painted)));
    return 0;
}
