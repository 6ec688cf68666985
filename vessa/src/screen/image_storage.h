#pragma once
// The per-screen store of terminal images: the images programs transmitted, the placements that
// show them, the byte account against a limit with its eviction order, and the change signal
// (dirty plus a fresh generation) the renderer polls. Everything here runs with the terminal
// locked; only the generation counter is shared across threads.

#include <cstdint>
#include <expected>
#include <span>
#include <functional>
#include <memory>
#include <memory_resource>
#include <optional>
#include <string>
#include <unordered_map>
#include <variant>
#include <vector>

#include "os/errors.h"
#include "screen/image_delete.h"
#include "screen/image_display.h"
#include "screen/page_memory.h"
#include "screen/pin.h"

namespace vessa {

class PageList;
class Screen;

// A fresh value of the process-wide graphics generation counter: unique and increasing across
// every store and the renderer.
std::uint64_t nextGraphicsGeneration();

enum class ImageFormat : std::uint8_t { Rgb = 0, Rgba = 1, Png = 2, GrayAlpha = 3, Gray = 4 };

// Which transmission media a store accepts; the direct medium always is.
struct MediumOptions {
    std::optional<std::string> tempDir;  // absent: the temporary-file medium is refused
    bool allowFile = false;
    bool allowSharedMemory = false;

    bool operator==(const MediumOptions&) const = default;
};

struct AnimationFrame {
    std::vector<std::uint8_t> data;  // RGBA, width x height x 4
    std::uint32_t gap = 0;           // milliseconds
};

enum class AnimationPlayState : std::uint8_t { Stopped = 0, RunToEnd = 1, Looping = 2 };

struct AnimationState {
    std::vector<AnimationFrame> frames;  // frames 2, 3, ...; frame 1 is the image's own data
    std::optional<std::uint64_t> frameStartedAt;
    std::uint32_t rootGap = 0;
    std::uint32_t currentFrame = 0;  // shown frame number minus 1
    std::uint32_t loopLimit = 0;
    std::uint32_t loopsCompleted = 0;
    AnimationPlayState state = AnimationPlayState::Stopped;
};

struct GraphicsImage {
    // A placement count needs at most 30 bits.
    static constexpr std::uint32_t kMaxPlacementCount = (1u << 30) - 1;

    std::vector<std::uint8_t> data;
    // When the shown pixels last changed; also the image's age for eviction.
    std::uint64_t generation = 0;
    std::unique_ptr<AnimationState> animation;
    std::uint32_t id = 0;
    std::uint32_t number = 0;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    // Only moves the image forward in the eviction order.
    bool nFlag = false;
    bool implicitId = false;
    std::uint32_t placementCount = 0;
    ImageFormat format = ImageFormat::Rgba;

    // The image's data plus the data of all its extra frames.
    std::uint64_t byteSize() const;
    // Frame 1 is `data`, frame k >= 2 the extra frame k - 2; null for 0, a missing frame or one
    // without pixels.
    std::vector<std::uint8_t>* frameData(std::uint32_t frame);
    const std::vector<std::uint8_t>* frameData(std::uint32_t frame) const;
    void deinit();
};

// A placement id: one the client gave (external) or one the store numbered (internal). The same
// number in the two spaces names two placements.
struct PlacementId {
    std::uint32_t id = 0;
    bool external = false;

    bool operator==(const PlacementId&) const = default;
};

struct PlacementKey {
    std::uint32_t imageId = 0;
    PlacementId placementId;

    bool operator==(const PlacementKey&) const = default;
};

struct PlacementKeyHash {
    std::size_t operator()(const PlacementKey& key) const {
        const std::uint64_t packed = (std::uint64_t{key.imageId} << 33) ^
                                     (std::uint64_t{key.placementId.id} << 1) ^
                                     (key.placementId.external ? 1u : 0u);
        return std::hash<std::uint64_t>{}(packed * 0x9e3779b97f4a7c15ull);
    }
};

// Where a placement is anchored: a tracked pin of the screen's page list, nowhere (the renderer
// finds it through placeholder cells), or relative to another placement.
struct PinLocation {
    Pin* pin = nullptr;
};
struct VirtualLocation {};
struct ParentLocation {
    std::uint32_t imageId = 0;
    PlacementId placementId;
    std::int32_t offsetH = 0;
    std::int32_t offsetV = 0;
};
using PlacementLocation = std::variant<PinLocation, VirtualLocation, ParentLocation>;

// The grid a placement is measured against.
struct ImageGrid {
    std::uint16_t cols = 0;
    std::uint16_t rows = 0;
    std::uint32_t widthPx = 0;
    std::uint32_t heightPx = 0;

