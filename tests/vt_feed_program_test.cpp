// Runs bench/vt_feed and the corpus generator as someone measuring the terminal would, and checks
// their output and errors.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <algorithm>
#include <cctype>
#include <cstdio>

#include "support/child_process.h"
#include "support/temp_dir.h"

namespace wendlow {
namespace {

using test_support::run_child;

// Puts the bench program's path in front so the list can go straight to run_child as argv. The
// caller's vector is taken by value and stays unchanged.
std::vector<std::string> vt_feed(std::vector<std::string> arguments) {
    arguments.insert(arguments.begin(), VT_FEED_EXECUTABLE);
    return arguments;
}

// Binary mode keeps escape sequences, CR/LF and multibyte text byte for byte. An existing file is
// truncated, so a loop can reuse one path.
void write_file(const std::string& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary);
    out << bytes;
}

// "<digits>.<digit> MB/s" and a newline.
bool is_throughput_line(std::string_view line) {
    // Checks the text the program writes to stderr, which must be exactly one throughput line.
    constexpr std::string_view kUnit = " MB/s\n";
    if (!line.ends_with(kUnit)) return false;
    line.remove_suffix(kUnit.size());
    const std::size_t dot = line.find('.');
    auto digits = [](std::string_view text) {
        return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) { return std::isdigit(static_cast<unsigned char>(c)); });
    };
    // For "12.5 MB/s\n", stripping the unit leaves "12.5". The dot is at 2 and the size is 4, and
    // 4 - 2 == 2, so exactly one digit follows the dot. "12.50", ".5" and "12" all fail.
    return dot != std::string_view::npos && digits(line.substr(0, dot)) && line.size() - dot == 2 &&
           digits(line.substr(dot + 1));
}

// FNV-1a 64: start from the FNV offset basis, then for each byte xor it in and multiply by the FNV
// prime, wrapping mod 2^64. The result prints as the program's rgba= field does.
std::string fnv1a64(std::initializer_list<unsigned char> bytes) {
    std::uint64_t hash = 0xCBF29CE484222325ull;
    for (const unsigned char b : bytes) hash = (hash ^ b) * 0x100000001B3ull;
    // Sixteen hex digits plus the terminating NUL; %016llx zero-pads short hashes.
    char text[17];
    std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(hash));
    return text;
}

TEST(VtFeedProgram, DumpsTheActiveScreenOneLinePerRow) {
    test_support::TempDir dir;
    // The size options go after --dump, and screen is the exact expected stdout, one newline per
    // row.
    struct Case {
        const char* name;
        std::string bytes;
        std::vector<std::string> size;
        std::string screen;
    };
    // In the default-size case, 201 'x' on a 200-column screen fill row one and wrap one 'x' onto
    // row two. That leaves 48 empty rows of the 50, each still ending in a newline.
    const Case cases[] = {
        // Trailing blanks trimmed, blank rows kept, a wide character once, a cleared row empty.
        {"trim and keep rows",
         "ab   \r\n\r\n\xe4\xb8\xad x\x1b[4;1Hgone\x1b[2K",
         {"--cols", "8", "--rows", "5"},
         "ab\n\n\xe4\xb8\xad x\n\n\n"},
        // Output beyond the last row scrolls: the dump is the active screen, not the scrollback.
        {"scrolled", "1\r\n2\r\n3\r\n4", {"--cols", "4", "--rows", "2"}, "3\n4\n"},
        // A full row wraps onto the next row.
        {"wrapped", "abcdefg", {"--rows", "3", "--cols", "5"}, "abcde\nfg\n\n"},
        // The default size is 200 x 50.
        {"default size", std::string(201, 'x'), {}, std::string(200, 'x') + "\nx\n" + std::string(48, '\n')},
        {"empty file", "", {"--cols", "3", "--rows", "2"}, "\n\n"},
    };
    for (const Case& c : cases) {
        // All cases share one path; write_file truncates it, so no bytes carry over from the
        // previous case.
        const std::string file = dir.file("output.vt");
        write_file(file, c.bytes);
        std::vector<std::string> arguments = {file, "--dump"};
        arguments.insert(arguments.end(), c.size.begin(), c.size.end());
        const auto result = run_child(vt_feed(arguments));
        EXPECT_EQ(result.status, 0) << c.name << ": " << result.err;
        EXPECT_EQ(result.out, c.screen) << c.name;
        // The throughput line goes to stderr even with --dump, so stdout holds only the screen.
        EXPECT_TRUE(is_throughput_line(result.err)) << c.name << ": " << result.err;
    }
}

