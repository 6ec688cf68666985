/*
 * Checks that updateScreenUniforms derives screen size, grid padding and a projection matrix that
 * maps grid pixels one to one onto window pixels. It also checks that the Uniforms block the GPU
 * compiles puts each member at the byte offset the C++ Uniforms record uses. toWindow repeats the
 * projection arithmetic on the CPU so the first test can see where grid points land.
 */
#include "renderer/shader_records.h"

#include <cmath>
#include <string>

#include <gtest/gtest.h>

#include "renderer/renderer_test_support.h"
#include "renderer/shaders.h"

namespace vessa {
namespace {

using gpu_test::HeadlessGpu;

// Maps a grid pixel position through the projection to window pixels (row 0 on top).
std::array<double, 2> toWindow(const Uniforms& u, double x, double y) {
    // For a 2D point only entries 0, 1, 4, 5, 12 and 13 of the column-major matrix matter. Clip x
    // from -1 to 1 becomes 0 to the screen width, and clip y is flipped so clip +1 lands on row 0.
    const auto& m = u.projection_matrix;
    const double cx = m[0] * x + m[4] * y + m[12];
    const double cy = m[1] * x + m[5] * y + m[13];
    return {(cx + 1) / 2 * u.screen_size[0], (1 - cy) / 2 * u.screen_size[1]};
}

TEST(ScreenUniforms, ProjectionAndPaddingFollowTheSize) {
    struct Case {
        std::string name;
        RendererSize size;
        std::uint16_t columns, rows;
        std::array<float, 4> grid_padding;  // top, right, bottom, left
    };
    // The cell size is 10 by 20 in every case, and padding is given top, right, bottom, left.
    // Space left after the whole grid is added to the right and bottom: 107 - 100 - 1 = 6 on the
    // right and 73 - 60 - 2 = 11 at the bottom. Where the grid or the padding overflows the
    // screen, the padding stays as given.
    const Case cases[] = {
        {"whole cells fill the space", {100, 60, 10, 20, 5, 5, 5, 5}, 9, 2, {5, 5, 15, 5}},
        {"leftover goes right and down", {107, 73, 10, 20, 2, 4, 3, 1}, 10, 3, {2, 6, 11, 1}},
        {"no padding", {30, 40, 10, 20, 0, 0, 0, 0}, 3, 2, {0, 0, 0, 0}},
        {"grid larger than the screen", {20, 20, 10, 20, 1, 1, 1, 1}, 5, 5, {1, 1, 1, 1}},
        {"padding larger than the screen", {10, 10, 10, 20, 8, 8, 8, 8}, 1, 1, {8, 8, 8, 8}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Uniforms u;
        updateScreenUniforms(u, c.size, c.columns, c.rows);
        EXPECT_EQ(u.screen_size,
                  (std::array<float, 2>{float(c.size.screen_width), float(c.size.screen_height)}));
        EXPECT_EQ(u.grid_padding, c.grid_padding);
        // Even the degenerate sizes must give no infinities or NaNs.
        for (float value : u.projection_matrix) EXPECT_TRUE(std::isfinite(value));
        // Positions are checked only when some width remains after horizontal padding, which skips
        // the last case (10 <= 8 + 8).
        if (c.size.screen_width > c.size.padding_left + c.size.padding_right) {
            // The grid's origin lands inside the padding's corner.
            const auto origin = toWindow(u, 0, 0);
            EXPECT_NEAR(origin[0], c.size.padding_left, 1e-3);
            EXPECT_NEAR(origin[1], c.size.padding_top, 1e-3);
            // Grid point (10, 20) must land exactly 10 and 20 window pixels past the origin, one
            // pixel per grid unit.
            const auto far = toWindow(u, 10, 20);
            EXPECT_NEAR(far[0], c.size.padding_left + 10, 1e-3);
            EXPECT_NEAR(far[1], c.size.padding_top + 20, 1e-3);
        }
    }
}

// The GLSL block declares a uint where the record holds ushort2, uchar4 or four bools; what GL lays out
// must be the record's bytes.
TEST(ShaderRecords, UniformBlockOffsetsMatchTheRecord) {
    HeadlessGpu gpu;
    auto shaders = Shaders::init(gpu.gl(), {}, gpu.api().pixelFormat());
    // Every query below needs a compiled program, so the test stops here if the shaders fail to
    // build.
    ASSERT_TRUE(shaders.has_value());
    const GlApi& gl = gpu.gl();
    struct Member {
        const char* name;
        std::size_t offset;
    };
    // The shader packs the four bools into one uint named "bools", which must start where the
    // record's first bool, cursor_wide, does.
    const Member members[] = {
        {"projection_matrix", offsetof(Uniforms, projection_matrix)},
        {"screen_size", offsetof(Uniforms, screen_size)},
        {"cell_size", offsetof(Uniforms, cell_size)},
        {"grid_size", offsetof(Uniforms, grid_size)},
        {"grid_padding", offsetof(Uniforms, grid_padding)},
        {"padding_extend", offsetof(Uniforms, padding_extend)},
        {"min_contrast", offsetof(Uniforms, min_contrast)},
        {"cursor_pos", offsetof(Uniforms, cursor_pos)},
        {"cursor_color", offsetof(Uniforms, cursor_color)},
        {"bg_color", offsetof(Uniforms, bg_color)},
        {"bools", offsetof(Uniforms, cursor_wide)},
    };
    // The cell text program uses every member between its two stages.
    const GLuint program = shaders->cell_text.program();
    for (const Member& member : members) {
        SCOPED_TRACE(member.name);
        const GLuint index = gl.GetProgramResourceIndex(program, GL_UNIFORM, member.name);
        ASSERT_NE(index, GL_INVALID_INDEX);
        const GLenum property = GL_OFFSET;
        // Starting at -1 keeps a failed query from matching offset 0.
        GLint offset = -1;
        gl.GetProgramResourceiv(program, GL_UNIFORM, index, 1, &property, 1, nullptr, &offset);
        EXPECT_EQ(offset, static_cast<GLint>(member.offset));
    }
    const GLuint block = gl.GetProgramResourceIndex(program, GL_UNIFORM_BLOCK, "Uniforms");
    ASSERT_NE(block, GL_INVALID_INDEX);
    const std::array<GLenum, 2> properties = {GL_BUFFER_DATA_SIZE, GL_BUFFER_BINDING};
    std::array<GLint, 2> values{};
    gl.GetProgramResourceiv(program, GL_UNIFORM_BLOCK, block, 2, properties.data(), 2, nullptr,
                            values.data());
    // The block may be smaller than the record but not larger, so uploading sizeof(Uniforms) bytes
    // fills it. Its binding point must be 1.
    EXPECT_LE(values[0], static_cast<GLint>(sizeof(Uniforms)));
    EXPECT_EQ(values[1], 1);
}

}  // namespace
}  // namespace vessa