    std::uint32_t cellWidth() const { return cols == 0 ? 0 : widthPx / cols; }
    std::uint32_t cellHeight() const { return rows == 0 ? 0 : heightPx / rows; }
};

struct PixelSize {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    bool operator==(const PixelSize&) const = default;
};

struct GridSize {
    std::uint32_t cols = 0;
    std::uint32_t rows = 0;
    bool operator==(const GridSize&) const = default;
};

// The cells a pin-located placement covers, both corners inclusive.
struct PlacementRect {
    Pin topLeft;
    Pin bottomRight;
};

// A source rectangle limited to its image.
struct SourceRect {
    std::uint32_t x = 0;
    std::uint32_t y = 0;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
};

struct GraphicsPlacement {
    PlacementLocation location;
    std::uint32_t cellOffsetX = 0;
    std::uint32_t cellOffsetY = 0;
    std::uint32_t sourceX = 0;
    std::uint32_t sourceY = 0;
    std::uint32_t sourceWidth = 0;   // 0: to the image's edge
    std::uint32_t sourceHeight = 0;  // 0: to the image's edge
    std::uint32_t columns = 0;       // 0: derived from the pixel size
    std::uint32_t rows = 0;          // 0: derived from the pixel size
    std::int32_t z = 0;

    // The tracked pin, or null for the other locations.
    Pin* pin() const;
    SourceRect clampedSource(std::uint32_t width, std::uint32_t height) const;
    // The size the renderer draws, for an image of width x height.
    PixelSize pixelSize(std::uint32_t width, std::uint32_t height, const ImageGrid& grid) const;
    GridSize gridSize(const GraphicsImage& image, const ImageGrid& grid) const;
    std::optional<PlacementRect> rect(const GraphicsImage& image, const ImageGrid& grid) const;
    // Cuts n of the r rows it covers off its bottom; false when nothing would remain.
    bool cropBottom(std::uint32_t width, std::uint32_t height, const ImageGrid& grid, std::uint32_t n,
                    std::uint32_t r);
};

// The most bytes one upload collects, and the most one decoded image may hold.
inline constexpr std::uint64_t kMaxUploadBytes = 419'430'400;

// An upload that is still receiving chunks; filled by the transmission code.
struct LoadingImage {
    struct Reply {
        std::uint32_t imageId = 0;
        std::uint32_t imageNumber = 0;
        std::uint32_t placementId = 0;
        std::uint32_t frame = 0;
    };
    GraphicsImage image;
    bool compressed = false;
    std::vector<std::uint8_t> data;
    bool isFrame = false;
    // For a frame upload: the target image as it was when the first chunk came, and where and how
    // the frame goes.
    struct FrameTarget {
        std::uint32_t imageId = 0;
        std::uint64_t generation = 0;
        std::uint32_t x = 0;
        std::uint32_t y = 0;
        std::uint32_t baseFrame = 0;
        std::uint32_t editFrame = 0;
        std::int32_t gap = 0;
        std::uint32_t background = 0;  // RGBA, red in the top byte
        bool overwrite = false;
    };
    FrameTarget frame;
    Reply reply;
    // The first chunk's display part, for a transmit-and-display upload.
    std::optional<GraphicsDisplay> display;
    std::uint8_t quiet = 0;

    // More bytes for the buffer. Past kMaxUploadBytes in all: InvalidData, nothing added.
    std::expected<void, Error> appendData(std::span<const std::uint8_t> bytes);
    void deinit();
};

// The scroll margins of the terminal, 0-based and inclusive.
struct ImageScrollRegion {
    std::uint16_t top = 0;
    std::uint16_t bottom = 0;
    std::uint16_t left = 0;
    std::uint16_t right = 0;
};

// A placement's pin and the active-area point it must denote once the rows have moved.
struct PinTarget {
    Pin* pin = nullptr;
    std::uint32_t row = 0;
    std::uint16_t col = 0;
};

// The store's maps allocate from the screen's page memory; a refused allocation throws
// std::bad_alloc, which the few operations that insert catch.
class PageMemoryResource final : public std::pmr::memory_resource {
  public:
    explicit PageMemoryResource(PageMemory& memory) : memory_(&memory) {}
    PageMemory& memory() const { return *memory_; }
    // Only while nothing is allocated from it.
    void rebind(PageMemory& memory) { memory_ = &memory; }

  private:
    void* do_allocate(std::size_t bytes, std::size_t alignment) override;
    void do_deallocate(void* block, std::size_t bytes, std::size_t alignment) override;
    bool do_is_equal(const std::pmr::memory_resource& other) const noexcept override {
        return this == &other;
    }
    PageMemory* memory_;
};

class ImageStorage {
    // First, so that it outlives the maps that allocate from it.
    PageMemoryResource resource_;

