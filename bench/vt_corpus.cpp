#include "vt_corpus.h"

#include <array>
#include <random>

#include <fmt/format.h>

#include "unicode/utf8.h"

namespace wendlow::bench {
namespace {

constexpr std::array<VtCorpusKind, 6> kKinds{{
    {VtCorpus::Ascii, "ascii"},
    {VtCorpus::Sgr, "sgr"},
    {VtCorpus::CjkEmoji, "cjk_emoji"},
    {VtCorpus::CursorUpdates, "cursor_updates"},
    {VtCorpus::StyleChurn, "style_churn"},
    {VtCorpus::Graphemes, "graphemes"},
}};

// std::mt19937 gives the same sequence everywhere; the standard distributions do not, so
// ranges are cut from its output directly.
class Random {
public:
    explicit Random(std::uint32_t seed) : engine_(seed) {}
    // A number in [low, high].
    std::uint32_t between(std::uint32_t low, std::uint32_t high) { return low + engine_() % (high - low + 1); }
    bool oneIn(std::uint32_t n) { return engine_() % n == 0; }

private:
    std::mt19937 engine_;
};


void append_word(std::string& out, Random& random, std::uint32_t length) {
    for (std::uint32_t i = 0; i < length; ++i) out += static_cast<char>('a' + random.between(0, 25));
}

// Lines of 20 to 180 columns, some of them empty, as a build log or `cat` of a text file writes.
void ascii_line(std::string& out, Random& random) {
    if (random.oneIn(12)) {
        out += "\r\n";
        return;
    }
    const std::uint32_t width = random.between(20, 180);
    std::uint32_t column = 0;
    while (column < width) {
        const std::uint32_t length = random.between(1, 12);
        if (random.oneIn(6)) {
            out += fmt::format("{}", random.between(0, 99999));
        } else {
            append_word(out, random, length);
        }
        out += random.oneIn(10) ? ", " : " ";
        column += length + 1;
    }
    out += "\r\n";
}

// The styles of a colour theme, each written as one complete SGR sequence, in every colour form
// (basic, bright, 256-colour, 24-bit with semicolons and with colons) and with attributes.
// Highlighters and `ls --color` write a theme's few dozen styles over and over; a fresh random
// 24-bit colour on every span would instead make each page of scrollback hold thousands of
// distinct styles, which no real program writes.
const std::vector<std::string>& theme_styles() {
    static const std::vector<std::string> styles = [] {
        Random random(0x5EED);
        std::vector<std::string> out;
        for (int i = 0; i < 40; ++i) {
            std::string sgr = "\x1b[0";
            switch (i % 5) {
            case 0: sgr += fmt::format(";{}", 30 + random.between(0, 7)); break;
            case 1: sgr += fmt::format(";{}", 90 + random.between(0, 7)); break;
            case 2: sgr += fmt::format(";38;5;{}", random.between(16, 255)); break;
            case 3:
                sgr += fmt::format(";38;2;{};{};{}", random.between(0, 255), random.between(0, 255), random.between(0, 255));
                break;
            default:
                sgr += fmt::format(";38:2::{}:{}:{}", random.between(0, 255), random.between(0, 255), random.between(0, 255));
                break;
            }
            if (random.oneIn(3)) sgr += ";1";
            if (random.oneIn(5)) sgr += ";3";
            if (random.oneIn(6)) sgr += ";4";
            if (random.oneIn(6)) {
                sgr += fmt::format(";48;5;{}", random.between(232, 255));
            } else if (random.oneIn(6)) {
                sgr += fmt::format(";48;2;{};{};{}", random.between(0, 64), random.between(0, 64), random.between(0, 64));
            }
            out.push_back(sgr + "m");
        }
        return out;
    }();
    return styles;
}

void sgr_sequence(std::string& out, Random& random) {
    const std::vector<std::string>& styles = theme_styles();
    switch (random.between(0, 9)) {
    case 0: out += random.oneIn(2) ? "\x1b[0m" : "\x1b[m"; break;
    case 1: out += fmt::format("\x1b[0m\x1b[{}m", 30 + random.between(0, 7)); break;
    default: out += styles[random.between(0, static_cast<std::uint32_t>(styles.size()) - 1)]; break;
    }
}

// A line of 40 to 180 columns of words from `shortest` to `longest` letters, each after the SGR
// sequence `style` writes, ending with a reset.
template <typename StyleWriter>
void styled_words_line(std::string& out, Random& random, std::uint32_t shortest, std::uint32_t longest,
                       StyleWriter style) {
    const std::uint32_t width = random.between(40, 180);
    std::uint32_t column = 0;
    while (column < width) {
        style(out, random);
        const std::uint32_t length = random.between(shortest, longest);
        append_word(out, random, length);
        out += ' ';
        column += length + 1;
    }
    out += "\x1b[0m\r\n";
}

// Coloured words as a syntax highlighter or `ls --color` writes: an SGR every 2 to 8 characters.
void sgr_line(std::string& out, Random& random) { styled_words_line(out, random, 1, 7, sgr_sequence); }

// Wide text: Han, kana and Hangul, with emoji, ZWJ families and flags, and VS16 selectors.
void cjk_emoji_line(std::string& out, Random& random) {
    static constexpr const char* kSequences[] = {
        "\xF0\x9F\x91\xA8\xE2\x80\x8D\xF0\x9F\x91\xA9\xE2\x80\x8D\xF0\x9F\x91\xA7",  // family: man, woman, girl
        "\xF0\x9F\x8F\xB3\xEF\xB8\x8F\xE2\x80\x8D\xF0\x9F\x8C\x88",                  // rainbow flag
        "\xF0\x9F\x91\xA9\xE2\x80\x8D\xF0\x9F\x92\xBB",                              // woman technologist
        "\xE2\x9D\xA4\xEF\xB8\x8F",                                                  // heavy heart, VS16
        "\xE2\x98\xBA\xEF\xB8\x8F",                                                  // smiling face, VS16
        "\xE2\x9C\x94\xEF\xB8\x8F",                                                  // check mark, VS16
        "\xF0\x9F\x87\xAF\xF0\x9F\x87\xB5",                                          // flag: Japan
        "\xF0\x9F\x91\x8D\xF0\x9F\x8F\xBD",                                          // thumbs up, skin tone
    };
    const std::uint32_t width = random.between(20, 90);
    for (std::uint32_t i = 0; i < width; ++i) {
        const std::uint32_t pick = random.between(0, 99);
        if (pick < 55) {
            vessa::appendUtf8(out, random.between(0x4E00, 0x9FFF));
        } else if (pick < 65) {
            vessa::appendUtf8(out, random.between(0x3041, 0x3096));
        } else if (pick < 75) {
            vessa::appendUtf8(out, random.between(0xAC00, 0xD7A3));
        } else if (pick < 85) {
            vessa::appendUtf8(out, random.between(0x1F600, 0x1F64F));
        } else if (pick < 93) {
            out += kSequences[random.between(0, std::size(kSequences) - 1)];
        } else {
            out += random.oneIn(2) ? ' ' : static_cast<char>('a' + random.between(0, 25));
        }
    }
    out += "\r\n";
}

// Coloured words as truecolor highlighters, `lolcat` or coloured logs write them: every span is
// reset with ESC[0m; about one in seven carries a fresh random 24-bit colour, the others bold,
// underline or inverse with a basic or 256-colour foreground. Pages keep meeting styles they
// have never held.
void churn_sequence(std::string& out, Random& random) {
    out += "\x1b[0m";
    if (random.oneIn(7)) {
        out += fmt::format("\x1b[38;2;{};{};{}m", random.between(0, 255), random.between(0, 255), random.between(0, 255));
        return;
    }
    static constexpr const char* kAttributes[] = {"1", "4", "7", "1;4", "22"};
    const char* attribute = kAttributes[random.between(0, std::size(kAttributes) - 1)];
    if (random.oneIn(2)) {
        out += fmt::format("\x1b[{};{}m", attribute, 30 + random.between(0, 7));
    } else {
        out += fmt::format("\x1b[{};38;5;{}m", attribute, random.between(0, 255));
    }
}

void style_churn_line(std::string& out, Random& random) { styled_words_line(out, random, 2, 9, churn_sequence); }

// Words mixed with multi-code-point graphemes: CJK, emoji with skin tones, ZWJ families, flags,
// and letters followed by combining accents (e + U+0301) as decomposed text has them.
void graphemes_line(std::string& out, Random& random) {
    static constexpr const char* kSequences[] = {
        "\xF0\x9F\x91\xA8\xE2\x80\x8D\xF0\x9F\x91\xA9\xE2\x80\x8D\xF0\x9F\x91\xA7\xE2\x80\x8D\xF0\x9F\x91\xA6",  // family
        "\xF0\x9F\x91\xA9\xF0\x9F\x8F\xBD\xE2\x80\x8D\xF0\x9F\x92\xBB",  // woman technologist, skin tone
        "\xF0\x9F\x91\x8B\xF0\x9F\x8F\xBB",                                // waving hand, light skin tone
        "\xF0\x9F\x91\x8D\xF0\x9F\x8F\xBF",                                // thumbs up, dark skin tone
        "\xF0\x9F\x8F\xB3\xEF\xB8\x8F\xE2\x80\x8D\xF0\x9F\x8C\x88",  // rainbow flag
        "\xF0\x9F\x87\xAB\xF0\x9F\x87\xB7",                                // flag: France
        "\xF0\x9F\x87\xAF\xF0\x9F\x87\xB5",                                // flag: Japan
        "\xE2\x9D\xA4\xEF\xB8\x8F",                                          // heavy heart, VS16
    };
    static constexpr const char* kAccents[] = {"\xCC\x81", "\xCC\x80", "\xCC\x88", "\xCC\x82", "\xCC\xA7"};
    const std::uint32_t width = random.between(30, 160);
    std::uint32_t column = 0;
    while (column < width) {
        const std::uint32_t pick = random.between(0, 99);
        if (pick < 40) {
            // A word, some of its letters carrying a combining accent.
            const std::uint32_t length = random.between(2, 9);
            for (std::uint32_t i = 0; i < length; ++i) {
                out += static_cast<char>('a' + random.between(0, 25));
                if (random.oneIn(4)) out += kAccents[random.between(0, std::size(kAccents) - 1)];
            }
            column += length;
        } else if (pick < 65) {
            const std::uint32_t length = random.between(1, 6);
            for (std::uint32_t i = 0; i < length; ++i) vessa::appendUtf8(out, random.between(0x4E00, 0x9FFF));
            column += 2 * length;
        } else {
            out += kSequences[random.between(0, std::size(kSequences) - 1)];
            column += 2;
        }
        out += ' ';
        ++column;
    }
    out += "\r\n";
}

// One redraw of a 200 x 50 process list: a summary at the top, a header, then one row per
// process, each row placed with CUP and cleared to its end.
void cursor_frame(std::string& out, Random& random, std::uint32_t frame) {
    constexpr std::uint32_t kCols = 200;
    constexpr std::uint32_t kRows = 50;
    static constexpr const char* kCommands[] = {"systemd", "kworker/0:1", "sshd", "bash", "vim", "cc1plus",
                                                "ninja", "tmux: server", "postgres", "node", "python3", "top"};
    auto row = [&](std::uint32_t y, const std::string& text) {
        out += fmt::format("\x1b[{};1H", y);
        out += text.size() > kCols ? text.substr(0, kCols) : text;
        if (text.size() < kCols) out += "\x1b[K";
    };
    out += "\x1b[H";
    row(1, fmt::format("top - 10:{:02}:{:02} up 12 days,  3:04,  2 users,  load average: {}.{:02}, {}.{:02}, {}.{:02}",
                       frame / 60 % 60, frame % 60, random.between(0, 9), random.between(0, 99), random.between(0, 9),
                       random.between(0, 99), random.between(0, 9), random.between(0, 99)));
    row(2, fmt::format("Tasks: {} total,   {} running, {} sleeping,   0 stopped,   0 zombie", random.between(200, 400),
                       random.between(1, 9), random.between(190, 390)));
    row(3, fmt::format("%Cpu(s): {:2}.{} us,  {}.{} sy,  0.0 ni, {:2}.{} id,  0.0 wa,  0.0 hi,  0.1 si,  0.0 st",
                       random.between(0, 99), random.between(0, 9), random.between(0, 9), random.between(0, 9),
                       random.between(0, 99), random.between(0, 9)));
    row(4, fmt::format("MiB Mem :  32000.0 total,  {:5}.{} free,  {:5}.{} used,  {:5}.{} buff/cache",
                       random.between(1000, 20000), random.between(0, 9), random.between(1000, 20000),
                       random.between(0, 9), random.between(1000, 9000), random.between(0, 9)));
    row(5, "");
    // The header in reverse video across the whole row.
    out += fmt::format("\x1b[6;1H\x1b[7m{:<200}\x1b[m",
                       "    PID USER      PR  NI    VIRT    RES    SHR S  %CPU  %MEM     TIME+ COMMAND");
    for (std::uint32_t y = 7; y <= kRows; ++y) {
        std::string line = fmt::format(
            "{:7} {:<9} {:>3} {:>3} {:7} {:6} {:6} {} {:5}.{} {:5}.{} {:6}:{:02}.{:02} {}", random.between(1, 99999),
            random.oneIn(3) ? "root" : "wendlow", 20, 0, random.between(1000, 9999999), random.between(100, 999999),
            random.between(100, 99999), random.oneIn(8) ? 'R' : 'S', random.between(0, 99), random.between(0, 9),
            random.between(0, 99), random.between(0, 9), random.between(0, 999), random.between(0, 59),
            random.between(0, 99), kCommands[random.between(0, std::size(kCommands) - 1)]);
        // Long command lines fill the row to its last column.
        while (random.oneIn(3) && line.size() < kCols) line += " --option=" + std::to_string(random.between(0, 1 << 20));
        row(y, line);
    }
}

}  // namespace

std::span<const VtCorpusKind> vt_corpus_kinds() { return kKinds; }

std::optional<VtCorpus> vt_corpus_named(std::string_view name) {
    for (const VtCorpusKind& kind : kKinds) {
        if (kind.name == name) return kind.corpus;
    }
    return std::nullopt;
}

std::string generate_vt_corpus(VtCorpus corpus, std::size_t size, std::uint32_t seed) {
    Random random(seed);
    std::string out;
    out.reserve(size + 16 * 1024);
    std::uint32_t frame = 0;
    while (out.size() < size) {
        switch (corpus) {
        case VtCorpus::Ascii: ascii_line(out, random); break;
        case VtCorpus::Sgr: sgr_line(out, random); break;
        case VtCorpus::CjkEmoji: cjk_emoji_line(out, random); break;
        case VtCorpus::CursorUpdates: cursor_frame(out, random, frame++); break;
        case VtCorpus::StyleChurn: style_churn_line(out, random); break;
        case VtCorpus::Graphemes: graphemes_line(out, random); break;
        }
    }
    return out;
}

}  // namespace wendlow::bench
