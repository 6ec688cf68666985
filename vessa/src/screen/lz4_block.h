#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>

#include "os/errors.h"

namespace vessa {

// The LZ4 block format (no frame, no checksum), used to keep idle pages small.
inline constexpr std::size_t kLz4MaxInput = 2'113'929'216;  // 0x7E000000
inline constexpr std::size_t kLz4HashEntries = 4096;

// Compresses input into output; the table is scratch space of kLz4HashEntries words.
// Errors: OutputTooSmall, InputTooLarge.
std::expected<std::size_t, Error> lz4CompressBlock(const std::byte* input, std::size_t inputLength,
                                                   std::byte* output, std::size_t outputCapacity,
                                                   std::uint32_t* table);

// Decodes a block that must produce exactly outputLength bytes.
// Errors: TruncatedInput, InvalidOffset, OutputTooSmall, OutputSizeMismatch.
std::expected<void, Error> lz4DecompressBlock(const std::byte* input, std::size_t inputLength, std::byte* output,
                                              std::size_t outputLength);

}  // namespace vessa
