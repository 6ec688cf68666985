#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>

#include "terminal/terminal_ops_driver.h"

namespace vessa {
namespace {

// Random operation sequences with random arguments on small and odd sizes keep every page sound,
// on standard pages and on small ones, whose rows cross page boundaries far more often.
TEST(TerminalRandomOperations, KeepPagesSound) {
    for (const PageCapacity& capacity : {PageCapacity::standard(), PageCapacity::small()}) {
        std::mt19937 random(1234);
        for (int run = 0; run < 16; ++run) {
            std::vector<std::uint8_t> bytes(400);
            for (auto& b : bytes) b = static_cast<std::uint8_t>(random());
            const auto violations = test_support::runOperationBytes(bytes, PageMemory::system(), PageScan::WholeBlock, capacity);
            ASSERT_TRUE(violations.empty()) << capacity.format() << " run " << run << ": " << violations.front()
                                            << (violations.size() > 1 ? "; " + violations[1] : std::string());
        }
    }
}

// Inputs the operations fuzzer found, kept as they came; each names the fault it showed.
TEST(TerminalRandomOperations, FoundInputsKeepPagesSound) {
    struct Case {
        const char* fault;
        std::vector<std::uint8_t> bytes;
    };
    const Case cases[] = {
        {"a styled cursor's style reference was left on its page after scrolling far and clearing the screen and the "
         "scrollback",
         {0x24, 0x9b, 0xcd, 0xcd, 0xb6, 0xcd, 0xcd, 0xcd, 0x14, 0x0f, 0x23, 0x24, 0x9b, 0xcd, 0xcd, 0x3f, 0x36, 0xcd,
          0xcd, 0xcd, 0x26, 0xfb, 0x17, 0x0f, 0x1a, 0x3b, 0x00, 0x00, 0x00, 0x00, 0x0e, 0xa0, 0x6a, 0x6a, 0x6a, 0x02,
          0x6a, 0x00, 0x00, 0x00, 0x56, 0x46, 0x86, 0x12, 0xbc, 0x23, 0x3d, 0xcd, 0xcd, 0xcd, 0x22}},
    };
    for (const Case& c : cases) {
        for (const PageCapacity& capacity : {PageCapacity::standard(), PageCapacity::small()}) {
            const auto violations = test_support::runOperationBytes(c.bytes, PageMemory::system(), PageScan::WholeBlock, capacity);
            EXPECT_TRUE(violations.empty()) << c.fault << " (" << capacity.format() << "): " << violations.front()
                                            << (violations.size() > 1 ? "; " + violations[1] : std::string());
        }
    }
}

// A longer found input, kept as a file: copying a row into a page whose hyperlink ids were used up,
// with dead ones below the highest living id, rebuilt the page at the same size for ever (a rebuild
// keeps the ids). The copy must end, whatever the page size.
TEST(TerminalRandomOperations, FoundInputFilesEnd) {
    const char* data = std::getenv("WENDLOW_TEST_DATA_DIR");
    ASSERT_NE(data, nullptr);
    const std::filesystem::path file = std::filesystem::path(data) / "terminal_ops" / "rebuild_keeps_needing_rehash.bin";
    std::ifstream in(file, std::ios::binary);
    ASSERT_TRUE(in) << file;
    const std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(in)), {});
    for (const PageCapacity& capacity : {PageCapacity::standard(), PageCapacity::small()}) {
        const auto violations = test_support::runOperationBytes(bytes, PageMemory::system(), PageScan::WholeBlock, capacity);
        EXPECT_TRUE(violations.empty()) << capacity.format() << ": " << violations.front();
    }
}

}  // namespace
}  // namespace vessa
