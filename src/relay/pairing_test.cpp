/*
 * Checks the pairing record end to end: the exact JSON of both connection modes, a real host-name
 * lookup, refusal of an oversized payload, the half-block drawing of a version-1 symbol, and an
 * outside decoder reading a drawn symbol back as the payload. Every case uses one fixed key, so
 * every expected string holds the same psk.
 */
#include "relay/pairing.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "support/child_process.h"

namespace wendlow::relay {
namespace {

// Byte i is i*8+3, from 3 up to 251, so the key has 32 distinct, known bytes.
PairingKey counting_key() {
    PairingKey key;
    for (std::size_t i = 0; i < key.size(); ++i) key[i] = static_cast<std::uint8_t>(i * 8 + 3);
    return key;
}

// Without a fingerprint the record is version 1 with no optional keys; with one it is version 2
// and ends with connection and tls_cert_sha256. The quotes in the host name must come out escaped.
TEST(PairingPayload, ExactBytesForBothModes) {
    struct Case {
        std::optional<std::string> fingerprint;
        std::string endpoint;
        std::string expected;
    };
    const std::string psk = "AwsTGyMrMztDS1NbY2tze4OLk5ujq7O7w8vT2-Pr8_s";
    const Case cases[] = {
        {std::nullopt, "wss://abc-def.trycloudflare.com",
         R"({"kind":"wendlow-mobile","version":1,"endpoint":"wss://abc-def.trycloudflare.com",)"
         R"("noise":"Noise_NNpsk0_25519_ChaChaPoly_BLAKE2s","psk":")" + psk +
             R"(","api":"/v1/fennet","client":"/v1/fennet-client","hostname":"my \"box\"","os_name":"linux"})"},
        {"q1w2e3", "wss://192.168.1.20:10001",
         R"({"kind":"wendlow-mobile","version":2,"endpoint":"wss://192.168.1.20:10001",)"
         R"("noise":"Noise_NNpsk0_25519_ChaChaPoly_BLAKE2s","psk":")" + psk +
             R"(","api":"/v1/fennet","client":"/v1/fennet-client","hostname":"my \"box\"","os_name":"linux",)"
             R"("connection":"direct","tls_cert_sha256":"q1w2e3"})"},
    };
    for (const auto& c : cases) {
        auto info = ConnectionInfo::build(c.endpoint, counting_key(), c.fingerprint, "my \"box\"");
        ASSERT_TRUE(info) << info.error();
        EXPECT_EQ((*info)->payload, c.expected);
        // 32 key bytes in base64 without padding take ceil(32*4/3) = 43 characters, all from the
        // URL-safe alphabet.
        EXPECT_EQ((*info)->pairing.psk.size(), 43u);
        EXPECT_EQ((*info)->pairing.psk.find_first_not_of(
                      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_"),
                  std::string::npos);
    }
}

TEST(PairingPayload, RealHostLookupAndOversizedPayload) {
    auto info = ConnectionInfo::with_tls("wss://a.trycloudflare.com", counting_key(), std::nullopt);
    ASSERT_TRUE(info) << info.error();
    EXPECT_FALSE((*info)->pairing.hostname.empty());
    // A version-v symbol is 4v+17 modules wide, e.g. 21 for version 1.
    EXPECT_EQ((*info)->symbol.width, (*info)->symbol.version * 4 + 17);

    // A payload beyond what a level-M symbol holds is an error, not a truncated code.
    auto too_long = ConnectionInfo::build("wss://x", counting_key(), std::nullopt, std::string(2400, 'n'));
    // A 2400-byte host name alone exceeds what the largest level-M symbol holds in byte mode.
    EXPECT_FALSE(too_long.has_value());
}

std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    for (std::size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1) {
        lines.push_back(text.substr(start, end - start));
    }
    // Text after the last newline is not returned, so this check fails the test if any is left.
    EXPECT_EQ(start, text.size()) << "the drawing ends with a newline";
    return lines;
}

