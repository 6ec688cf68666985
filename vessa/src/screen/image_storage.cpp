/*
 * Implements the image store's byte accounting and eviction, the helpers that delete images and
 * placements, lookup by id or number, and the restore of pins after a scroll. Images and
 * placements live in two pmr maps that allocate from page memory through PageMemoryResource. Every
 * removal path keeps each image's placementCount, totalBytes and the page list's tracked pins in
 * step, either itself or through removePlacement and deleteImageNow. Removing placements can
 * orphan parent-located ones, so the callers here then run deleteOrphanedPlacements. Changes that
 * the renderer must see end in markChanged.
 */
#include "screen/image_storage.h"

#include <atomic>
#include <new>
#include <tuple>
#include <utility>

#include "os/log.h"
#include "screen/page_list.h"

namespace vessa {
namespace {

constexpr LogScope kImageStorageLog{"kitty_gfx"};

// Shared by every store in the process, so generations from different screens never repeat.
std::atomic<std::uint64_t> graphicsGenerationCounter{0};

// The eviction order, smallest first: unplaced before placed, n-flagged before not, older
// before newer, lower id before higher. Complete, so the map's order never decides.
auto evictionKey(const GraphicsImage& image) {
    // Classes: unplaced with the n flag 0, unplaced 1, placed with the n flag 2, placed 3. The
    // tuple then compares generation and id lexicographically.
    const unsigned evictionClass = (image.placementCount > 0 ? 2u : 0u) + (image.nFlag ? 0u : 1u);
    return std::tuple(evictionClass, image.generation, image.id);
}

}  // namespace

std::uint64_t nextGraphicsGeneration() {
    // fetch_add returns the old value, so the first generation handed out is 1. Relaxed order
    // still gives one total order of updates, so values are unique and increasing.
    return graphicsGenerationCounter.fetch_add(1, std::memory_order_relaxed) + 1;
}

void* PageMemoryResource::do_allocate(std::size_t bytes, std::size_t alignment) {
    // The page memory's allocate takes no alignment, so a request above max_align_t cannot be met.
    if (alignment > alignof(std::max_align_t)) throw std::bad_alloc();
    void* block = memory_->allocate(bytes);
    // memory_resource must throw rather than return null.
    if (block == nullptr) throw std::bad_alloc();
    return block;
}

void PageMemoryResource::do_deallocate(void* block, std::size_t bytes, std::size_t) {
    memory_->deallocate(block, bytes);
}

std::uint64_t GraphicsImage::byteSize() const {
    std::uint64_t size = data.size();
    if (animation)
        for (const AnimationFrame& frame : animation->frames) size += frame.data.size();
    return size;
}

std::vector<std::uint8_t>* GraphicsImage::frameData(std::uint32_t frame) {
    // The const overload holds the logic; casting away const is valid because *this is non-const
    // here.
    return const_cast<std::vector<std::uint8_t>*>(std::as_const(*this).frameData(frame));
}

const std::vector<std::uint8_t>* GraphicsImage::frameData(std::uint32_t frame) const {
    if (frame == 1) return &data;
    // Frame 0 yields null. With two extra frames, frames 2 and 3 map to indices 0 and 1, and frame
    // 4 fails the size check.
    if (frame < 2 || !animation || animation->frames.size() <= frame - 2) return nullptr;
    const std::vector<std::uint8_t>& bytes = animation->frames[frame - 2].data;
    return bytes.empty() ? nullptr : &bytes;
}

void GraphicsImage::deinit() {
    // Swapping with an empty vector releases the capacity, which clear would keep.
    std::vector<std::uint8_t>().swap(data);
    animation.reset();
}

std::expected<void, Error> LoadingImage::appendData(std::span<const std::uint8_t> bytes) {
    // An empty chunk succeeds even when the buffer is already at the limit.
    if (bytes.empty()) return {};
    // The limit applies to the running total: a buffer 10 bytes short of it rejects an 11-byte
    // chunk whole.
    if (data.size() + bytes.size() > kMaxUploadBytes) {
        kImageStorageLog.warning("image data too large max_size={}", kMaxUploadBytes);
        return std::unexpected(Error::InvalidData);
    }
    try {
        data.insert(data.end(), bytes.begin(), bytes.end());
    } catch (const std::bad_alloc&) {
        return std::unexpected(Error::OutOfMemory);
    }
    return {};
}

void LoadingImage::deinit() {
    image.deinit();
    std::vector<std::uint8_t>().swap(data);
}

Pin* GraphicsPlacement::pin() const {
    const auto* located = std::get_if<PinLocation>(&location);
    return located ? located->pin : nullptr;
}

// resource_ is constructed first, so the maps receive a live resource.
ImageStorage::ImageStorage(PageMemory& memory)
    : resource_(memory), images(&resource_), placements(&resource_) {}

void ImageStorage::init(PageMemory& memory, const MediumOptions& options) {
    // The old buckets go back to the memory they came from before the store switches memory.
    {
        ImageMap freshImages(&resource_);
        images.swap(freshImages);
        PlacementMap freshPlacements(&resource_);
        placements.swap(freshPlacements);
    }
    // Valid only here, because the maps now hold nothing from the old memory.
    resource_.rebind(memory);
    loading.reset();
    mediumOptions = options;
    generation = 0;
    totalBytes = 0;
    totalLimit = kDefaultLimit;
    nextImageId = kFirstImplicitId;
    nextInternalPlacementId = 0;
    dirty = false;
}

void ImageStorage::deinit(PageList& pages) {
    if (loading) {
        loading->deinit();
        loading.reset();
    }
    // Pins are untracked before the map is cleared; after that, no placement reaches them.
    for (auto& [key, placement] : placements) pages.untrackPin(placement.pin());
    placements.clear();
    for (auto& [id, image] : images) image.deinit();
    images.clear();
    totalBytes = 0;
}

void ImageStorage::markChanged() {
    dirty = true;
    generation = nextGraphicsGeneration();
}

void ImageStorage::setLimit(PageList& pages, std::uint64_t limit) {
    // deinit and then init with the same memory and options. markChanged must follow init, because
    // init resets dirty and generation. totalLimit is set last, because init restores the default.
    if (limit == 0) {
        deinit(pages);
        const MediumOptions kept = mediumOptions;
        init(resource_.memory(), kept);
        markChanged();
        totalLimit = 0;
        return;
    }
    // 1200 bytes against a limit of 900 asks evict for 300. If the eviction falls short, a warning
    // is logged and the new limit is set anyway.
    if (totalBytes > limit) {
        const std::uint64_t excess = totalBytes - limit;
        kImageStorageLog.info("evicting images to lower limit, evicting={}", excess);
        if (!evict(pages, excess, std::nullopt))
            kImageStorageLog.warning("failed to evict enough images for required bytes");
    }
    totalLimit = limit;
}

bool ImageStorage::evict(PageList& pages, std::uint64_t bytes, std::optional<std::uint32_t> spare) {
    if (bytes == 0) return true;
    const std::size_t before = images.size();
    std::uint64_t freed = 0;
    bool result = false;
    // Each round scans every image for the smallest eviction key, so evicting n images costs n
    // full scans.
    for (;;) {
        auto candidate = images.end();
        for (auto it = images.begin(); it != images.end(); ++it) {
            if (spare && it->first == *spare) continue;
            if (candidate == images.end() || evictionKey(it->second) < evictionKey(candidate->second))
                candidate = it;
        }
        if (candidate == images.end()) {
            // Nothing deletable in the first round returns at once without markChanged. A later
            // round breaks out, reporting false but keeping the deletions.
            if (images.size() == before) return false;
            break;
        }
        // The placements go first so their pins are untracked. The size is read before
        // deleteImageNow empties the data.
        deletePlacementsOfImage(pages, candidate->first);
        const std::uint64_t size = candidate->second.byteSize();
        kImageStorageLog.info("evicting image id={} bytes={}", candidate->first, size);
        deleteImageNow(candidate);
        freed += size;
        if (freed >= bytes) {
            result = true;
            break;
        }
    }
    // Children of the removed placements go too, and their images stay.
    deleteOrphanedPlacements(false);
    markChanged();
    return result;
}

std::expected<void, Error> ImageStorage::evictForFrame(PageList& pages, std::uint32_t imageId, std::uint64_t bytes) {
    // A frame larger than the whole limit can never fit.
    if (bytes > totalLimit) return std::unexpected(Error::OutOfMemory);
    // Fits without eviction: the bytes are reserved at once.
    if (totalBytes + bytes <= totalLimit) {
        totalBytes += bytes;
        return {};
    }
    // Total 900, limit 1000 and a 300-byte frame need 200 bytes freed.
    const std::uint64_t needed = totalBytes + bytes - totalLimit;
    if (needed > totalLimit) return std::unexpected(Error::OutOfMemory);
    kImageStorageLog.info("evicting images for animation frame, evicting={}", needed);
    // The target image is spared so the frames it already has survive.
    if (!evict(pages, needed, imageId)) {
        kImageStorageLog.warning("failed to evict enough images for animation frame");
        return std::unexpected(Error::OutOfMemory);
    }
    totalBytes += bytes;
    return {};
}

void ImageStorage::deleteImageNow(ImageMap::iterator image) {
    // The subtraction must precede deinit, because deinit empties the data that byteSize reads.
    totalBytes -= image->second.byteSize();
    image->second.deinit();
    images.erase(image);
}

void ImageStorage::deleteImage(std::uint32_t imageId) {
    auto image = images.find(imageId);
    if (image == images.end() || image->second.placementCount != 0) return;
    deleteImageNow(image);
}

ImageStorage::PlacementMap::iterator ImageStorage::removePlacement(PageList& pages,
                                                                   PlacementMap::iterator placement) {
    pages.untrackPin(placement->second.pin());
    auto image = images.find(placement->first.imageId);
    if (image != images.end() && image->second.placementCount > 0) --image->second.placementCount;
    // Returns the entry after the erased one, so callers can erase while iterating.
    return placements.erase(placement);
}

void ImageStorage::deletePlacementsOfImage(PageList& pages, std::uint32_t imageId) {
    for (auto it = placements.begin(); it != placements.end();) {
        if (it->first.imageId == imageId)
            it = removePlacement(pages, it);
        else
            ++it;
    }
}

void ImageStorage::deleteOrphanedPlacements(bool deleteImages) {
    // Passes repeat until one removes nothing: a child visited before its parent went stays in
    // that pass and is caught in the next.
    bool removed = true;
    while (removed) {
        removed = false;
        for (auto it = placements.begin(); it != placements.end();) {
            const auto* parent = std::get_if<ParentLocation>(&it->second.location);
            if (parent == nullptr ||
                placements.contains(PlacementKey{parent->imageId, parent->placementId})) {
                ++it;
                continue;
            }
            const std::uint32_t imageId = it->first.imageId;
            auto image = images.find(imageId);
            // Parent-located placements hold no pin, so only the count needs adjusting.
            if (image != images.end() && image->second.placementCount > 0) --image->second.placementCount;
            it = placements.erase(it);
            removed = true;
            // Erasing from the image map leaves the placement iterator valid, because the two maps
            // are separate.
            if (deleteImages && image != images.end() && image->second.placementCount == 0)
                deleteImageNow(image);
        }
    }
}

void ImageStorage::deleteGarbagePlacements(PageList& pages) {
    bool removed = false;
    for (auto it = placements.begin(); it != placements.end();) {
        const Pin* pin = it->second.pin();
        if (pin != nullptr && pin->garbage) {
            it = removePlacement(pages, it);
            removed = true;
        } else {
            ++it;
        }
    }
    // No change means no new generation for the renderer.
    if (!removed) return;
    deleteOrphanedPlacements(false);
    markChanged();
}

GraphicsImage* ImageStorage::imageByIdOrNumber(std::uint32_t imageId, std::uint32_t imageNumber) {
    if (imageId != 0) {
        auto found = images.find(imageId);
        return found == images.end() ? nullptr : &found->second;
    }
    GraphicsImage* newest = nullptr;
    // The strict comparison keeps the first one found among equal generations. A number of 0
    // matches like any other.
    for (auto& [id, image] : images)
        if (image.number == imageNumber && (newest == nullptr || image.generation > newest->generation))
            newest = &image;
    return newest;
}

void restorePinsAtPoints(PageList& pages, std::optional<std::vector<PinTarget>>& targets) {
    if (!targets) return;
    for (const PinTarget& target : *targets)
        if (auto pin = pages.pin(Point{PointTag::Active, target.col, target.row})) *target.pin = *pin;
    // Reset so a second call does nothing.
    targets.reset();
}

}  // namespace vessa
