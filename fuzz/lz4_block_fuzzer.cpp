// Feeds arbitrary blocks to the page codec's decoder, and round-trips the same bytes.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "screen/lz4_block.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto* input = reinterpret_cast<const std::byte*>(data);
    // Decode into a few output sizes, including the exact one a page needs. The fixed sizes keep their
    // buffers from input to input (a fresh zeroed page cost more than the decoding); each buffer is
    // exactly as long as the output, so a write past it still stops the run.
    static std::vector<std::byte> empty;
    static std::vector<std::byte> small(64);
    static std::vector<std::byte> page(409'600);
    std::vector<std::byte> scaled(size * 4);
    for (std::vector<std::byte>* output : {&empty, &small, &scaled, &page})
        (void)vessa::lz4DecompressBlock(input, size, output->data(), output->size());
    std::vector<std::byte> compressed(size + size / 255 + 32);
    std::vector<std::uint32_t> table(vessa::kLz4HashEntries);
    auto length = vessa::lz4CompressBlock(input, size, compressed.data(), compressed.size(), table.data());
    if (!length) std::abort();
    std::vector<std::byte> restored(size);
    if (!vessa::lz4DecompressBlock(compressed.data(), *length, restored.data(), restored.size())) std::abort();
    if (size > 0 && std::memcmp(restored.data(), data, size) != 0) std::abort();
    return 0;
}
