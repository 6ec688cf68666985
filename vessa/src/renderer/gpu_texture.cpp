/*
 * Creates and fills single-level 2D textures through the GL function table, and keeps a font atlas
 * texture in step with the atlas in memory. GpuTexture::init checks the format and size, then
 * allocates immutable storage and can upload pixels at once. replace and replaceRegion later
 * overwrite texels in place with tightly packed rows. syncAtlasTexture maps the atlas format to a
 * pixel format and grows the texture when the atlas outgrows it. It then sends either the changed
 * rectangle or the whole atlas and returns how many bytes it sent.
 */
#include "renderer/gpu_texture.h"

#include <cstdio>
#include <cstdlib>
#include <utility>

namespace vessa {
namespace {

// Prints the message and aborts rather than returning, so format lookups never hand back a made-up
// size or GL enum for a value they do not know.
[[noreturn]] void stopProcess(const char* message) {
    std::fprintf(stderr, "%s\n", message);
    std::abort();
}

// Pairs the GL storage format with the client format that upload calls use for the same
// PixelFormat.
struct GlFormat {
    GLenum internal_format;
    GLenum upload_format;  // the order of the bytes in memory
};

// Stored byte order is kept as the format says: BGRA formats take GL_BGRA uploads.
GlFormat glFormat(PixelFormat format) {
    // Any value outside the listed cases, including invalid, leaves the switch and stops the
    // process below.
    switch (format) {
        case PixelFormat::r8Unorm:
            return {GL_R8, GL_RED};
        case PixelFormat::rgba8UnormSrgb:
            return {GL_SRGB8_ALPHA8, GL_RGBA};
        case PixelFormat::bgra8Unorm:
            return {GL_RGBA8, GL_BGRA};
        case PixelFormat::bgra8UnormSrgb:
            return {GL_SRGB8_ALPHA8, GL_BGRA};
        case PixelFormat::invalid:
            break;
    }
    stopProcess(
        "pixel format size unknown (unlikely that this format was actually used, could be memory "
        "corruption)");
}

}  // namespace

// Gives the size that the upload length checks rely on, for example 1 for r8Unorm, so a 3 x 5 R8
// texture needs 15 bytes.
std::uint32_t bytesPerPixel(PixelFormat format) {
    switch (format) {
        case PixelFormat::invalid:
            stopProcess("invalid pixel format");
        case PixelFormat::r8Unorm:
            return 1;
        case PixelFormat::rgba8UnormSrgb:
        case PixelFormat::bgra8Unorm:
        case PixelFormat::bgra8UnormSrgb:
            return 4;
    }
    stopProcess(
        "pixel format size unknown (unlikely that this format was actually used, could be memory "
        "corruption)");
}

// The format is resolved before the size checks, so an invalid format stops the process even when
// the sides would also be refused.
std::expected<GpuTexture, Error> GpuTexture::init(const GpuTextureOptions& options, std::uint32_t width,
                                                  std::uint32_t height,
                                                  std::optional<std::span<const std::uint8_t>> pixels) {
    const std::uint32_t bytes = vessa::bytesPerPixel(options.pixel_format);
    const GlFormat format = glFormat(options.pixel_format);
    // Both sides must fall in 1..max_size, so a width of max_size + 1 is refused before any GL
    // call.
    if (width == 0 || height == 0 || width > options.max_size || height > options.max_size) {
        return std::unexpected(Error::MetalFailed);
    }
    const GlApi& gl = *options.gl;
    GpuTexture texture;
    texture.gl_ = &gl;
    texture.width_ = width;
    texture.height_ = height;
    texture.bytes_per_pixel_ = bytes;
    texture.pixel_format_ = options.pixel_format;
    GLuint name = 0;
    // A name of 0 after the create call is taken as failure, and nothing has been stored in
    // texture_ yet.
    gl.CreateTextures(GL_TEXTURE_2D, 1, &name);
    if (name == 0) return std::unexpected(Error::MetalFailed);
    // From here texture_ holds the name, and deinit or a move gives it back.
    texture.texture_ = GlName(gl, GlObjectType::texture, name);
    // Pending errors are cleared so that the GetError check below sees only what TextureStorage2D
    // raised.
    clearGlErrors(gl);
    gl.TextureStorage2D(name, 1, format.internal_format, static_cast<GLsizei>(width),
                        static_cast<GLsizei>(height));
    if (gl.GetError() != GL_NO_ERROR) return std::unexpected(Error::MetalFailed);
    // Nearest, no mipmaps: the atlases are read texel by texel; images bring sampler objects of their own.
    if (pixels) texture.replace(*pixels);
    return texture;
}

void GpuTexture::deinit() {
    texture_.reset();
    width_ = 0;
    height_ = 0;
}

// A span shorter than width x height x bytes per pixel is ignored without a report; for example, a
// 3 x 5 R8 texture needs at least 15 bytes.
void GpuTexture::replace(std::span<const std::uint8_t> pixels) {
    if (!texture_ || pixels.size() < std::size_t{width_} * height_ * bytes_per_pixel_) return;
    // Rows are packed: an R8 row of odd width has no padding to a 4-byte boundary.
    gl_->PixelStorei(GL_UNPACK_ALIGNMENT, 1);
    // A row length of 0 makes GL take each row as exactly width pixels long, which undoes any
    // stride that replaceRegion set.
    gl_->PixelStorei(GL_UNPACK_ROW_LENGTH, 0);
    gl_->TextureSubImage2D(texture_.get(), 0, 0, 0, static_cast<GLsizei>(width_),
                           static_cast<GLsizei>(height_), glFormat(pixel_format_).upload_format,
                           GL_UNSIGNED_BYTE, pixels.data());
}

void GpuTexture::replaceRegion(std::uint32_t x, std::uint32_t y, std::uint32_t width, std::uint32_t height,
                               std::span<const std::uint8_t> pixels, std::uint32_t rowPixels) {
    // The rectangle must lie inside the texture and inside one source row of rowPixels pixels; an
    // empty rectangle does nothing.
    if (!texture_ || width == 0 || height == 0 || x + width > width_ || y + height > height_ || x + width > rowPixels) {
        return;
    }
    // For x 2, y 3, rowPixels 8 and 1 byte per pixel, first is 26 and last is (4 x 8 + 2 + 3) =
    // 37, so the span must hold at least 37 bytes.
    const std::size_t first = (std::size_t{y} * rowPixels + x) * bytes_per_pixel_;
    const std::size_t last = (std::size_t{y + height - 1} * rowPixels + x + width) * bytes_per_pixel_;
    if (pixels.size() < last) return;
    gl_->PixelStorei(GL_UNPACK_ALIGNMENT, 1);
    // The stride lets GL skip the atlas pixels between the rectangle's rows, so only the rectangle
    // is read from the larger image.
    gl_->PixelStorei(GL_UNPACK_ROW_LENGTH, static_cast<GLint>(rowPixels));
    gl_->TextureSubImage2D(texture_.get(), 0, static_cast<GLint>(x), static_cast<GLint>(y),
                           static_cast<GLsizei>(width), static_cast<GLsizei>(height),
                           glFormat(pixel_format_).upload_format, GL_UNSIGNED_BYTE, pixels.data() + first);
    // The row length goes back to packed rows, so later uploads on the same context do not inherit
    // this stride.
    gl_->PixelStorei(GL_UNPACK_ROW_LENGTH, 0);
}

std::expected<std::size_t, Error> syncAtlasTexture(const MetalApi& api, const AtlasPixels& atlas,
                                                   GpuTexture& texture) {
    PixelFormat format = PixelFormat::invalid;
    switch (atlas.format) {
        case AtlasFormat::grayscale:
            format = PixelFormat::r8Unorm;
            break;
        case AtlasFormat::bgra:
            format = PixelFormat::bgra8UnormSrgb;
            break;
        default:
            stopProcess("unsupported atlas format for Metal texture");
    }
    // The texture is only ever replaced by a larger one, never shrunk; an empty texture has width
    // 0, so the first sync always creates one.
    if (texture.width() < atlas.size) {
        auto grown = GpuTexture::init({&api.gl, format, api.max_texture_size}, atlas.size, atlas.size);
        if (!grown) return std::unexpected(grown.error());
        // The old texels are carried over only when a changed rectangle will be sent, because a
        // full upload overwrites everything anyway.
        if (atlas.changed && texture.texture() != 0) {
            // The glyphs the texture has keep their place in the grown atlas: copied on the GPU, the rest
            // zero, so only the changed rectangle is sent.
            api.gl.ClearTexImage(grown->texture(), 0, glFormat(format).upload_format, GL_UNSIGNED_BYTE, nullptr);
            api.gl.CopyImageSubData(texture.texture(), GL_TEXTURE_2D, 0, 0, 0, 0, grown->texture(), GL_TEXTURE_2D, 0,
                                    0, 0, 0, static_cast<GLsizei>(texture.width()),
                                    static_cast<GLsizei>(texture.height()), 1);
        }
        // The old texture is released before the grown one takes its place.
        texture.deinit();
        texture = std::move(*grown);
    }
    const std::size_t depth = texture.bytesPerPixel();
    if (!atlas.changed) {
        texture.replace(atlas.data);
        return std::size_t{texture.width()} * texture.height() * depth;
    }
    const auto [x, y, width, height] = *atlas.changed;
    // An empty rectangle, or one reaching past the atlas, sends nothing and reports 0 bytes.
    if (width == 0 || height == 0 || x + width > atlas.size || y + height > atlas.size) return 0;
    texture.replaceRegion(x, y, width, height, atlas.data, atlas.size);
    return std::size_t{width} * height * depth;
}

}  // namespace vessa