std::size_t code_points(const std::string& line) {
    std::size_t count = 0;
    // UTF-8 continuation bytes have the form 10xxxxxx; counting the other bytes counts characters,
    // so a three-byte half block counts once.
    for (unsigned char c : line) count += (c & 0xC0) != 0x80;
    return count;
}

TEST(TerminalQr, VersionOneSymbolDrawing) {
    const auto symbol = encode_qr("wendlow");
    ASSERT_TRUE(symbol);
    ASSERT_EQ(symbol->version, 1);
    ASSERT_EQ(symbol->width, 21);

    const auto plain = lines_of(terminal_qr(*symbol, false));
    // 21 modules and a 4-module border on each side give 29 rows and 29 columns; two rows per line
    // make 15 lines, the last carrying only border row 28.
    ASSERT_EQ(plain.size(), 15u);
    for (const auto& line : plain) EXPECT_EQ(code_points(line), 29u);
    EXPECT_EQ(plain[0], std::string(29, ' '));
    EXPECT_EQ(plain[1], std::string(29, ' '));
    EXPECT_EQ(plain[14], std::string(29, ' '));
    // Rows 4 and 5 start with the top of the finder pattern: a full block, five upper halves, a full block.
    EXPECT_TRUE(plain[2].starts_with("    \u2588\u2580\u2580\u2580\u2580\u2580\u2588")) << plain[2];
    // Row 24 is the symbol's last row, row 25 quiet zone: only upper halves or spaces on line 12.
    EXPECT_EQ(plain[12].find("\u2584"), std::string::npos);
    EXPECT_EQ(plain[12].find("\u2588"), std::string::npos);
    EXPECT_NE(plain[12].find("\u2580"), std::string::npos);

    const auto coloured = lines_of(terminal_qr(*symbol, true));
    ASSERT_EQ(coloured.size(), 15u);
    for (std::size_t i = 0; i < coloured.size(); ++i) {
        EXPECT_EQ(coloured[i], "\x1b[0;30;47m" + plain[i] + "\x1b[0m");
    }
    EXPECT_EQ(terminal_qr(*symbol, false).find('\x1b'), std::string::npos);
}

TEST(TerminalQr, IndependentDecoderReadsThePayloadBack) {
    const char* zbarimg = "/usr/bin/zbarimg";
    // zbarimg is needed at this fixed path; without it the test fails rather than skips.
    ASSERT_EQ(access(zbarimg, X_OK), 0) << "zbarimg (Debian package zbar-tools) is not installed";
    auto info = ConnectionInfo::build("wss://192.168.1.20:10001", counting_key(), "fingerprint-text", "studio");
    ASSERT_TRUE(info);
    const auto& symbol = (*info)->symbol;

    // A plain grey-map with a 4-module border, 4 pixels per module.
    const int scale = 4, size = (symbol.width + 8) * scale;
    const auto dir = std::filesystem::temp_directory_path() / ("wendlow-qr-" + std::to_string(getpid()));
    std::filesystem::create_directories(dir);
    const auto image = dir / "symbol.pgm";
    {
        std::ofstream out(image, std::ios::binary);
        // Binary greyscale PGM: a header with width, height and maximum 255, then one byte per
        // pixel, 0 for dark and 255 for light.
        out << "P5\n" << size << " " << size << "\n255\n";
        for (int py = 0; py < size; ++py) {
            for (int px = 0; px < size; ++px) {
                const int x = px / scale - 4, y = py / scale - 4;
                const bool dark = x >= 0 && y >= 0 && x < symbol.width && y < symbol.width && symbol.dark(x, y);
                out.put(dark ? '\0' : '\xff');
            }
        }
    }
    const auto result = test_support::run_child({zbarimg, "--quiet", "--raw", image.string()});
    std::filesystem::remove_all(dir);
    ASSERT_EQ(result.status, 0) << result.err;
    // With --quiet and --raw zbarimg prints only the decoded text and a newline.
    EXPECT_EQ(result.out, (*info)->payload + "\n");
}

}  // namespace
}  // namespace wendlow::relay
