// The renderer's shader library. The program that builds a pipeline puts "#version 450 core" in front of
// this text and defines, for the stage it compiles, VESSA_VERTEX_STAGE or VESSA_FRAGMENT_STAGE,
// VESSA_WANT_<name> for the one function it wants and VESSA_ENTRY as that name. Only the wanted function
// and the declarations it needs are compiled, so a name that is not here fails to compile.
//
// Record layouts match the host's byte for byte: a ushort2, a uchar4 or four bools arrive as one uint
// (little-endian) and are unpacked here. Memory row 0, fragment y 0 and clip y +1 are the top of the
// frame (the host sets an upper-left clip origin).

layout(std140, binding = 1) uniform Uniforms {
    mat4 projection_matrix;
    vec2 screen_size;
    vec2 cell_size;
    uint grid_size;       // columns | rows << 16
    vec4 grid_padding;    // top, right, bottom, left
    uint padding_extend;  // low byte
    float min_contrast;
    uint cursor_pos;      // column | row << 16
    uint cursor_color;    // RGBA bytes
    uint bg_color;        // RGBA bytes
    uint bools;           // bytes: cursor_wide, use_display_p3, use_linear_blending, use_linear_correction
};

const uint EXTEND_LEFT = 1u;
const uint EXTEND_RIGHT = 2u;
const uint EXTEND_UP = 4u;
const uint EXTEND_DOWN = 8u;
const uint ATLAS_GRAYSCALE = 0u;
const uint ATLAS_COLOR = 1u;
const uint NO_MIN_CONTRAST = 1u;
const uint IS_CURSOR_GLYPH = 2u;
const uint BG_IMAGE_POSITION = 15u;
const uint BG_IMAGE_FIT = 48u;
const uint BG_IMAGE_CONTAIN = 0u;
const uint BG_IMAGE_COVER = 16u;
const uint BG_IMAGE_STRETCH = 32u;
const uint BG_IMAGE_NO_FIT = 48u;
const uint BG_IMAGE_REPEAT = 64u;

// The per-cell background colours (RGBA bytes, row-major), the host's buffer 2.
layout(binding = 10) uniform usamplerBuffer cells;

uvec2 unpack_ushort2(uint v) { return uvec2(v & 0xFFFFu, v >> 16); }
uvec4 unpack_uchar4(uint v) { return uvec4(v & 0xFFu, (v >> 8) & 0xFFu, (v >> 16) & 0xFFu, v >> 24); }
bool cursor_wide() { return (bools & 0xFFu) != 0u; }
bool use_linear_blending() { return ((bools >> 16) & 0xFFu) != 0u; }
bool use_linear_correction() { return (bools >> 24) != 0u; }
uvec4 cell_color(uint index) { return texelFetch(cells, int(index)); }

// The sRGB transfer function and its inverse.
float linearize(float c) { return c <= 0.04045 ? c / 12.92 : pow((c + 0.055) / 1.055, 2.4); }
vec3 linearize(vec3 c) { return vec3(linearize(c.r), linearize(c.g), linearize(c.b)); }
vec4 linearize(vec4 c) { return vec4(linearize(c.rgb), c.a); }
float unlinearize(float c) { return c <= 0.0031308 ? c * 12.92 : pow(c, 1.0 / 2.4) * 1.055 - 0.055; }
vec3 unlinearize(vec3 c) { return vec3(unlinearize(c.r), unlinearize(c.g), unlinearize(c.b)); }
vec4 unlinearize(vec4 c) { return vec4(unlinearize(c.rgb), c.a); }

float luminance(vec3 c) { return dot(c, vec3(0.2126, 0.7152, 0.0722)); }

float contrast_ratio(vec3 a, vec3 b) {
    float la = luminance(a);
    float lb = luminance(b);
    return (max(la, lb) + 0.05) / (min(la, lb) + 0.05);
}

// fg, or whichever of white and black reads better on bg when fg does not reach the ratio; a tie is black.
vec4 contrasted_color(float min_ratio, vec4 fg, vec4 bg) {
    if (contrast_ratio(fg.rgb, bg.rgb) < min_ratio) {
        float white = contrast_ratio(vec3(1.0), bg.rgb);
        float black = contrast_ratio(vec3(0.0), bg.rgb);
        return white > black ? vec4(1.0) : vec4(0.0, 0.0, 0.0, 1.0);
    }
    return fg;
}