// Images and placements the output left, after the screen: an RGB image shown at the cursor (which
// moves past it), a transmitted but unplaced image, and a second placement of the first further down.
TEST(VtFeedProgram, ImagesListsStoredImagesPlacementsAndTheCursor) {
    test_support::TempDir dir;
    const std::string file = dir.file("images.vt");
    // 2 x 1 RGB: "AQID" + "BAUG" is 01 02 03 04 05 06; 1 x 1 RGBA ff ff ff ff is "/////w==".
    write_file(file,
               "\x1b_Ga=T,f=24,s=2,v=1,i=3;AQIDBAUG\x1b\\"
               "\x1b_Ga=t,f=32,s=1,v=1,i=5,I=0;/////w==\x1b\\"
               "\x1b[3;4H\x1b_Ga=p,i=3,p=7,c=2,r=2,z=-1\x1b\\");
    // The image is stored as RGBA, so each RGB pixel gains an ff alpha byte. CSI 3;4H is 1-based
    // row 3, column 4, which shows as at=3,2 in 0-based column,row.
    const auto result = run_child(vt_feed({file, "--cols", "8", "--rows", "4", "--images"}));
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_TRUE(is_throughput_line(result.err)) << result.err;
    // FNV-1a 64 of 01 02 03 ff 04 05 06 ff and of ff ff ff ff.
    EXPECT_EQ(result.out,
              "image id=3 number=0 size=2x1 frames=1 rgba=" + fnv1a64({1, 2, 3, 255, 4, 5, 6, 255}) + "\n"
              "image id=5 number=0 size=1x1 frames=1 rgba=" + fnv1a64({255, 255, 255, 255}) + "\n"
              "placement image=3 id=0(internal) at=0,0 grid=1x1 z=0\n"
              "placement image=3 id=7 at=3,2 grid=2x2 z=-1\n"
              "cursor 5,3\n");
}

// With neither --dump nor --images, stdout stays empty and stderr still reports throughput.
TEST(VtFeedProgram, WithoutDumpPrintsOnlyTheThroughput) {
    test_support::TempDir dir;
    const std::string file = dir.file("output.vt");
    write_file(file, "hello\r\n");
    const auto result = run_child(vt_feed({file}));
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.out, "");
    EXPECT_TRUE(is_throughput_line(result.err)) << result.err;
}

