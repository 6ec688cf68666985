// Writes the throughput corpora for vt_feed into a directory, one file per kind:
//
//   gen_vt_corpora DIR [--size BYTES] [--seed N]
//
// Each file is DIR/<kind>.vt, 32 MiB unless --size says otherwise; the same seed gives the
// same bytes on every machine.
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>

#include <fmt/format.h>

#include "vt_corpus.h"

namespace {

// Appended to every argument error message.
constexpr std::string_view kUsage = "usage: gen_vt_corpora DIR [--size BYTES] [--seed N]";

// Usage errors exit with 2, which keeps them apart from the 1 returned for directory or write
// failures.
int bad_arguments(const std::string& message) {
    fmt::print(stderr, "gen_vt_corpora: {} ({})\n", message, kUsage);
    return 2;
}

template <typename Number>
bool parse_number(std::string_view text, Number& value) {
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    // The whole text must parse and be positive, so "12x", "0" and a value that overflows Number
    // are all rejected.
    return error == std::errc{} && end == text.data() + text.size() && value > 0;
}

}  // namespace

int main(int argc, char** argv) {
    std::string directory;
    // 32 << 20 is 33,554,432 bytes, the 32 MiB default.
    std::size_t size = std::size_t{32} << 20;
    std::uint32_t seed = 1;
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        if (arg == "--size" || arg == "--seed") {
            if (i + 1 == argc) return bad_arguments(fmt::format("{} needs a value", arg));
            // The flag's value is the next argument, consumed here so the loop does not read it as
            // a directory.
            const std::string_view value = argv[++i];
            const bool ok = arg == "--size" ? parse_number(value, size) : parse_number(value, seed);
            if (!ok) return bad_arguments(fmt::format("{} needs a positive number, got '{}'", arg, value));
        } else if (arg.starts_with("-")) {
            return bad_arguments(fmt::format("unknown option '{}'", arg));
        } else if (directory.empty()) {
            directory = arg;
        } else {
            return bad_arguments(fmt::format("unexpected argument '{}'", arg));
        }
    }
    if (directory.empty()) return bad_arguments("no output directory given");

    std::error_code error;
    std::filesystem::create_directories(directory, error);
    if (error) {
        fmt::print(stderr, "gen_vt_corpora: cannot create {}: {}\n", directory, error.message());
        return 1;
    }
    for (const auto& kind : wendlow::bench::vt_corpus_kinds()) {
        // Every kind is generated with the same size and seed.
        const std::string corpus = wendlow::bench::generate_vt_corpus(kind.corpus, size, seed);
        const std::string path = (std::filesystem::path(directory) / (std::string(kind.name) + ".vt")).string();
        // Truncation replaces a corpus left by an earlier run.
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out.write(corpus.data(), static_cast<std::streamsize>(corpus.size()));
        // Closing before the check lets a failed final flush show up in the stream state.
        out.close();
        if (!out) {
            fmt::print(stderr, "gen_vt_corpora: cannot write {}: {}\n", path, std::strerror(errno));
            return 1;
        }
        fmt::print("{} {} bytes\n", path, corpus.size());
    }
    return 0;
}
