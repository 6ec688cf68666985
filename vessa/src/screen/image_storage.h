#pragma once

#include <cstdint>

namespace vessa {

class PageList;

// The per-screen store of terminal images. Until the graphics protocols bring a real store,
// it keeps what the screen touches: the byte limit, the generation, and the dirty flag that
// tells the renderer to recompute placements after the viewport moved or rows scrolled off.
struct ImageStorageOptions {};

class ImageStorage {
public:
    bool dirty = false;

    void init(const ImageStorageOptions& options);
    // A limit of 0 drops everything and starts a fresh generation.
    void setLimit(std::uint64_t bytes);
    void deinit(PageList& pages);

    std::uint64_t limit() const { return limit_; }
    std::uint64_t generation() const { return generation_; }

private:
    std::uint64_t limit_ = 320 * 1000 * 1000;
    std::uint64_t generation_ = 0;
    ImageStorageOptions options_;
};

}  // namespace vessa