TEST(VtFeedProgram, BadArgumentsAndUnreadableFilesAreClearErrors) {
    test_support::TempDir dir;
    const std::string file = dir.file("output.vt");
    write_file(file, "x");
    const std::string missing = dir.file("missing.vt");
    struct Case {
        std::vector<std::string> arguments;
        int status;
        std::string errorStart;
    };
    // Usage mistakes exit 2 and file problems exit 1. Only the start of each message is compared;
    // the last two include the system's error text.
    const Case cases[] = {
        {{}, 2, "vt_feed: no file given"},
        {{file, "--cols"}, 2, "vt_feed: --cols needs a number"},
        {{file, "--cols", "0"}, 2, "vt_feed: --cols needs a number from 1 to 65535, got '0'"},
        {{file, "--rows", "65536"}, 2, "vt_feed: --rows needs a number from 1 to 65535, got '65536'"},
        {{file, "--rows", "12x"}, 2, "vt_feed: --rows needs a number from 1 to 65535, got '12x'"},
        {{file, "--rows", "-3"}, 2, "vt_feed: --rows needs a number from 1 to 65535, got '-3'"},
        {{file, "--colour"}, 2, "vt_feed: unknown option '--colour'"},
        {{file, file}, 2, "vt_feed: only one file can be fed"},
        {{missing}, 1, "vt_feed: cannot open " + missing + ": No such file or directory"},
        {{dir.path().string()}, 1, "vt_feed: cannot read " + dir.path().string() + ": Is a directory"},
    };
    for (const Case& c : cases) {
        const auto result = run_child(vt_feed(c.arguments));
        // The last argument names the failing case in messages; an empty argument list shows as
        // "(none)".
        const std::string context = c.arguments.empty() ? "(none)" : c.arguments.back();
        EXPECT_EQ(result.status, c.status) << context;
        EXPECT_TRUE(result.err.starts_with(c.errorStart)) << context << ": " << result.err;
        // Exactly one newline means the error is a single line and no throughput line follows it.
        EXPECT_EQ(std::count(result.err.begin(), result.err.end(), '\n'), 1) << context << ": " << result.err;
        EXPECT_EQ(result.out, "") << context;
    }
}

// Same as vt_feed, but for the corpus generator.
std::vector<std::string> gen_vt_corpora(std::vector<std::string> arguments) {
    arguments.insert(arguments.begin(), GEN_VT_CORPORA_EXECUTABLE);
    return arguments;
}

TEST(GenVtCorporaProgram, WritesOneFileOfEachKindOfTheAskedSize) {
    test_support::TempDir dir;
    const std::string out = dir.file("corpora");
    // A fixed seed and a 5000-byte target for each corpus.
    const auto result = run_child(gen_vt_corpora({out, "--size", "5000", "--seed", "3"}));
    ASSERT_EQ(result.status, 0) << result.err;
    // Each kind must land in <out>/<name>.vt with at least the asked size, and stdout must mention
    // its path.
    for (const char* name : {"ascii", "sgr", "cjk_emoji", "cursor_updates"}) {
        const std::string path = out + "/" + name + ".vt";
        std::ifstream in(path, std::ios::binary);
        const std::string bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
        EXPECT_GE(bytes.size(), 5000u) << name;
        EXPECT_NE(result.out.find(path), std::string::npos) << name;
    }
}

TEST(GenVtCorporaProgram, BadArgumentsAreClearErrors) {
    test_support::TempDir dir;
    write_file(dir.file("file"), "x");
    struct Case {
        std::vector<std::string> arguments;
        int status;
        std::string errorStart;
    };
    // The last case asks for a directory beneath a regular file. Only the text up to ": " is
    // checked, since the reason comes from the system.
    const Case cases[] = {
        {{}, 2, "gen_vt_corpora: no output directory given"},
        {{dir.path().string(), "--size"}, 2, "gen_vt_corpora: --size needs a value"},
        {{dir.path().string(), "--size", "0"}, 2, "gen_vt_corpora: --size needs a positive number, got '0'"},
        {{dir.path().string(), "--seed", "x"}, 2, "gen_vt_corpora: --seed needs a positive number, got 'x'"},
        {{dir.path().string(), "--fast"}, 2, "gen_vt_corpora: unknown option '--fast'"},
        {{dir.file("file") + "/sub"}, 1, "gen_vt_corpora: cannot create " + dir.file("file") + "/sub: "},
    };
    for (const Case& c : cases) {
        const auto result = run_child(gen_vt_corpora(c.arguments));
        // The last argument identifies the case; an empty argument list shows as "(none)".
        const std::string context = c.arguments.empty() ? "(none)" : c.arguments.back();
        EXPECT_EQ(result.status, c.status) << context;
        EXPECT_TRUE(result.err.starts_with(c.errorStart)) << context << ": " << result.err;
    }
}

}  // namespace
}  // namespace wendlow
