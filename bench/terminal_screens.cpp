/*
 * Cuts terminal output into screenfuls for the renderer benchmarks and supplies that output,
 * either read from a file named on the command line or generated as coloured words. outputArgument
 * yields the bytes, and outputScreens splits them into screens that each begin from a reset,
 * cleared display.
 */
#include "terminal_screens.h"

#include <cstdio>
#include <fstream>
#include <iterator>

#include <fmt/format.h>

#include "file_argument.h"

namespace bench {

std::vector<std::string> outputScreens(const std::string& text, std::uint16_t rows, std::size_t maxScreens) {
    std::vector<std::string> screens;
    std::size_t at = 0;
    while (at < text.size() && screens.size() < maxScreens) {
        // Resetting SGR, homing and clearing first keeps colour and cursor position from carrying
        // over between screens.
        std::string screen = "\x1b[m\x1b[H\x1b[2J";
        // One row stays free, so 24 rows take 23 lines and the last newline cannot scroll.
        for (std::uint16_t line = 0; line + 1 < rows && at < text.size(); ++line) {
            std::size_t end = text.find('\n', at);
            // A final line without a newline is taken whole.
            end = end == std::string::npos ? text.size() : end + 1;
            screen.append(text, at, end - at);
            at = end;
        }
        screens.push_back(std::move(screen));
    }
    // A lone screen gets a copy with a trailing space, so the two differ.
    if (screens.size() == 1) screens.push_back(screens.front() + " ");
    return screens;
}

std::optional<std::string> outputArgument(int argc, char** argv, std::vector<char*>& args) {
    auto [file, benchmarkArgs] = wendlow::bench::split_file_argument(argc, argv);
    args = std::move(benchmarkArgs);
    if (file == nullptr) return colouredWords();
    std::ifstream in(file, std::ios::binary);
    if (!in) {
        std::fprintf(stderr, "%s: cannot read %s\n", argv[0], file);
        return std::nullopt;
    }
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::string colouredWords() {
    std::string text;
    const char* words[] = {"render", "state", "cells", "glyph", "shaping", "cache", "frame", "row"};
    for (int line = 0; line < 400; ++line) {
        for (int column = 0; column < 24; ++column) {
            text += fmt::format("\x1b[{}m{}\x1b[m ", 31 + (line + column) % 7, words[(line * 3 + column) % 8]);
        }
        text += "\r\n";
    }
    return text;
}

}  // namespace bench
