#pragma once
// Animation frames: frame uploads (whole or in chunks), their decoding and composition onto a new
// frame or into an existing one, and the pixel copies and blends that compose commands share.

#include <cstdint>
#include <span>

#include "protocols/graphics_command.h"
#include "protocols/graphics_response.h"
#include "screen/image_storage.h"
#include "terminal/terminal_state.h"

namespace vessa {

// An animation-frame command, or the next chunk of the frame upload in progress. The response
// before the quiet rules; the silent result while chunks are still due. Reading a medium and
// decoding run with `held` released.
GraphicsResponse transmitFrame(TerminalState& terminal, const GraphicsCommand& command, HeldTerminalLock* held = nullptr);

// Decodes a finished frame upload into its image; the upload stays the caller's. The decoding runs
// with `held` released, and the image must still be the one the upload was meant for afterwards.
GraphicsResponse addFrame(TerminalState& terminal, LoadingImage& upload, HeldTerminalLock* held = nullptr);

// Puts a frame of frameWidth x frameHeight RGBA pixels onto a destination of destWidth x
// destHeight with its top-left at (x, y), clipped to the destination: copied with `overwrite`,
// else blended over it (source over, not premultiplied).
void composeFrame(std::span<std::uint8_t> dest, std::uint32_t destWidth, std::uint32_t destHeight,
                  std::span<const std::uint8_t> frame, std::uint32_t frameWidth, std::uint32_t frameHeight,
                  std::uint32_t x, std::uint32_t y, bool overwrite);

// Copies (or blends) a width x height rectangle from (sourceX, sourceY) of `source` to (destX,
// destY) of `dest`, both RGBA with rows of imageWidth pixels. Unclipped: the caller has checked
// both rectangles. The two may be one buffer when the rectangles do not overlap.
void composeFrameRect(std::uint8_t* dest, const std::uint8_t* source, std::uint32_t imageWidth, std::uint32_t width,
                      std::uint32_t height, std::uint32_t sourceX, std::uint32_t sourceY, std::uint32_t destX,
                      std::uint32_t destY, bool overwrite);

}  // namespace vessa