// RGBA bytes, not premultiplied, to a premultiplied colour, gamma-encoded or linear. The output is sRGB
// whichever colour space the input names, so both spaces give the same values. Gamma-encoded output is
// the bytes themselves: decoding and encoding them again would cost two transfer functions per pixel of
// every full-screen pass and change nothing once stored as bytes.
vec4 load_color(uvec4 bytes, bool linear) {
    vec4 c = vec4(bytes) / 255.0;
    if (linear) c = linearize(c);
    c.rgb *= c.a;
    return c;
}

// A premultiplied colour's rgb run through the inverse transfer function on its straight values.
vec4 unlinearize_premultiplied(vec4 c) {
    if (c.a <= 0.0) return vec4(0.0);
    c.rgb /= c.a;
    c = unlinearize(c);
    c.rgb *= c.a;
    return c;
}

#ifdef VESSA_VERTEX_STAGE
// Corner of a 4-vertex strip: 0 top-left, 1 top-right, 2 bottom-left, 3 bottom-right.
vec2 strip_corner() {
    return vec2((gl_VertexID == 1 || gl_VertexID == 3) ? 1.0 : 0.0, (gl_VertexID == 2 || gl_VertexID == 3) ? 1.0 : 0.0);
}

// One triangle, (-1, -3), (-1, 1), (3, 1), that covers the viewport.
vec4 full_screen_position() {
    return vec4(gl_VertexID == 2 ? 3.0 : -1.0, gl_VertexID == 0 ? -3.0 : 1.0, 1.0, 1.0);
}
#endif

#ifdef VESSA_VERTEX_STAGE
#define VESSA_VARYING out
#else
#define VESSA_VARYING in
layout(location = 0) out vec4 out_color;
#endif

// ---- full screen ----

#ifdef VESSA_WANT_full_screen_vertex
void full_screen_vertex() { gl_Position = full_screen_position(); }
#endif

#ifdef VESSA_WANT_bg_color_fragment
void bg_color_fragment() { out_color = load_color(unpack_uchar4(bg_color), use_linear_blending()); }
#endif

#ifdef VESSA_WANT_cell_bg_fragment
// Padding that is not extended into stays as the background left it.
void cell_bg_fragment() {
    ivec2 grid = ivec2(unpack_ushort2(grid_size));
    ivec2 cell = ivec2(floor((gl_FragCoord.xy - grid_padding.wx) / cell_size));
    uint extend = padding_extend & 0xFFu;
    if (cell.x < 0) {
        if ((extend & EXTEND_LEFT) == 0u) discard;
        cell.x = 0;
    } else if (cell.x > grid.x - 1) {
        if ((extend & EXTEND_RIGHT) == 0u) discard;
        cell.x = grid.x - 1;
    }
    if (cell.y < 0) {
        if ((extend & EXTEND_UP) == 0u) discard;
        cell.y = 0;
    } else if (cell.y > grid.y - 1) {
        if ((extend & EXTEND_DOWN) == 0u) discard;
        cell.y = grid.y - 1;
    }
    uvec4 bytes = cell_color(uint(cell.y * grid.x + cell.x));
    // A transparent cell (the default background) changes nothing under "over" blending: leaving its
    // pixels out spares the software rasterizer the blend of most of the screen.
    if (bytes.a == 0u) discard;
    out_color = load_color(bytes, use_linear_blending());
}
#endif

// ---- cell text ----

#if defined(VESSA_WANT_cell_text_vertex) || defined(VESSA_WANT_cell_text_fragment) || \
    defined(VESSA_WANT_cell_text_plain_fragment)
layout(location = 0) VESSA_VARYING vec2 text_coord;
layout(location = 1) flat VESSA_VARYING uint text_atlas;
// The glyph's colour as it is blended: linear with linear blending, gamma-encoded otherwise.
layout(location = 2) flat VESSA_VARYING vec4 text_color;
layout(location = 3) flat VESSA_VARYING vec4 text_bg;
// The last texel of the glyph's atlas, which no read goes past.
layout(location = 4) flat VESSA_VARYING ivec2 text_atlas_last;
layout(binding = 0) uniform sampler2D atlas_grayscale;
layout(binding = 1) uniform sampler2D atlas_color;
#endif