  public:
    static constexpr std::uint64_t kDefaultLimit = 320'000'000;
    static constexpr std::uint32_t kFirstImplicitId = 2'147'483'647;

    using ImageMap = std::pmr::unordered_map<std::uint32_t, GraphicsImage>;
    using PlacementMap = std::pmr::unordered_map<PlacementKey, GraphicsPlacement, PlacementKeyHash>;

    ImageStorage() : ImageStorage(PageMemory::system()) {}
    explicit ImageStorage(PageMemory& memory);
    ImageStorage(const ImageStorage&) = delete;
    ImageStorage& operator=(const ImageStorage&) = delete;

    std::uint64_t generation = 0;
    ImageMap images;
    PlacementMap placements;
    std::unique_ptr<LoadingImage> loading;
    MediumOptions mediumOptions;
    std::uint64_t totalBytes = 0;
    std::uint64_t totalLimit = kDefaultLimit;
    std::uint32_t nextImageId = kFirstImplicitId;
    std::uint32_t nextInternalPlacementId = 0;
    // Set with every change; the renderer clears it once it has rebuilt its image lists.
    bool dirty = false;

    // Empty, as created with its screen, allocating from the screen's memory.
    void init(PageMemory& memory, const MediumOptions& options);
    // Frees everything and untracks the placements' pins; init makes it usable again.
    void deinit(PageList& pages);

    // Sets dirty and takes a fresh generation.
    void markChanged();
    // A limit of 0 empties the store (keeping the medium options); a lower one evicts.
    void setLimit(PageList& pages, std::uint64_t limit);
    // Deletes whole images in eviction order until at least `bytes` are freed (true), never the
    // spared one. A shortfall that deleted nothing changes nothing.
    bool evict(PageList& pages, std::uint64_t bytes, std::optional<std::uint32_t> spare);
    // Reserves `bytes` for a new animation frame of the image, evicting other images when the
    // limit needs it; OutOfMemory when it cannot. An eviction stays done even then.
    std::expected<void, Error> evictForFrame(PageList& pages, std::uint32_t imageId, std::uint64_t bytes);

    // Deletes the image when no placement shows it; does not mark the store changed.
    void deleteImage(std::uint32_t imageId);
    void deletePlacementsOfImage(PageList& pages, std::uint32_t imageId);
    // Removes parent-located placements whose parent is gone, transitively.
    void deleteOrphanedPlacements(bool deleteImages);
    // Removes pin-located placements whose row was pruned.
    void deleteGarbagePlacements(PageList& pages);
    // Untracks its pin and takes it off its image's count. Returns the next entry.
    PlacementMap::iterator removePlacement(PageList& pages, PlacementMap::iterator placement);

    // A non-zero id exactly; else the newest image with the number.
    GraphicsImage* imageByIdOrNumber(std::uint32_t imageId, std::uint32_t imageNumber);
    const GraphicsImage& imageOf(const PlacementKey& key) const { return images.at(key.imageId); }

    // The delete command, against the screen's cursor and active area.
    void deleteSelected(Screen& screen, const ImageGrid& grid, const GraphicsDelete& command);
    // After a complete erase: drops the placements on the active area and every image no
    // placement shows, displayed or not.
    void deleteAll(Screen& screen, const ImageGrid& grid);
    void deleteVisiblePlacements(Screen& screen, const ImageGrid& grid, bool deleteImages);
    void deleteById(PageList& pages, std::uint32_t imageId, std::uint32_t placementId, bool deleteImages);
    void deleteAtCell(Screen& screen, const ImageGrid& grid, std::uint16_t x, std::uint32_t y,
                      std::optional<std::int32_t> z, bool deleteImages);

    // Before a scroll of `delta` rows inside `region`: moves, crops or deletes the placements
    // inside it. Returns where each listed pin must be afterwards, or none for a full-screen region.
    std::optional<std::vector<PinTarget>> adjustPlacementsForScroll(Screen& screen, const ImageGrid& grid,
                                                                    const ImageScrollRegion& region,
                                                                    std::int64_t delta, bool restrict);

  private:
    void deleteAnimationFrames(PageList& pages, const GraphicsDelete::AnimationFrames& selector,
                               bool deleteData);
    void deleteImageNow(ImageMap::iterator image);
};

// After the rows moved: sets each listed pin to its point, leaving it where it is when the point
// lies outside the list.
void restorePinsAtPoints(PageList& pages, std::optional<std::vector<PinTarget>>& targets);

}  // namespace vessa
