/*
 * Adds animation frames to a stored image. transmitFrame starts a frame upload or appends to a
 * chunked one parked in storage.loading. When the last chunk comes, addFrame decodes the upload to
 * RGBA, releasing the terminal lock when that is real work, and then looks the image up again. It
 * then either appends a new frame, filled from a base frame or a background colour, or draws onto
 * an existing one. In both cases the upload's pixels are placed at x,y by copying or by
 * source-over blending. The upload records the image's generation when it starts, so a frame is
 * refused if the image's pixels changed before decoding.
 */
#include "protocols/image_frames.h"

#include <algorithm>
#include <memory>
#include <new>
#include <vector>

#include "protocols/image_decode.h"
#include "protocols/image_medium.h"

namespace vessa {
namespace {

// The gap a new frame gets when the command's gap is 0.
constexpr std::uint32_t kDefaultGap = 40;

// Echoes the ids the upload recorded, so the reply names the image, placement and frame.
GraphicsResponse withReply(std::string_view message, const LoadingImage::Reply& reply) {
    return GraphicsResponse{message, reply.imageId, reply.imageNumber, reply.placementId, reply.frame};
}

// The frame data of an upload whose last chunk has come: added to its image, then freed.
GraphicsResponse finishFrame(TerminalState& terminal, LoadingImage& upload, HeldTerminalLock* held) {
    GraphicsResponse response = addFrame(terminal, upload, held);
    upload.deinit();
    return response;
}

// The image a frame upload was meant for, as long as its pixels are still the ones the upload saw.
GraphicsImage* frameTarget(ImageStorage& storage, const LoadingImage::FrameTarget& target) {
    // Looks up by id alone, as the target always holds the resolved id.
    GraphicsImage* image = storage.imageByIdOrNumber(target.imageId, 0);
    return image != nullptr && image->generation == target.generation ? image : nullptr;
}

// With overwrite, raw bytes replace the destination, alpha included. Otherwise each pixel is
// blended over the destination.
void copyOrBlendRow(std::uint8_t* dest, const std::uint8_t* source, std::size_t pixels, bool overwrite) {
    if (overwrite) {
        std::copy_n(source, pixels * 4, dest);
        return;
    }
    for (std::size_t i = 0; i < pixels; ++i) blendPixel(dest + i * 4, source + i * 4);
}

// A new frame's first pixels: a copy of the base frame, else the background colour.
void fillNewFrame(std::vector<std::uint8_t>& bytes, const std::vector<std::uint8_t>* base, std::uint32_t background) {
    if (base != nullptr) {
        // Copies no more than the smaller buffer holds.
        std::copy_n(base->begin(), std::min(base->size(), bytes.size()), bytes.begin());
        return;
    }
    // A zero background leaves the new frame's zero-filled bytes, that is, fully transparent
    // pixels.
    if (background == 0) return;
    // The background is packed with the first byte highest: 0xFF0000FF gives the pixel {255, 0, 0,
    // 255}.
    const std::uint8_t pixel[4] = {static_cast<std::uint8_t>(background >> 24), static_cast<std::uint8_t>(background >> 16),
                                   static_cast<std::uint8_t>(background >> 8), static_cast<std::uint8_t>(background)};
    for (std::size_t i = 0; i < bytes.size(); i += 4) std::copy_n(pixel, 4, bytes.data() + i);
}

}  // namespace

void composeFrame(std::span<std::uint8_t> dest, std::uint32_t destWidth, std::uint32_t destHeight,
                  std::span<const std::uint8_t> frame, std::uint32_t frameWidth, std::uint32_t frameHeight,
                  std::uint32_t x, std::uint32_t y, bool overwrite) {
    // Only the right and bottom edges clip. For example, destHeight 10, y 8 and frameHeight 5 give
    // 2 rows.
    if (x >= destWidth || y >= destHeight) return;
    const std::size_t rows = std::min(frameHeight, destHeight - y);
    const std::size_t pixels = std::min(frameWidth, destWidth - x);
    for (std::size_t row = 0; row < rows; ++row) {
        // The source stride stays frameWidth even when fewer pixels per row are copied.
        const std::size_t from = row * frameWidth * 4;
        const std::size_t to = ((y + row) * destWidth + x) * 4;
        copyOrBlendRow(dest.data() + to, frame.data() + from, pixels, overwrite);
    }
}

// Source and destination share one stride of imageWidth pixels. Nothing here clips, so the caller
// must keep both rectangles inside the image.
void composeFrameRect(std::uint8_t* dest, const std::uint8_t* source, std::uint32_t imageWidth, std::uint32_t width,
                      std::uint32_t height, std::uint32_t sourceX, std::uint32_t sourceY, std::uint32_t destX,
                      std::uint32_t destY, bool overwrite) {
    const std::size_t stride = std::size_t{imageWidth} * 4;
    for (std::size_t row = 0; row < height; ++row) {
        const std::size_t from = (sourceY + row) * stride + std::size_t{sourceX} * 4;
        const std::size_t to = (destY + row) * stride + std::size_t{destX} * 4;
        copyOrBlendRow(dest + to, source + from, width, overwrite);
    }
}

GraphicsResponse transmitFrame(TerminalState& terminal, const GraphicsCommand& command, HeldTerminalLock* held) {
    ImageStorage& storage = terminal.screen().images;
    const GraphicsTransmission* t = command.transmission();
    const bool more = t != nullptr && t->moreChunks;
    // A parked upload means this command continues it. Until the last chunk comes, no reply is
    // sent.
    if (storage.loading) {
        LoadingImage& upload = *storage.loading;
        if (auto appended = upload.appendData(command.payload); !appended)
            return withReply(graphicsErrorMessage(appended.error()), upload.reply);
        if (more) return GraphicsResponse{};
        // Moved out of storage first, so storage.loading is empty before the upload is finished
        // and freed.
        std::unique_ptr<LoadingImage> taken = std::move(storage.loading);
        return finishFrame(terminal, *taken, held);
    }

    const auto* fields = std::get_if<GraphicsAnimationFrame>(&command.control);
    if (fields == nullptr || t == nullptr) return GraphicsResponse{};
    if (t->imageId == 0 && t->imageNumber == 0)
        return GraphicsResponse{"EINVAL: image ID or number required", 0, 0, t->placementId, 0};
    const GraphicsImage* image = storage.imageByIdOrNumber(t->imageId, t->imageNumber);
    if (image == nullptr)
        return GraphicsResponse{"ENOENT: image not found", t->imageId, t->imageNumber, t->placementId, 0};
    // The reply carries the resolved id, so an upload addressed by number is answered with the
    // image's id.
    const LoadingImage::Reply reply{image->id, t->imageNumber, t->placementId, 0};
    // The generation taken here is what addFrame's frameTarget later requires unchanged.
    const LoadingImage::FrameTarget target{image->id,         image->generation, fields->x,
                                           fields->y,         fields->baseFrame, fields->editFrame,
                                           fields->gap,       fields->background, fields->overwrite};
    // Copied so that loading from a non-direct medium, done with the lock released, does not read
    // storage.
    const MediumOptions options = storage.mediumOptions;
    auto upload = t->medium == GraphicsTransmission::Medium::Direct
                      ? loadMedium(command, options)
                      : whileReleased(held, [&] { return loadMedium(command, options); });
    if (!upload) return withReply(graphicsErrorMessage(upload.error()), reply);
    // Marks the upload as a frame, so decodeImage cuts surplus bytes to the declared size instead
    // of refusing them.
    upload->isFrame = true;
    upload->reply = reply;
    upload->frame = target;
    if (more) {
        try {
            terminal.screen().images.loading = std::make_unique<LoadingImage>(std::move(*upload));
        } catch (const std::bad_alloc&) {
            // The upload could not be parked, so its data is released here.
            upload->deinit();
            return withReply(kGraphicsOutOfMemory, reply);
        }
        return GraphicsResponse{};
    }
    return finishFrame(terminal, *upload, held);
}

GraphicsResponse addFrame(TerminalState& terminal, LoadingImage& upload, HeldTerminalLock* held) {
    LoadingImage::Reply reply = upload.reply;
    const LoadingImage::FrameTarget target = upload.frame;
    // Refused when the image is gone or its generation moved on since the upload began.
    const GraphicsImage* before = frameTarget(terminal.screen().images, target);
    if (before == nullptr) return withReply("ENOENT: image not found", reply);
    if (before->data.empty()) return withReply("EINVAL: image data incomplete", reply);

    const std::uint64_t limit = terminal.screen().images.totalLimit;
    // The lock is released only for inflating, PNG decoding or format conversion. A raw RGBA frame
    // is checked while the lock is still held.
    auto decoded = whileReleased(decodingIsWork(upload) || upload.image.format != ImageFormat::Rgba ? held : nullptr, [&]() -> std::expected<GraphicsImage, Error> {
        auto frame = decodeImage(upload, limit);
        upload.deinit();
        if (!frame || frame->format == ImageFormat::Rgba) return frame;
        auto rgba = pixelsToRgba(frame->format, frame->data);
        if (!rgba) return std::unexpected(rgba.error());
        frame->data = std::move(*rgba);
        frame->format = ImageFormat::Rgba;
        return frame;
    });
    if (!decoded) return withReply(graphicsErrorMessage(decoded.error()), reply);
    Screen& screen = terminal.screen();
    ImageStorage& storage = screen.images;
    // Another thread may have erased or evicted the image meanwhile. None can have put a new one under
    // its id (only commands store images, and the parse waits for this one); the renderer may have moved
    // its animation on, which changes its generation but not its pixels.
    GraphicsImage* image = storage.imageByIdOrNumber(target.imageId, 0);
    if (image == nullptr || image->data.empty()) return withReply("ENOENT: image not found", reply);
    GraphicsImage& frame = *decoded;
    // Only the frame's size is bounded here; an x,y offset may still push it past the edge, which
    // composeFrame clips.
    if (frame.width > image->width || frame.height > image->height)
        return withReply("EINVAL: frame dimensions exceed image", reply);
    // The stored image becomes RGBA so that it and its frames share one layout, and the store's
    // byte count is adjusted to match.
    if (auto converted = convertToRgba(storage, *image); !converted)
        return withReply(graphicsErrorMessage(converted.error()), reply);
    if (!image->animation) {
        try {
            image->animation = std::make_unique<AnimationState>();
        } catch (const std::bad_alloc&) {
            return withReply(kGraphicsOutOfMemory, reply);
        }
    }

    // Frame 1 is the image itself and frames[i] is frame i + 2. With two extra frames, next is 4,
    // and an editFrame of 0 or above 4 appends frame 4.
    const std::uint64_t next = image->animation->frames.size() + 2;
    const std::uint64_t editFrame = target.editFrame;
    const std::uint64_t number = editFrame == 0 || editFrame > next ? next : editFrame;
    reply.frame = static_cast<std::uint32_t>(number);
    const std::uint32_t imageId = image->id;

    if (number == next) {
        // A positive gap is used as given, 0 takes the default, and a negative gap becomes 0.
        const std::uint32_t gap = target.gap > 0 ? static_cast<std::uint32_t>(target.gap) : target.gap == 0 ? kDefaultGap : 0;
        // Checked before eviction, so a bad base frame frees nothing.
        if (target.baseFrame != 0 && image->frameData(target.baseFrame) == nullptr)
            return withReply("EINVAL: base frame not found", reply);
        const std::uint64_t bytes = std::uint64_t{image->width} * image->height * 4;
        // Makes room and counts the bytes in totalBytes, which the catch below takes back. The
        // image is then looked up again because eviction may have changed storage.images.
        if (!storage.evictForFrame(screen.pages(), imageId, bytes))
            return withReply("ENOSPC: animation frame storage full", reply);
        image = &storage.images.at(imageId);
        AnimationFrame added{{}, gap};
        try {
            // resize zero-fills, which fillNewFrame relies on when the background is 0.
            added.data.resize(bytes);
            fillNewFrame(added.data, target.baseFrame != 0 ? image->frameData(target.baseFrame) : nullptr,
                         target.background);
            composeFrame(added.data, image->width, image->height, frame.data, frame.width, frame.height, target.x,
                         target.y, target.overwrite);
            image->animation->frames.push_back(std::move(added));
        } catch (const std::bad_alloc&) {
            storage.totalBytes -= bytes;
            return withReply(kGraphicsOutOfMemory, reply);
        }
        storage.markChanged();
    } else {
        AnimationState& animation = *image->animation;
        // A gap of 0 keeps the frame's current gap; a negative gap sets it to 0.
        if (target.gap != 0) {
            const std::uint32_t gap = target.gap < 0 ? 0 : static_cast<std::uint32_t>(target.gap);
            (number == 1 ? animation.rootGap : animation.frames[number - 2].gap) = gap;
        }
        std::vector<std::uint8_t>& pixels = *image->frameData(static_cast<std::uint32_t>(number));
        composeFrame(pixels, image->width, image->height, frame.data, frame.width, frame.height, target.x, target.y,
                     target.overwrite);
        storage.markChanged();
        // currentFrame counts from 0. When the edited frame is the one showing, its timer restarts
        // and the image takes the new generation so it is drawn again.
        if (number - 1 == animation.currentFrame) {
            animation.frameStartedAt.reset();
            image->generation = storage.generation;
        }
    }
    return withReply("OK", reply);
}

}  // namespace vessa