#ifdef VESSA_WANT_cell_text_vertex
layout(location = 0) in uvec2 in_glyph_pos;
layout(location = 1) in uvec2 in_glyph_size;
layout(location = 2) in ivec2 in_bearings;
layout(location = 3) in uvec2 in_grid_pos;
layout(location = 4) in uvec4 in_color;
layout(location = 5) in uint in_atlas;
layout(location = 6) in uint in_bools;

void cell_text_vertex() {
    vec2 corner = strip_corner();
    vec2 size = vec2(in_glyph_size);
    vec2 origin = cell_size * vec2(in_grid_pos);
    vec2 offset = vec2(float(in_bearings.x), cell_size.y - float(in_bearings.y));
    gl_Position = projection_matrix * vec4(origin + size * corner + offset, 0.0, 1.0);
    text_coord = vec2(in_glyph_pos) + size * corner;

    uvec2 cursor = unpack_ushort2(cursor_pos);
    bool on_cursor = in_grid_pos.y == cursor.y &&
                     (in_grid_pos.x == cursor.x || (cursor_wide() && in_grid_pos.x == cursor.x + 1u));
    bool cursor_text = (in_bools & IS_CURSOR_GLYPH) == 0u && on_cursor;
    text_atlas = in_atlas;
    // Here, once a vertex, rather than for every pixel.
    text_atlas_last = (in_atlas == ATLAS_COLOR ? textureSize(atlas_color, 0) : textureSize(atlas_grayscale, 0)) - 1;
    bool contrast = min_contrast > 1.0 && (in_bools & NO_MIN_CONTRAST) == 0u;
    if (!use_linear_blending() && !contrast) {
        // Gamma-encoded colours that nothing adjusts are their bytes: the cell's background and the two
        // transfer functions below would only give the same colour back, at a cost on every vertex.
        text_color = load_color(cursor_text ? unpack_uchar4(cursor_color) : in_color, false);
        text_bg = vec4(0.0);
        return;
    }

    vec4 color = load_color(in_color, true);
    uvec2 grid = unpack_ushort2(grid_size);
    vec4 bg = load_color(cell_color(in_grid_pos.y * grid.x + in_grid_pos.x), true);
    bg += load_color(unpack_uchar4(bg_color), true) * (1.0 - bg.a);
    if (contrast) color = contrasted_color(min_contrast, color, bg);
    if (cursor_text) color = load_color(unpack_uchar4(cursor_color), true);

    // Encoded here, once a glyph, rather than for each of its pixels: the colour is flat.
    text_color = use_linear_blending() ? color : unlinearize_premultiplied(color);
    text_bg = bg;
}
#endif

#if defined(VESSA_WANT_cell_text_fragment) || defined(VESSA_WANT_cell_text_plain_fragment)
// The nearest texel in atlas pixels, clamped to the atlas. Atlas coordinates are never negative, so the
// conversion is the floor.
ivec2 atlas_texel() { return min(ivec2(text_coord), text_atlas_last); }
#endif

#ifdef VESSA_WANT_cell_text_fragment
void cell_text_fragment() {
    ivec2 texel = atlas_texel();
    bool linear = use_linear_blending();
    if (text_atlas == ATLAS_COLOR) {
        vec4 c = texelFetch(atlas_color, texel, 0);
        out_color = linear ? c : unlinearize_premultiplied(c);
        return;
    }
    vec4 c = text_color;
    float a = texelFetch(atlas_grayscale, texel, 0).r;
    if (use_linear_correction()) {
        float fg_l = luminance(c.rgb);
        float bg_l = luminance(text_bg.rgb);
        if (abs(fg_l - bg_l) > 0.001) {
            float blend_l = linearize(unlinearize(fg_l) * a + unlinearize(bg_l) * (1.0 - a));
            a = clamp((blend_l - bg_l) / (fg_l - bg_l), 0.0, 1.0);
        }
    }
    out_color = c * a;
}
#endif

#ifdef VESSA_WANT_cell_text_plain_fragment
// cell_text_fragment for a grayscale glyph without linear correction.
void cell_text_plain_fragment() {
    out_color = text_color * texelFetch(atlas_grayscale, atlas_texel(), 0).r;
}
#endif

// ---- images ----

#if defined(VESSA_WANT_image_vertex) || defined(VESSA_WANT_image_fragment)
layout(location = 0) VESSA_VARYING vec2 image_coord;
layout(binding = 0) uniform sampler2D image_texture;
#endif

