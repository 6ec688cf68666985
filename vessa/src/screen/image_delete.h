#pragma once
// What a graphics delete command removes, by the letter of its d key. It lives beside the image
// store, which carries it out, so that the terminal's clear-screen path needs no protocol code.

#include <cstdint>
#include <variant>

namespace vessa {

// Upper-case letters set deleteData: images left without placements are freed too.
struct GraphicsDelete {
    struct All {};
    struct ById {
        std::uint32_t imageId = 0;
        std::uint32_t placementId = 0;
    };
    struct ByNumber {
        std::uint32_t imageNumber = 0;
        std::uint32_t placementId = 0;
    };
    struct AtCursor {};
    struct AnimationFrames {
        std::uint32_t imageId = 0;
        std::uint32_t imageNumber = 0;
        std::uint32_t frame = 0;
    };
    struct AtCell {
        std::uint32_t x = 0;
        std::uint32_t y = 0;
    };
    struct AtCellZ {
        std::uint32_t x = 0;
        std::uint32_t y = 0;
        std::int32_t z = 0;
    };
    struct IdRange {
        std::uint32_t first = 0;
        std::uint32_t last = 0;
    };
    struct Column {
        std::uint32_t x = 0;
    };
    struct Row {
        std::uint32_t y = 0;
    };
    struct ZIndex {
        std::int32_t z = 0;
    };
    using Selector = std::variant<All, ById, ByNumber, AtCursor, AnimationFrames, AtCell, AtCellZ, IdRange,
                                  Column, Row, ZIndex>;

    std::uint32_t imageId = 0;      // i
    std::uint32_t imageNumber = 0;  // I
    std::uint32_t placementId = 0;  // p
    Selector selector;
    bool deleteData = false;
};

}  // namespace vessa
