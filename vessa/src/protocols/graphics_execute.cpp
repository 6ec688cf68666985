/*
 * Carries out a parsed graphics command against the active screen's image store. execute first
 * checks the storage limit and the rule against giving both an id and a number, then dispatches by
 * action. Queries load and check without storing anything. Uploads go through addImage, which
 * either parks a chunked upload in storage.loading or hands it to finishUpload for decoding,
 * eviction and storing. Animation-control and compose edit a stored image in place. Slow loading,
 * decoding and freeing run inside whileReleased, so after such a step the screen and store are
 * fetched from the terminal again.
 */
#include "protocols/graphics_execute.h"

#include <algorithm>
#include <new>

#include "os/log.h"
#include "protocols/image_decode.h"
#include "protocols/image_frames.h"
#include "protocols/image_medium.h"
#include "protocols/image_place.h"

namespace vessa {
namespace {

constexpr LogScope kGraphicsExecuteLog{"kitty_gfx"};
// An OK reply with every id at zero. Uploads stored under an implicit id return it, and so does
// every animation-control command that gets past its checks.
constexpr GraphicsResponse kSilent{"OK", 0, 0, 0, 0};
// From this size on, an image's pixels are freed with the terminal released.
constexpr std::size_t kFreeReleasedBytes = 16 << 20;

struct CommandIds {
    std::uint32_t imageId = 0;
    std::uint32_t imageNumber = 0;
    std::uint32_t placementId = 0;
};

// Transmissions are checked first because transmit-and-display and animation-frame keep their ids
// in a nested transmission. Records without an imageId member yield three zeros.
CommandIds idsOf(const GraphicsCommand& command) {
    if (const GraphicsTransmission* t = command.transmission()) return {t->imageId, t->imageNumber, t->placementId};
    // Every other record starts with the three ids.
    return std::visit(
        []<typename R>(const R& record) -> CommandIds {
            if constexpr (requires { record.imageId; }) {
                return {record.imageId, record.imageNumber, record.placementId};
            } else {
                return {};
            }
        },
        command.control);
}

GraphicsResponse fromTemplate(std::string_view message, const LoadingImage::Reply& reply) {
    return GraphicsResponse{message, reply.imageId, reply.imageNumber, reply.placementId, reply.frame};
}

// Id 0 counts as taken, so assignId never hands it out.
bool idInUse(const ImageStorage& storage, std::uint32_t id) { return id == 0 || storage.images.contains(id); }

// The id an upload without one is stored under.
void assignId(ImageStorage& storage, GraphicsImage& image) {
    if (image.id != 0) return;
    // With n images stored, at least one of any n + 1 distinct nonzero ids is free, so the search
    // tries at most that many. When the image has a number, the search takes the lowest free id
    // from 1 up: with images 1 and 2 stored it tries 1 and 2, then settles on 3.
    const std::size_t candidates = storage.images.size() + 1;
    if (image.number != 0) {
        std::uint32_t id = 1;
        for (std::size_t i = 0; i < candidates && idInUse(storage, id); ++i) ++id;
        image.id = id;
        return;
    }
    std::uint32_t id = storage.nextImageId;
    for (std::size_t i = 0; i < candidates && idInUse(storage, id); ++i) ++id;
    // If the search wrapped around and ended on 0, max lifts it to 1.
    id = std::max<std::uint32_t>(id, 1);
    image.id = id;
    // For example, nextImageId 5 with ids 5 and 6 stored gives id 7 and leaves nextImageId at 8.
    storage.nextImageId = id + 1;
    image.implicitId = true;
}

// A file, temporary file or shared-memory object is read with the terminal released; the direct
// medium only copies the command's payload.
std::expected<LoadingImage, Error> loadUpload(const GraphicsCommand& command, const MediumOptions& options,
                                              HeldTerminalLock* held) {
    const GraphicsTransmission* t = command.transmission();
    if (t == nullptr || t->medium == GraphicsTransmission::Medium::Direct) return loadMedium(command, options);
    // The copy is taken while the lock is still held, because the store's own options may change
    // once the lock is released.
    const MediumOptions copied = options;
    return whileReleased(held, [&] { return loadMedium(command, copied); });
}

// The chunks of a raw upload go straight into one buffer of its declared size, which decoding then
// keeps without a copy. Only reserved: memory is taken as chunks arrive.
void reserveDeclared(LoadingImage& upload, std::uint64_t storageLimit) {
    if (upload.compressed) return;
    const std::uint64_t declared = declaredSize(upload.image);
    // Declared sizes above the storage limit are not reserved. reserve can throw bad_alloc, which
    // addImage catches.
    if (declared > upload.data.size() && declared <= storageLimit) upload.data.reserve(declared);
}

// Decodes the finished upload and stores it, replacing an image of the same id. The decoding (and
// the freeing of the upload's buffers) runs with the terminal released; the store is looked up again
// afterwards.
GraphicsResponse finishUpload(TerminalState& terminal, LoadingImage& upload, std::uint8_t quiet,
                              HeldTerminalLock* held) {
    // The reply and display are copied out first, because the released step ends with
    // upload.deinit(). The limit is also read while the lock is still held.
    const LoadingImage::Reply reply = upload.reply;
    const std::optional<GraphicsDisplay> display = upload.display;
    const std::uint64_t limit = terminal.screen().images.totalLimit;
    // The lock is released only when decodingIsWork says so; otherwise decoding runs with the lock
    // held.
    auto decoded = whileReleased(decodingIsWork(upload) ? held : nullptr, [&] {
        auto image = decodeImage(upload, limit);
        upload.deinit();
        return image;
    });
    if (!decoded) return fromTemplate(graphicsErrorMessage(decoded.error()), reply);
    Screen& screen = terminal.screen();
    ImageStorage& storage = screen.images;
    GraphicsImage& image = *decoded;
    const std::uint64_t size = image.data.size();
    // An image larger than the whole limit could never fit, so it fails before any eviction is
    // tried.
    if (size > storage.totalLimit) return fromTemplate(kGraphicsOutOfMemory, reply);

    const std::uint32_t id = image.id;
    auto existing = storage.images.find(id);
    const std::uint64_t released = existing == storage.images.end() ? 0 : existing->second.byteSize();
    // An existing image with the same id counts as freed, since it is about to be replaced.
    // Example: totalBytes 100, an old image of 30 bytes, a new one of 50 and a limit of 110 give
    // needed 120, so 10 bytes must be evicted.
    const std::uint64_t needed = storage.totalBytes - released + size;
    if (needed > storage.totalLimit) {
        const std::uint64_t excess = needed - storage.totalLimit;
        kGraphicsExecuteLog.info("evicting images to make space for {} bytes", excess);
        if (!storage.evict(screen.pages(), excess, id)) {
            kGraphicsExecuteLog.warning("failed to evict enough images for required bytes");
            return fromTemplate(kGraphicsOutOfMemory, reply);
        }
    }
    // Eviction may have changed the map, so the image is looked up again instead of reusing the
    // old iterator.
    existing = storage.images.find(id);
    if (existing != storage.images.end()) {
        storage.deletePlacementsOfImage(screen.pages(), id);
        storage.deleteOrphanedPlacements(false);
        storage.totalBytes -= existing->second.byteSize();
        existing->second.deinit();
        storage.images.erase(existing);
    }
    image.placementCount = 0;
    GraphicsImage* stored = nullptr;
    try {
        // emplace can throw bad_alloc. totalBytes is raised only after it succeeds.
        stored = &storage.images.emplace(id, std::move(image)).first->second;
    } catch (const std::bad_alloc&) {
        return fromTemplate(kGraphicsOutOfMemory, reply);
    }
    storage.totalBytes += size;
    storage.markChanged();
    stored->generation = storage.generation;
    const bool implicit = stored->implicitId;

    GraphicsResponse response{"OK", id, reply.imageNumber, reply.placementId, reply.frame};
    // For transmit-and-display, a display command is built with the stored id and the caller's
    // quiet level and run through placeImage. The reply takes placeImage's message and ids but
    // keeps the stored id.
    if (display) {
        GraphicsCommand place;
        place.action = GraphicsAction::Display;
        GraphicsDisplay fields = *display;
        fields.imageId = id;
        place.control = fields;
        place.quiet = quiet;
        const GraphicsResponse placed = placeImage(terminal, place);
        response = GraphicsResponse{placed.message, id, placed.imageNumber, placed.placementId, placed.frameNumber};
    }
    // An implicit id always answers with kSilent, even over what the placement reported.
    return implicit ? kSilent : response;
}

// Loads and checks like a transmission under the store's limit, with the terminal released
// throughout: no pixels are kept and nothing is stored. The options and the limit are the caller's
// copies: a reset meanwhile may free the screen they came from.
GraphicsResponse query(const GraphicsCommand& command, const MediumOptions options, std::uint64_t storageLimit,
                       HeldTerminalLock* held) {
    const CommandIds ids = idsOf(command);
    // A query must name an image id; an image number alone is refused.
    if (ids.imageId == 0) return GraphicsResponse{"EINVAL: image ID required", 0, 0, 0, 0};
    GraphicsResponse response{"OK", ids.imageId, ids.imageNumber, ids.placementId, 0};
    response.message = whileReleased(held, [&]() -> std::string_view {
        auto upload = loadMedium(command, options);
        if (!upload) return graphicsErrorMessage(upload.error());
        auto checked = checkImage(*upload, storageLimit);
        upload->deinit();
        return checked ? std::string_view("OK") : graphicsErrorMessage(checked.error());
    });
    return response;
}

GraphicsResponse animationControl(ImageStorage& storage, const GraphicsAnimationControl& control) {
    if (control.imageId == 0 && control.imageNumber == 0)
        return GraphicsResponse{"EINVAL: image ID or number required", 0, 0, control.placementId, 0};
    GraphicsImage* image = storage.imageByIdOrNumber(control.imageId, control.imageNumber);
    if (image == nullptr)
        return GraphicsResponse{"ENOENT: image not found", control.imageId, control.imageNumber, control.placementId, 0};
    if (!image->animation) {
        try {
            image->animation = std::make_unique<AnimationState>();
        } catch (const std::bad_alloc&) {
            return GraphicsResponse{kGraphicsOutOfMemory, control.imageId, control.imageNumber, control.placementId, 0};
        }
    }
    AnimationState& animation = *image->animation;
    // Frame 1 is the root image, and frames[k] holds frame k + 2. With two extra frames,
    // frameCount is 3 and r=3 edits frames[1].
    const std::uint64_t frameCount = animation.frames.size() + 1;
    // A gap of 0 leaves the stored gap alone; a negative gap is stored as 0.
    if (control.frame >= 1 && control.frame <= frameCount && control.gap != 0) {
        const std::uint32_t gap = control.gap < 0 ? 0 : static_cast<std::uint32_t>(control.gap);
        (control.frame == 1 ? animation.rootGap : animation.frames[control.frame - 2].gap) = gap;
        storage.markChanged();
    }
    // c counts from 1, while currentFrame counts from 0, so c=2 selects currentFrame 1. Picking
    // the frame already shown changes nothing. A real change restarts the frame timer and stamps
    // the image's generation.
    if (control.currentFrame >= 1 && control.currentFrame <= frameCount &&
        control.currentFrame != std::uint64_t{animation.currentFrame} + 1) {
        animation.currentFrame = control.currentFrame - 1;
        animation.frameStartedAt.reset();
        storage.markChanged();
        image->generation = storage.generation;
    }
    // States 1, 2 and 3 map to stopped, run-to-end and looping. Leaving the stopped state restarts
    // the frame timer, and any state command resets the count of completed loops.
    if (control.state >= 1 && control.state <= 3) {
        const auto next = control.state == 1   ? AnimationPlayState::Stopped
                          : control.state == 2 ? AnimationPlayState::RunToEnd
                                               : AnimationPlayState::Looping;
        if (animation.state == AnimationPlayState::Stopped && next != AnimationPlayState::Stopped)
            animation.frameStartedAt.reset();
        animation.state = next;
        animation.loopsCompleted = 0;
        storage.markChanged();
    }
    // loopLimit is stored as one less than v, so v=1 gives 0, and v=0 leaves the limit unchanged.
    if (control.loops != 0) {
        animation.loopLimit = control.loops - 1;
        storage.markChanged();
    }
    return kSilent;
}

GraphicsResponse compose(ImageStorage& storage, const GraphicsCompose& compose) {
    if (compose.imageId == 0 && compose.imageNumber == 0)
        return GraphicsResponse{"EINVAL: image ID or number required", 0, 0, compose.placementId, 0};
    GraphicsImage* image = storage.imageByIdOrNumber(compose.imageId, compose.imageNumber);
    // The reply carries the found image's id, which supplies the id when the command named only a
    // number.
    GraphicsResponse response{"OK", image ? image->id : compose.imageId, compose.imageNumber, compose.placementId, 0};
    if (image == nullptr) {
        response.message = "ENOENT: image not found";
        return response;
    }
    if (image->frameData(compose.sourceFrame) == nullptr) {
        response.message = "ENOENT: source frame not found";
        return response;
    }
    if (image->frameData(compose.destFrame) == nullptr) {
        response.message = "ENOENT: destination frame not found";
        return response;
    }
    // A width or height of 0 stands for the image's full width or height.
    const std::uint64_t width = compose.width == 0 ? image->width : compose.width;
    const std::uint64_t height = compose.height == 0 ? image->height : compose.height;
    // The sums are done in 64 bits, so a large x or y cannot wrap past the check.
    if (compose.destX + width > image->width || compose.destY + height > image->height) {
        response.message = "EINVAL: destination rectangle out of bounds";
        return response;
    }
    if (compose.sourceX + width > image->width || compose.sourceY + height > image->height) {
        response.message = "EINVAL: source rectangle out of bounds";
        return response;
    }
    // Overlap matters only within a single frame. The spans [a, a+w) and [b, b+w) intersect when
    // max(a, b) < min(a, b) + w: sourceX 0, destX 5 and width 10 give 5 < 10. The command is
    // refused only when both axes intersect.
    if (compose.sourceFrame == compose.destFrame &&
        std::max(compose.sourceX, compose.destX) < std::min(compose.sourceX, compose.destX) + width &&
        std::max(compose.sourceY, compose.destY) < std::min(compose.sourceY, compose.destY) + height) {
        response.message = "EINVAL: source and destination rectangles overlap";
        return response;
    }
    if (auto converted = convertToRgba(storage, *image); !converted) {
        response.message = graphicsErrorMessage(converted.error());
        return response;
    }
    // Conversion replaced the root buffer, so the frames are looked up again.
    composeFrameRect(image->frameData(compose.destFrame)->data(), image->frameData(compose.sourceFrame)->data(),
                     image->width, static_cast<std::uint32_t>(width), static_cast<std::uint32_t>(height),
                     compose.sourceX, compose.sourceY, compose.destX, compose.destY, compose.overwrite != 0);
    storage.markChanged();
    // The generation changes only when the destination is the frame on screen. destFrame counts
    // from 1 and currentFrame from 0, and an image without animation shows frame 1.
    const std::uint32_t shown = image->animation ? image->animation->currentFrame : 0;
    if (compose.destFrame - 1 == shown) image->generation = storage.generation;
    return response;
}

}  // namespace

GraphicsResponse addImage(TerminalState& terminal, const GraphicsCommand& command, HeldTerminalLock* held) {
    Screen& screen = terminal.screen();
    ImageStorage& storage = screen.images;
    // A pending upload takes every transmit-family command that execute sends here: a frame upload
    // continues in transmitFrame, and a still upload appends this payload.
    if (storage.loading) {
        LoadingImage& upload = *storage.loading;
        if (upload.isFrame) return transmitFrame(terminal, command, held);
        if (auto appended = upload.appendData(command.payload); !appended)
            return fromTemplate(graphicsErrorMessage(appended.error()), upload.reply);
        const GraphicsTransmission* t = command.transmission();
        if (t != nullptr && t->moreChunks) return kSilent;
        // Out of the store before the terminal is released: no other command can reach it.
        std::unique_ptr<LoadingImage> taken = std::move(storage.loading);
        // The quiet level stored with the upload applies, not this chunk's.
        return finishUpload(terminal, *taken, taken->quiet, held);
    }

    const CommandIds ids = idsOf(command);
    const LoadingImage::Reply reply{ids.imageId, ids.imageNumber, ids.placementId, 0};
    if (ids.imageId != 0) {
        // Giving a large image's pages back to the system takes a while: its pixels are taken out here
        // and freed with the terminal released.
        std::vector<std::uint8_t> pixels;
        // The old pixels' bytes leave totalBytes along with the pixels, so the total stays right
        // while the buffer sits outside the store.
        if (auto old = storage.images.find(ids.imageId); old != storage.images.end()) {
            pixels.swap(old->second.data);
            storage.totalBytes -= pixels.size();
        }
        GraphicsDelete replaced;
        replaced.selector = GraphicsDelete::ById{ids.imageId, 0};
        replaced.deleteData = true;
        storage.deleteSelected(screen, terminal.imageGrid(), replaced);
        // If deleteSelected kept the image, its pixels and their bytes are put back.
        if (auto kept = storage.images.find(ids.imageId); kept != storage.images.end()) {
            kept->second.data.swap(pixels);
            storage.totalBytes += kept->second.data.size();
        }
        // kFreeReleasedBytes is 16 << 20, i.e. 16 MiB. Smaller buffers are freed with the lock
        // held when pixels goes out of scope.
        if (pixels.size() >= kFreeReleasedBytes) whileReleased(held, [&] { std::vector<std::uint8_t>().swap(pixels); });
    }
    auto upload = loadUpload(command, terminal.screen().images.mediumOptions, held);
    if (!upload) return fromTemplate(graphicsErrorMessage(upload.error()), reply);
    // The store is fetched again, because loadUpload may have run with the lock released.
    ImageStorage& loadedInto = terminal.screen().images;
    assignId(loadedInto, upload->image);
    const GraphicsTransmission* t = command.transmission();
    // A first chunk with more to follow is parked in storage.loading. If reserving or allocating
    // fails, the upload is freed and out-of-memory is reported.
    if (t != nullptr && t->moreChunks) {
        try {
            reserveDeclared(*upload, loadedInto.totalLimit);
            loadedInto.loading = std::make_unique<LoadingImage>(std::move(*upload));
        } catch (const std::bad_alloc&) {
            upload->deinit();
            return fromTemplate(kGraphicsOutOfMemory, reply);
        }
        return kSilent;
    }
    return finishUpload(terminal, *upload, command.quiet, held);
}

std::optional<GraphicsResponse> GraphicsCommand::execute(TerminalState& terminal, HeldTerminalLock* held) const {
    Screen& screen = terminal.screen();
    ImageStorage& storage = screen.images;
    // With a total limit of 0, nothing runs and no reply is given at all.
    if (storage.totalLimit == 0) return std::nullopt;
    const CommandIds ids = idsOf(*this);
    if (ids.imageId != 0 && ids.imageNumber != 0) {
        return applyQuietRule(quiet, GraphicsResponse{"EINVAL: image ID and number are mutually exclusive",
                                                      ids.imageId, ids.imageNumber, ids.placementId, 0});
    }
    std::uint8_t level = quiet;
    GraphicsResponse response = kSilent;
    switch (action) {
        case GraphicsAction::Query: response = query(*this, storage.mediumOptions, storage.totalLimit, held); break;
        case GraphicsAction::Display: response = placeImage(terminal, *this); break;
        case GraphicsAction::Delete:
            // A delete first abandons any upload in progress, then removes the selected images.
            if (storage.loading) {
                storage.loading->deinit();
                storage.loading.reset();
            }
            storage.deleteSelected(screen, terminal.imageGrid(), std::get<GraphicsDelete>(control));
            break;
        case GraphicsAction::Transmit:
        case GraphicsAction::TransmitAndDisplay:
        case GraphicsAction::AnimationFrame:
            if (storage.loading) {
                // A later chunk that sets quiet overrides the upload's level. A chunk without
                // quiet keeps the first chunk's level, and that stored level governs the reply.
                if (quiet != 0) storage.loading->quiet = quiet;
                level = storage.loading->quiet;
            }
            // A frame command that comes while a still image is loading continues that upload.
            if (action == GraphicsAction::AnimationFrame && !(storage.loading && !storage.loading->isFrame))
                response = transmitFrame(terminal, *this, held);
            else
                response = addImage(terminal, *this, held);
            break;
        case GraphicsAction::AnimationControl:
            response = animationControl(storage, std::get<GraphicsAnimationControl>(control));
            break;
        case GraphicsAction::Compose: response = compose(storage, std::get<GraphicsCompose>(control)); break;
    }
    return applyQuietRule(level, response);
}

}  // namespace vessa