#ifdef VESSA_WANT_image_vertex
layout(location = 0) in vec2 in_grid_pos;
layout(location = 1) in vec2 in_cell_offset;
layout(location = 2) in vec4 in_source_rect;
layout(location = 3) in vec2 in_dest_size;

void image_vertex() {
    vec2 corner = strip_corner();
    image_coord = in_source_rect.xy + in_source_rect.zw * corner;
    gl_Position = projection_matrix * vec4(cell_size * in_grid_pos + in_cell_offset + in_dest_size * corner, 0.0, 1.0);
}
#endif

#ifdef VESSA_WANT_image_fragment
void image_fragment() {
    vec4 rgba = texture(image_texture, image_coord / vec2(textureSize(image_texture, 0)));
    if (!use_linear_blending()) rgba = unlinearize(rgba);
    rgba.rgb *= rgba.a;
    out_color = rgba;
}
#endif

// ---- background image ----

#if defined(VESSA_WANT_bg_image_vertex) || defined(VESSA_WANT_bg_image_fragment)
layout(location = 0) flat VESSA_VARYING float bg_image_opacity;
layout(location = 1) flat VESSA_VARYING uint bg_image_repeat;
layout(location = 2) flat VESSA_VARYING vec2 bg_image_offset;
layout(location = 3) flat VESSA_VARYING vec2 bg_image_scale;
layout(location = 4) flat VESSA_VARYING vec4 bg_image_background;
layout(binding = 0) uniform sampler2D bg_image;
#endif

#ifdef VESSA_WANT_bg_image_vertex
layout(location = 0) in float in_opacity;
layout(location = 1) in uint in_info;

void bg_image_vertex() {
    gl_Position = full_screen_position();
    bg_image_opacity = in_opacity;
    bg_image_repeat = in_info & BG_IMAGE_REPEAT;

    vec2 s = screen_size;
    vec2 t = vec2(textureSize(bg_image, 0));
    vec2 d;
    switch (in_info & BG_IMAGE_FIT) {
        case BG_IMAGE_CONTAIN: d = t * min(s.x / t.x, s.y / t.y); break;
        case BG_IMAGE_COVER: d = t * max(s.x / t.x, s.y / t.y); break;
        case BG_IMAGE_STRETCH: d = s; break;
        default: d = t; break;
    }
    vec2 start = vec2(0.0);
    vec2 mid = (s - d) / 2.0;
    vec2 end = s - d;
    vec2 offset;
    switch (in_info & BG_IMAGE_POSITION) {
        case 0u: offset = vec2(start.x, start.y); break;
        case 1u: offset = vec2(mid.x, start.y); break;
        case 2u: offset = vec2(end.x, start.y); break;
        case 3u: offset = vec2(start.x, mid.y); break;
        case 5u: offset = vec2(end.x, mid.y); break;
        case 6u: offset = vec2(start.x, end.y); break;
        case 7u: offset = vec2(mid.x, end.y); break;
        case 8u: offset = vec2(end.x, end.y); break;
        default: offset = mid; break;
    }
    bg_image_offset = offset;
    bg_image_scale = t / d;

    uvec4 background = unpack_uchar4(bg_color);
    vec3 rgb = load_color(uvec4(background.rgb, 255u), use_linear_blending()).rgb;
    bg_image_background = vec4(rgb, float(background.a) / 255.0);
}
#endif

#ifdef VESSA_WANT_bg_image_fragment
void bg_image_fragment() {
    vec2 size = vec2(textureSize(bg_image, 0));
    vec2 t = (gl_FragCoord.xy - bg_image_offset) * bg_image_scale;
    if (bg_image_repeat != 0u) t = mod(mod(t, size) + size, size);
    vec4 rgba = texture(bg_image, t / size);
    if (!use_linear_blending()) rgba = unlinearize(rgba);
    rgba.rgb *= rgba.a;
    // With a background alpha of 0 the limit is infinite: the opacity alone.
    float background_alpha = bg_image_background.a;
    rgba *= background_alpha > 0.0 ? min(bg_image_opacity, 1.0 / background_alpha) : bg_image_opacity;
    rgba += max(vec4(0.0), vec4(bg_image_background.rgb, 1.0) * (1.0 - rgba.a));
    rgba *= background_alpha;
    out_color = rgba;
}
#endif

void main() { VESSA_ENTRY(); }
