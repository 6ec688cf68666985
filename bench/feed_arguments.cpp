/*
 * Parses the feeding programs' command line into FeedArguments, then builds terminal options from
 * it. Arguments are scanned left to right: --cols and --rows consume the next argument, --dump and
 * the caller's listed switches set flags, any other argument starting with a dash is rejected, and
 * the first bare argument becomes the file. Each error prints one message and yields exit status
 * 2. feed_terminal_options adds the default scrollback limits to the chosen grid size.
 */
#include "feed_arguments.h"

#include <algorithm>
#include <charconv>

#include <fmt/format.h>

#include "default_scrollback.h"

namespace wendlow::bench {

namespace {

// Accepts only a whole decimal number from 1 to 65535: '80x' fails on trailing text, while '0' and
// '70000' fail the range check. On failure value is left unchanged.
bool parse_size(std::string_view text, std::uint16_t& value) {
    unsigned parsed = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), parsed);
    if (error != std::errc{} || end != text.data() + text.size() || parsed == 0 || parsed > 0xFFFF) return false;
    value = static_cast<std::uint16_t>(parsed);
    return true;
}

}  // namespace

std::variant<FeedArguments, int> parse_feed_arguments(std::string_view program, std::string_view usage,
                                                      std::initializer_list<std::string_view> switches,
                                                      int argc, char** argv) {
    const auto bad_arguments = [&](const std::string& message) {
        fmt::print(stderr, "{}: {} ({})\n", program, message, usage);
        return 2;
    };
    FeedArguments arguments;
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        if (arg == "--cols" || arg == "--rows") {
            // Without this check, a trailing --cols or --rows would read past the end of argv.
            if (i + 1 == argc) return bad_arguments(fmt::format("{} needs a number", arg));
            const std::string_view value = argv[++i];
            if (!parse_size(value, arg == "--cols" ? arguments.cols : arguments.rows)) {
                return bad_arguments(fmt::format("{} needs a number from 1 to 65535, got '{}'", arg, value));
            }
        } else if (arg == "--dump") {
            arguments.dump = true;
        } else if (std::find(switches.begin(), switches.end(), arg) != switches.end()) {
            arguments.switches.emplace(arg);
        } else if (arg.starts_with("-")) {
            return bad_arguments(fmt::format("unknown option '{}'", arg));
        } else if (arguments.file.empty()) {
            arguments.file = arg;
        } else {
            return bad_arguments(fmt::format("only one file can be fed, got '{}' and '{}'", arguments.file, arg));
        }
    }
    if (arguments.file.empty()) return bad_arguments("no file given");
    return arguments;
}

vessa::TerminalOptions feed_terminal_options(const FeedArguments& arguments) {
    const ScrollbackLimits scrollback = default_scrollback_limits();
    vessa::TerminalOptions options;
    options.cols = arguments.cols;
    options.rows = arguments.rows;
    options.maxScrollbackBytes = scrollback.bytes;
    options.maxScrollbackLines = scrollback.lines;
    return options;
}

}  // namespace wendlow::bench
