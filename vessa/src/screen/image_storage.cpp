#include "screen/image_storage.h"

#include <atomic>

namespace vessa {
namespace {

std::uint64_t freshGeneration() {
    static std::atomic<std::uint64_t> counter{0};
    return ++counter;
}

}  // namespace

void ImageStorage::init(const ImageStorageOptions& options) {
    options_ = options;
    dirty = false;
    generation_ = freshGeneration();
}

void ImageStorage::setLimit(std::uint64_t bytes) {
    limit_ = bytes;
    if (bytes == 0) generation_ = freshGeneration();
}

void ImageStorage::deinit(PageList&) {}

}  // namespace vessa
