/*
 * Turns the terminal's graphics storage into per-frame image placements and GPU textures.
 * prepareImages runs once per frame update. It unloads images the storage dropped and resolves
 * each pinned or parent-relative placement to viewport cells. It then scans placeholder cells for
 * virtual placements, places children of those virtual placements, and sorts everything by z into
 * three layers. Each image moves through a small state machine: pixels waiting for upload, a
 * texture, or marked for unloading. syncImageTextures carries out those uploads and removals,
 * drawImages encodes one instanced draw per placement of a layer, and stepImageAnimations advances
 * animation frames and reports when the next one is due.
 */
#include "renderer/images.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>

#include "os/log.h"
#include "protocols/image_decode.h"
#include "renderer/gpu_buffer.h"
#include "renderer/render_pass.h"
#include "renderer/shader_records.h"
#include "renderer/shaders.h"
#include "screen/image_storage.h"
#include "screen/page.h"
#include "screen/page_list.h"
#include "screen/screen.h"
#include "screen/style.h"
#include "terminal/terminal_state.h"

namespace vessa {
namespace {

// Two log scopes: one for rendering problems, and one for malformed placeholder cells that the
// graphics protocol allows.
constexpr LogScope kImagesLog{"renderer_image"};
constexpr LogScope kKittyLog{"kitty_gfx"};

// The row/column diacritics of the placeholder protocol, sorted: a diacritic's index is its value.
constexpr std::array<std::uint32_t, 297> kPlaceholderDiacritics = {
    0x0305, 0x030D, 0x030E, 0x0310, 0x0312, 0x033D, 0x033E, 0x033F, 0x0346, 0x034A, 0x034B, 0x034C, 0x0350,
    0x0351, 0x0352, 0x0357, 0x035B, 0x0363, 0x0364, 0x0365, 0x0366, 0x0367, 0x0368, 0x0369, 0x036A, 0x036B,
    0x036C, 0x036D, 0x036E, 0x036F, 0x0483, 0x0484, 0x0485, 0x0486, 0x0487, 0x0592, 0x0593, 0x0594, 0x0595,
    0x0597, 0x0598, 0x0599, 0x059C, 0x059D, 0x059E, 0x059F, 0x05A0, 0x05A1, 0x05A8, 0x05A9, 0x05AB, 0x05AC,
    0x05AF, 0x05C4, 0x0610, 0x0611, 0x0612, 0x0613, 0x0614, 0x0615, 0x0616, 0x0617, 0x0657, 0x0658, 0x0659,
    0x065A, 0x065B, 0x065D, 0x065E, 0x06D6, 0x06D7, 0x06D8, 0x06D9, 0x06DA, 0x06DB, 0x06DC, 0x06DF, 0x06E0,
    0x06E1, 0x06E2, 0x06E4, 0x06E7, 0x06E8, 0x06EB, 0x06EC, 0x0730, 0x0732, 0x0733, 0x0735, 0x0736, 0x073A,
    0x073D, 0x073F, 0x0740, 0x0741, 0x0743, 0x0745, 0x0747, 0x0749, 0x074A, 0x07EB, 0x07EC, 0x07ED, 0x07EE,
    0x07EF, 0x07F0, 0x07F1, 0x07F3, 0x0816, 0x0817, 0x0818, 0x0819, 0x081B, 0x081C, 0x081D, 0x081E, 0x081F,
    0x0820, 0x0821, 0x0822, 0x0823, 0x0825, 0x0826, 0x0827, 0x0829, 0x082A, 0x082B, 0x082C, 0x082D, 0x0951,
    0x0953, 0x0954, 0x0F82, 0x0F83, 0x0F86, 0x0F87, 0x135D, 0x135E, 0x135F, 0x17DD, 0x193A, 0x1A17, 0x1A75,
    0x1A76, 0x1A77, 0x1A78, 0x1A79, 0x1A7A, 0x1A7B, 0x1A7C, 0x1B6B, 0x1B6D, 0x1B6E, 0x1B6F, 0x1B70, 0x1B71,
    0x1B72, 0x1B73, 0x1CD0, 0x1CD1, 0x1CD2, 0x1CDA, 0x1CDB, 0x1CE0, 0x1DC0, 0x1DC1, 0x1DC3, 0x1DC4, 0x1DC5,
    0x1DC6, 0x1DC7, 0x1DC8, 0x1DC9, 0x1DCB, 0x1DCC, 0x1DD1, 0x1DD2, 0x1DD3, 0x1DD4, 0x1DD5, 0x1DD6, 0x1DD7,
    0x1DD8, 0x1DD9, 0x1DDA, 0x1DDB, 0x1DDC, 0x1DDD, 0x1DDE, 0x1DDF, 0x1DE0, 0x1DE1, 0x1DE2, 0x1DE3, 0x1DE4,
    0x1DE5, 0x1DE6, 0x1DFE, 0x20D0, 0x20D1, 0x20D4, 0x20D5, 0x20D6, 0x20D7, 0x20DB, 0x20DC, 0x20E1, 0x20E7,
    0x20E9, 0x20F0, 0x2CEF, 0x2CF0, 0x2CF1, 0x2DE0, 0x2DE1, 0x2DE2, 0x2DE3, 0x2DE4, 0x2DE5, 0x2DE6, 0x2DE7,
    0x2DE8, 0x2DE9, 0x2DEA, 0x2DEB, 0x2DEC, 0x2DED, 0x2DEE, 0x2DEF, 0x2DF0, 0x2DF1, 0x2DF2, 0x2DF3, 0x2DF4,
    0x2DF5, 0x2DF6, 0x2DF7, 0x2DF8, 0x2DF9, 0x2DFA, 0x2DFB, 0x2DFC, 0x2DFD, 0x2DFE, 0x2DFF, 0xA66F, 0xA67C,
    0xA67D, 0xA6F0, 0xA6F1, 0xA8E0, 0xA8E1, 0xA8E2, 0xA8E3, 0xA8E4, 0xA8E5, 0xA8E6, 0xA8E7, 0xA8E8, 0xA8E9,
    0xA8EA, 0xA8EB, 0xA8EC, 0xA8ED, 0xA8EE, 0xA8EF, 0xA8F0, 0xA8F1, 0xAAB0, 0xAAB2, 0xAAB3, 0xAAB7, 0xAAB8,
    0xAABE, 0xAABF, 0xAAC1, 0xFE20, 0xFE21, 0xFE22, 0xFE23, 0xFE24, 0xFE25, 0xFE26, 0x10A0F, 0x10A38, 0x1D185,
    0x1D186, 0x1D187, 0x1D188, 0x1D189, 0x1D1AA, 0x1D1AB, 0x1D1AC, 0x1D1AD, 0x1D242, 0x1D243, 0x1D244,
};

// Checked at compile time so that placeholderDiacriticIndex can binary search the table and take a
// match's position as its value.
constexpr bool sortedStrictly(const std::array<std::uint32_t, 297>& table) {
    for (std::size_t i = 1; i < table.size(); ++i) {
        if (table[i - 1] >= table[i]) return false;
    }
    return true;
}
static_assert(sortedStrictly(kPlaceholderDiacritics));

// The sum is computed in 64 bits and clamped, so a long chain of large offsets sticks at the int32
// limits instead of wrapping.
std::int32_t saturatingAdd(std::int32_t a, std::int32_t b) {
    const std::int64_t sum = std::int64_t{a} + b;
    return static_cast<std::int32_t>(std::clamp<std::int64_t>(sum, std::numeric_limits<std::int32_t>::min(),
                                                              std::numeric_limits<std::int32_t>::max()));
}

// A PNG maps to RGBA, so its stored data is taken as already decoded to RGBA.
ImagePixelFormat pixelFormatOf(ImageFormat format) {
    switch (format) {
        case ImageFormat::Rgb: return ImagePixelFormat::rgb;
        case ImageFormat::Gray: return ImagePixelFormat::gray;
        case ImageFormat::GrayAlpha: return ImagePixelFormat::gray_alpha;
        case ImageFormat::Rgba:
        case ImageFormat::Png: return ImagePixelFormat::rgba;
    }
    return ImagePixelFormat::rgba;
}

// The offset inside a cell as drawn: within the cell, and 0 while the pixel size is not known.
std::uint32_t drawnCellOffset(std::uint32_t offset, std::uint32_t pixels, std::uint16_t cells, std::uint32_t cell) {
    // While the grid's pixel size is smaller than its cell count, or a cell has zero size, the
    // offset is dropped; otherwise it is clamped so that with a 10 px cell an offset of 25 becomes
    // 9.
    if (pixels < cells || cell == 0) return 0;
    return std::min(offset, cell - 1);
}

// The screen row of a pin, counted from the first row of the list; none when the count overflows 32 bits.
std::optional<std::int64_t> screenRowOf(const PageList& pages, const Pin& pin) {
    // The screen point is absolute within the page list, so two rows can be compared whatever the
    // viewport shows.
    const auto point = pages.pointFromPin(PointTag::Screen, pin);
    if (!point) return std::nullopt;
    return std::int64_t{point->y};
}

// A placement whose parent chain ends in a virtual placement. Its summed offsets can only be
// applied once the placeholder scan has found where that root is drawn.
struct DeferredPlacement {
    const GraphicsPlacement* placement = nullptr;
    std::uint32_t image_id = 0;
    PlacementKey root;
    std::int32_t offset_x = 0;
    std::int32_t offset_y = 0;
};

// Where a virtual placement's top-left cell falls in viewport cells, worked back from the first
// run of it seen. It can be negative when the top rows are scrolled off.
struct VirtualOrigin {
    PlacementKey key;
    std::int64_t x = 0;
    std::int64_t y = 0;
};

// A run of placeholder cells of one row that show consecutive columns of one placement row.
struct VirtualRun {
    // Viewport cell of the run's first placeholder; length counts consecutive cells.
    std::uint16_t x = 0;
    std::uint16_t y = 0;
    std::uint16_t length = 0;
    // The image id's low 24 bits from the foreground colour; the top byte comes from image_id_high
    // when a third diacritic gives it.
    std::uint32_t image_id_low = 0;
    std::optional<std::uint32_t> placement_id;
    std::optional<std::uint32_t> image_id_high;
    // Placement row and first placement column that the run's first cell shows.
    std::uint32_t placeholder_row = 0;
    std::uint32_t placeholder_col = 0;
};

// An RGB payload has its low byte moved to the top: payload 0x030201 gives 0x010203. A palette
// colour gives its index, and no colour gives 0.
std::uint32_t colourValue(const StyleColor& color) {
    switch (color.tag) {
        case StyleColor::Tag::Rgb: {
            const std::uint32_t p = color.payload;
            return (p & 0xFF) * 65536 + ((p >> 8) & 0xFF) * 256 + ((p >> 16) & 0xFF);
        }
        case StyleColor::Tag::Palette: return color.payload & 0xFF;
        case StyleColor::Tag::None: return 0;
    }
    return 0;
}



// The pixels an image shows now: its current animation frame (always RGBA), else its own data.
struct FramePixels {
    std::span<const std::uint8_t> pixels;
    ImagePixelFormat format = ImagePixelFormat::rgba;
};

FramePixels currentFramePixels(const GraphicsImage& image) {
    const AnimationState* animation = image.animation.get();
    // currentFrame 0 means the root image; frame n is frames[n - 1], and an index past the end
    // falls back to the root data.
    if (animation != nullptr && animation->currentFrame != 0 && animation->currentFrame <= animation->frames.size()) {
        return {animation->frames[animation->currentFrame - 1].data, ImagePixelFormat::rgba};
    }
    return {image.data, pixelFormatOf(image.format)};
}

// The virtual placement a run shows, with its key.
const ImageStorage::PlacementMap::value_type* findVirtualEntry(const ImageStorage& storage, std::uint32_t image_id,
                                                              std::optional<std::uint32_t> placement_id) {
    // With a placement id, only an external placement with that id matches. Without one, the
    // lowest placement id among the image's virtual placements is chosen.
    const ImageStorage::PlacementMap::value_type* best = nullptr;
    for (const auto& entry : storage.placements) {
        if (entry.first.imageId != image_id) continue;
        if (!std::holds_alternative<VirtualLocation>(entry.second.location)) continue;
        if (placement_id) {
            if (entry.first.placementId.external && entry.first.placementId.id == *placement_id) return &entry;
            continue;
        }
        if (best == nullptr || entry.first.placementId.id < best->first.placementId.id) best = &entry;
    }
    return best;
}

// State shared by the virtual placement steps: origins found by the scan feed placeDeferred, and
// both write into the image state.
struct PrepareContext {
    ImageState& state;
    std::pmr::memory_resource* allocator;
    TerminalState& terminal;
    ImageStorage& storage;
    std::uint32_t cell_width;
    std::uint32_t cell_height;
    // Filled during the placement pass and consumed after the scan.
    std::vector<DeferredPlacement> deferred;
    std::vector<VirtualOrigin> origins;
};

// Step 5a-g for one run.
std::expected<void, Error> emitVirtualRun(PrepareContext& context, const VirtualRun& run) {
    // For example, low 5 with high 2 gives id 2 x 2^24 + 5 = 33554437.
    const std::uint32_t image_id = run.image_id_low + run.image_id_high.value_or(0) * (1u << 24);
    const auto image_entry = context.storage.images.find(image_id);
    if (image_entry == context.storage.images.end()) {
        kImagesLog.warning("missing image for virtual placement, ignoring image_id={}", image_id);
        return {};
    }
    const GraphicsImage& image = image_entry->second;
    const auto* found = findVirtualEntry(context.storage, image_id, run.placement_id);
    // An image without a matching virtual placement is reported, and emitRun logs it and moves on.
    if (found == nullptr) return std::unexpected(Error::PlacementMissingPlacement);
    const GraphicsPlacement& placement = found->second;

    const std::uint32_t cw = context.cell_width;
    const std::uint32_t ch = context.cell_height;
    if (cw == 0 || ch == 0) return {};
    std::uint64_t columns = placement.columns;
    std::uint64_t rows = placement.rows;
    // Unset sizes are rounded up to whole cells: a 100 px wide image with 8 px cells takes 13
    // columns.
    if (columns == 0) columns = (std::uint64_t{image.width} + cw - 1) / cw;
    if (rows == 0) rows = (std::uint64_t{image.height} + ch - 1) / ch;
    // Column and row counts of 65536 or more are rejected.
    if (columns >= 65536 || rows >= 65536) return std::unexpected(Error::PlacementGridOutOfBounds);
    if (columns == 0 || rows == 0) return {};

    const std::int64_t origin_x = std::int64_t{run.x} - run.placeholder_col;
    const std::int64_t origin_y = std::int64_t{run.y} - run.placeholder_row;
    try {
        auto known = std::find_if(context.origins.begin(), context.origins.end(),
                                  [&](const VirtualOrigin& origin) { return origin.key == found->first; });
        if (known == context.origins.end()) context.origins.push_back({found->first, origin_x, origin_y});
    } catch (const std::bad_alloc&) {
        // Failing to record an origin only costs the deferred children of this placement; the run
        // itself is still drawn.
        kImagesLog.warning("error tracking virtual origin err={}", Error::OutOfMemory);
    }

    // Fit the image into the grid, keeping its aspect ratio, centred.
    const double w = image.width;
    const double h = image.height;
    const double grid_w = static_cast<double>(columns) * cw;
    const double grid_h = static_cast<double>(rows) * ch;
    double scale = 0;
    double pad_x = 0;
    double pad_y = 0;
    // The image is scaled by whichever side binds first. For 100 x 50 in a 104 x 64 grid, 6400 >
    // 5200, so the width binds: scale 1.04 with 6 px of padding above and below.
    if (w * grid_h <= h * grid_w) {
        scale = grid_h / std::max(h, 1.0);
        pad_x = (grid_w - scale * w) / 2;
    } else {
        scale = grid_w / std::max(w, 1.0);
        pad_y = (grid_h - scale * h) / 2;
    }
    if (scale <= 0) return {};
    // Padding is turned back into image pixels, so the grid spans padded_w x padded_h image pixels
    // and each column or row covers an equal share; in the example, a row is about 15.38 image
    // pixels.
    const double padded_w = w + 2 * pad_x / scale;
    const double padded_h = h + 2 * pad_y / scale;
    const double column_units = padded_w / static_cast<double>(columns);
    const double row_units = padded_h / static_cast<double>(rows);

    const double run_x0 = run.placeholder_col * column_units;
    const double run_x1 = run_x0 + run.length * column_units;
    const double run_y0 = run.placeholder_row * row_units;
    const double run_y1 = run_y0 + row_units;
    const double image_x0 = pad_x / scale;
    const double image_y0 = pad_y / scale;
    // The run's span is clipped to the image itself, so a run lying wholly in the padding draws
    // nothing.
    const double x0 = std::max(run_x0, image_x0);
    const double x1 = std::min(run_x1, image_x0 + w);
    const double y0 = std::max(run_y0, image_y0);
    const double y1 = std::min(run_y1, image_y0 + h);
    if (x1 - x0 <= 0 || y1 - y0 <= 0) return {};
    // The clipped span is converted back to screen pixels and truncated, so a sliver under one
    // pixel is dropped.
    const auto dest_w = static_cast<std::uint32_t>((x1 - x0) * scale);
    const auto dest_h = static_cast<std::uint32_t>((y1 - y0) * scale);
    if (dest_w == 0 || dest_h == 0) return {};

    // Whole source pixels: each run starts at the pixel its edge falls in and ends at the one after, so
    // neighbouring runs overlap by at most a pixel and never leave a gap.
    const auto source_x = static_cast<std::uint32_t>(std::floor(x0 - image_x0));
    const auto source_y = static_cast<std::uint32_t>(std::floor(y0 - image_y0));
    const auto source_x_end = std::min<std::uint32_t>(image.width, static_cast<std::uint32_t>(std::ceil(x1 - image_x0)));
    const auto source_y_end = std::min<std::uint32_t>(image.height, static_cast<std::uint32_t>(std::ceil(y1 - image_y0)));

    const auto frame = currentFramePixels(image);
    // The image is queued for upload before the placement is added; a failed copy drops the run.
    if (auto prepared = context.state.prepareImage(context.allocator, {image_id, kImageKindKitty}, image.generation,
                                                   frame.pixels, image.width, image.height, frame.format);
        !prepared) {
        return std::unexpected(prepared.error());
    }
    try {
        context.state.kitty_placements.push_back({
            .image_id = image_id,
            .image_kind = kImageKindKitty,
            .x = run.x,
            .y = run.y,
            .z = -1,
            .width = dest_w,
            .height = dest_h,
            .cell_offset_x = static_cast<std::uint32_t>((x0 - run_x0) * scale),
            .cell_offset_y = static_cast<std::uint32_t>((y0 - run_y0) * scale),
            .source_x = source_x,
            .source_y = source_y,
            .source_width = source_x_end - std::min(source_x, source_x_end),
            .source_height = source_y_end - std::min(source_y, source_y_end),
        });
    } catch (const std::bad_alloc&) {
        return std::unexpected(Error::OutOfMemory);
    }
    return {};
}

// A failure in one run is logged and does not stop the scan; the run is cleared either way, so the
// caller can start a new one.
void emitRun(PrepareContext& context, std::optional<VirtualRun>& run) {
    if (!run) return;
    if (auto emitted = emitVirtualRun(context, *run); !emitted) {
        kImagesLog.warning("error rendering virtual placement err={}", emitted.error());
    }
    run.reset();
}

// Step 5: the placeholder cells of the viewport.
void scanVirtualPlacements(PrepareContext& context) {
    PageList& pages = context.terminal.screen().pages();
    const Pin top_left = pages.topLeft(PointTag::Viewport);
    // The iterator is limited to the viewport's row count, so scrollback below it is never
    // scanned.
    PageIterator iterator = PageIterator::withCount(Direction::Forward, top_left, pages.rows());
    std::uint16_t viewport_y = 0;
    while (auto chunk = iterator.next()) {
        // Empty chunks are skipped without counting rows.
        if (chunk->start >= chunk->end) continue;
        Page& page = chunk->node->page();
        for (std::uint16_t page_y = chunk->start; page_y < chunk->end; ++page_y, ++viewport_y) {
            const Row row = page.row(page_y);
            // A row flag lets rows without placeholder cells be skipped without looking at their
            // cells.
            if (!row.kittyPlaceholder()) continue;
            const Cell* cells = page.cells(row);
            std::optional<VirtualRun> run;
            for (std::uint16_t x = 0; x < page.size.cols; ++x) {
                // Graphemes are found by the cell's own address.
                const Cell& cell = cells[x];
                // Any other cell ends the current run.
                if (!cell.holdsKittyPlaceholder()) {
                    emitRun(context, run);
                    continue;
                }
                // Style id 0 is the default style, which has no colours, so it is not looked up in
                // the page.
                const Style style = cell.styleId() == 0 ? Style{} : page.styles.get(page.memory, cell.styleId());
                const std::uint32_t image_id_low = colourValue(style.fg);
                std::optional<std::uint32_t> placement_id;
                if (style.underlineColor.tag != StyleColor::Tag::None) placement_id = colourValue(style.underlineColor);
                std::optional<std::uint32_t> placeholder_row;
                std::optional<std::uint32_t> placeholder_col;
                std::optional<std::uint32_t> high;
                // Diacritics come in a fixed order: the first gives the row, the second the
                // column, and the third the image id's high byte. Invalid ones are logged and
                // treated as absent.
                if (cell.hasGrapheme()) {
                    if (auto extra = page.lookupGrapheme(cell)) {
                        const std::span<const std::uint32_t> marks = *extra;
                        if (marks.size() >= 1) {
                            placeholder_row = placeholderDiacriticIndex(marks[0]);
                            if (!placeholder_row) {
                                kKittyLog.warning("virtual placement with invalid row diacritic cp={:X}", marks[0]);
                            }
                        }
                        if (marks.size() >= 2) {
                            placeholder_col = placeholderDiacriticIndex(marks[1]);
                            if (!placeholder_col) {
                                kKittyLog.warning("virtual placement with invalid col diacritic cp={:X}", marks[1]);
                            }
                        }
                        if (marks.size() >= 3) {
                            high = placeholderDiacriticIndex(marks[2]);
                            if (!high) {
                                kKittyLog.warning("virtual placement with invalid high diacritic cp={:X}", marks[2]);
                            } else if (*high > 255) {
                                kKittyLog.warning("virtual placement with invalid high diacritic cp={:X} value={}",
                                                  marks[2], *high);
                                high.reset();
                            }
                        }
                    }
                }
                // A cell joins the run when its image and placement match and every diacritic it
                // has agrees with the run. A missing column diacritic is inferred as the next
                // column, so a row of plain placeholders after the first cell extends it.
                const bool continues =
                    run && run->image_id_low == image_id_low && run->placement_id == placement_id &&
                    (!placeholder_row || *placeholder_row == run->placeholder_row) &&
                    (!placeholder_col || *placeholder_col == run->placeholder_col + run->length) &&
                    (!high || (run->image_id_high && *run->image_id_high == *high));
                if (continues) {
                    ++run->length;
                    continue;
                }
                // The previous run is emitted before a new one starts; a new run with missing
                // diacritics starts at row 0, column 0.
                emitRun(context, run);
                run = VirtualRun{
                    .x = x,
                    .y = viewport_y,
                    .length = 1,
                    .image_id_low = image_id_low,
                    .placement_id = placement_id,
                    .image_id_high = high,
                    .placeholder_row = placeholder_row.value_or(0),
                    .placeholder_col = placeholder_col.value_or(0),
                };
            }
            // A run reaching the row's last column is emitted here.
            emitRun(context, run);
        }
        // Once the viewport's rows are counted, later chunks are not read.
        if (viewport_y >= pages.rows()) break;
    }
}

// Step 6.
void placeDeferred(PrepareContext& context) {
    const ImageGrid grid = context.terminal.imageGrid();
    for (const DeferredPlacement& deferred : context.deferred) {
        const auto origin = std::find_if(context.origins.begin(), context.origins.end(),
                                         [&](const VirtualOrigin& o) { return o.key == deferred.root; });
        // A child is drawn only if its virtual root was seen on screen during the scan.
        if (origin == context.origins.end()) continue;
        const auto image = context.storage.images.find(deferred.image_id);
        if (image == context.storage.images.end()) continue;
        const GridSize size = deferred.placement->gridSize(image->second, grid);
        if (size.cols == 0 || size.rows == 0) continue;
        // The root's viewport origin plus the summed chain offsets gives the child's cell
        // position.
        const std::int64_t x = origin->x + deferred.offset_x;
        const std::int64_t y = origin->y + deferred.offset_y;
        // Placements entirely left of, right of, above or below the grid are skipped; those that
        // overlap an edge are kept.
        if (x >= grid.cols || x + size.cols < 1 || y >= grid.rows || y + size.rows < 1) continue;
        if (auto placed = prepareKittyPlacement(context.state, context.allocator, context.terminal, deferred.image_id,
                                                *deferred.placement, x, y);
            !placed) {
            kImagesLog.warning("error preparing kitty placement err={}", placed.error());
        }
    }
}

}  // namespace

std::size_t ImageKeyHash::operator()(const ImageKey& key) const {
    // The kind fills the low 8 bits, and the id is packed above it only for kitty images, so
    // overlay keys differ by kind alone.
    std::uint64_t packed = key.kind;
    if (key.kind == kImageKindKitty) packed |= std::uint64_t{key.id} << 8;
    return std::hash<std::uint64_t>{}(packed * 0x9e3779b97f4a7c15ull);
}

std::uint32_t imageBytesPerPixel(ImagePixelFormat format) {
    switch (format) {
        case ImagePixelFormat::gray: return 1;
        case ImagePixelFormat::gray_alpha: return 2;
        case ImagePixelFormat::rgb:
        case ImagePixelFormat::bgr: return 3;
        case ImagePixelFormat::rgba:
        case ImagePixelFormat::bgra: return 4;
    }
    // Values outside the enum are sized as 4 bytes per pixel.
    return 4;
}

std::expected<PendingPixels, Error> PendingPixels::copyOf(std::pmr::memory_resource* allocator,
                                                          std::span<const std::uint8_t> bytes, std::uint32_t width,
                                                          std::uint32_t height, ImagePixelFormat format) {
    PendingPixels copy{std::pmr::vector<std::uint8_t>(allocator), width, height, format};
    // A zero side gives an empty copy without looking at the bytes.
    if (width == 0 || height == 0) return copy;
    const std::uint64_t size = std::uint64_t{imageBytesPerPixel(format)} * width * height;
    // Too few bytes is an error; bytes past width x height x bytes per pixel are dropped from the
    // copy.
    if (bytes.size() < size) return std::unexpected(Error::InvalidData);
    try {
        copy.pixels.assign(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(size));
    } catch (const std::bad_alloc&) {
        return std::unexpected(Error::OutOfMemory);
    }
    return copy;
}

Image Image::makePending(PendingPixels pixels) {
    Image image;
    image.state_ = State::pending;
    image.pixels_ = std::move(pixels);
    return image;
}

// pending and replace hold pixels waiting for upload, and the unload variants of them keep those
// pixels until removal.
bool Image::holdsPixels() const {
    return state_ == State::pending || state_ == State::replace || state_ == State::unload_pending ||
           state_ == State::unload_replace;
}

// replace keeps the previous texture until the new pixels are uploaded.
bool Image::holdsTexture() const {
    return state_ == State::replace || state_ == State::ready || state_ == State::unload_ready ||
           state_ == State::unload_replace;
}

bool Image::unloading() const {
    return state_ == State::unload_pending || state_ == State::unload_ready || state_ == State::unload_replace;
}

void Image::markForReplace(PendingPixels pixels) {
    pixels_ = std::move(pixels);
    // This also takes an image out of any unload state: unload_ready becomes replace, and
    // unload_pending becomes pending.
    state_ = holdsTexture() ? State::replace : State::pending;
}

void Image::markForUnload() {
    // Each live state moves to its unload counterpart; images already unloading stay as they are.
    switch (state_) {
        case State::pending: state_ = State::unload_pending; break;
        case State::replace: state_ = State::unload_replace; break;
        case State::ready: state_ = State::unload_ready; break;
        default: break;
    }
}

// Does nothing for images without pixels or already RGBA; images with a zero side are just
// relabelled, since they have no pixels to convert.
std::expected<void, Error> Image::convertToRgba(std::pmr::memory_resource* allocator) {
    if (!holdsPixels()) return {};
    PendingPixels& pending = pixels_;
    if (pending.format == ImagePixelFormat::rgba) return {};
    if (pending.width == 0 || pending.height == 0) {
        pending.format = ImagePixelFormat::rgba;
        return {};
    }
    const std::size_t count = std::size_t{pending.width} * pending.height;
    std::pmr::vector<std::uint8_t> rgba(allocator);
    try {
        switch (pending.format) {
            case ImagePixelFormat::gray:
            case ImagePixelFormat::gray_alpha:
            case ImagePixelFormat::rgb: {
                // The gray and RGB cases go through the image decoder's converter, whose error is
                // returned as it stands.
                const ImageFormat source = pending.format == ImagePixelFormat::rgb    ? ImageFormat::Rgb
                                           : pending.format == ImagePixelFormat::gray ? ImageFormat::Gray
                                                                                      : ImageFormat::GrayAlpha;
                auto converted = pixelsToRgba(source, pending.pixels);
                if (!converted) return std::unexpected(converted.error());
                rgba.assign(converted->begin(), converted->end());
                break;
            }
            case ImagePixelFormat::bgr:
            case ImagePixelFormat::bgra: {
                // Our own swizzle: it has nothing to prepare, so only the allocation can fail.
                const std::size_t step = imageBytesPerPixel(pending.format);
                rgba.resize(count * 4);
                const std::uint8_t* in = pending.pixels.data();
                for (std::size_t i = 0; i < count; ++i, in += step) {
                    std::uint8_t* out = rgba.data() + i * 4;
                    // Bytes are swapped in place: B, G, R becomes R, G, B, and BGR gets an opaque
                    // alpha of 255.
                    out[0] = in[2];
                    out[1] = in[1];
                    out[2] = in[0];
                    out[3] = step == 4 ? in[3] : 255;
                }
                break;
            }
            case ImagePixelFormat::rgba: break;
        }
    } catch (const std::bad_alloc&) {
        return std::unexpected(Error::OutOfMemory);
    }
    // The pixels are replaced only after a full conversion, so an error leaves the original pixels
    // and format as they were.
    pending.pixels = std::move(rgba);
    pending.format = ImagePixelFormat::rgba;
    return {};
}

std::expected<void, Error> Image::upload(std::pmr::memory_resource* allocator, const MetalApi& api) {
    // An image on its way out is never brought back.
    if (state_ != State::pending && state_ != State::replace) return {};
    if (auto converted = convertToRgba(allocator); !converted) return converted;
    // Images are always stored as sRGB RGBA, whatever format they came in.
    auto texture = GpuTexture::init({&api.gl, PixelFormat::rgba8UnormSrgb, api.max_texture_size}, pixels_.width,
                                    pixels_.height, std::span<const std::uint8_t>(pixels_.pixels));
    // On failure the state and pixels stay, so the next syncImageTextures call tries the upload
    // again.
    if (!texture) return std::unexpected(Error::UploadFailed);
    // deinit runs while the state is still pending or replace, so it releases the pixel copy as
    // well as any previous texture; setting ready first would keep the pixels.
    deinit();
    texture_ = std::move(*texture);
    state_ = State::ready;
    return {};
}

void Image::deinit() {
    if (holdsPixels()) {
        // Swapping with an empty vector gives the memory back now rather than at destruction.
        std::pmr::vector<std::uint8_t>(pixels_.pixels.get_allocator()).swap(pixels_.pixels);
    }
    if (texture_) {
        texture_->deinit();
        texture_.reset();
    }
}

std::expected<void, Error> ImageState::prepareImage(std::pmr::memory_resource* allocator, ImageKey key,
                                                    std::uint64_t generation, std::span<const std::uint8_t> pixels,
                                                    std::uint32_t width, std::uint32_t height,
                                                    ImagePixelFormat format) {
    auto existing = images.find(key);
    // An unchanged generation means the pixels are already held or uploaded, so nothing is copied.
    if (existing != images.end() && existing->second.generation == generation) return {};
    auto copy = PendingPixels::copyOf(allocator, pixels, width, height, format);
    if (!copy) {
        // If the new pixels cannot be copied, an existing image is marked for unloading rather
        // than left showing stale pixels.
        if (existing != images.end()) existing->second.markForUnload();
        return std::unexpected(copy.error());
    }
    Image* image = nullptr;
    if (existing == images.end()) {
        try {
            image = &images.emplace(key, Image::makePending(std::move(*copy))).first->second;
        } catch (const std::bad_alloc&) {
            return std::unexpected(Error::OutOfMemory);
        }
    } else {
        image = &existing->second;
        image->markForReplace(std::move(*copy));
    }
    // Converting here, on the preparing thread, leaves only the GPU upload to syncImageTextures.
    if (auto converted = image->convertToRgba(allocator); !converted) {
        kImagesLog.warning("error preparing image for upload err={}", converted.error());
        return converted;
    }
    // The generation is recorded only after success, so a failed attempt is retried on the next
    // prepare.
    image->generation = generation;
    return {};
}

Image* ImageState::lookup(ImageKey key) {
    auto found = images.find(key);
    return found == images.end() ? nullptr : &found->second;
}

const GraphicsPlacement* ImageState::findVirtualPlacement(const ImageStorage& storage, std::uint32_t image_id,
                                                          std::optional<std::uint32_t> placement_id) {
    // The key is dropped; callers here need only the placement.
    const auto* entry = findVirtualEntry(storage, image_id, placement_id);
    return entry == nullptr ? nullptr : &entry->second;
}

void ImageState::deinit() {
    for (auto& [key, image] : images) image.deinit();
    images.clear();
    kitty_placements.clear();
    overlay_placements.clear();
    // Layer bounds are reset with the placements so drawImages finds every layer empty.
    bg_end = 0;
    text_end = 0;
    kitty_virtual = false;
}

std::optional<std::uint32_t> placeholderDiacriticIndex(std::uint32_t codepoint) {
    // The static_assert on the table makes this binary search valid.
    const auto found = std::lower_bound(kPlaceholderDiacritics.begin(), kPlaceholderDiacritics.end(), codepoint);
    if (found == kPlaceholderDiacritics.end() || *found != codepoint) return std::nullopt;
    return static_cast<std::uint32_t>(found - kPlaceholderDiacritics.begin());
}

std::expected<void, Error> prepareKittyPlacement(ImageState& state, std::pmr::memory_resource* allocator,
                                                 TerminalState& terminal, std::uint32_t image_id,
                                                 const GraphicsPlacement& placement, std::int64_t x,
                                                 std::int64_t y) {
    ImageStorage& storage = terminal.screen().images;
    const auto found = storage.images.find(image_id);
    // An image missing from storage is not an error here; the placement is skipped.
    if (found == storage.images.end()) return {};
    const GraphicsImage& image = found->second;
    const FramePixels frame = currentFramePixels(image);
    if (auto prepared = state.prepareImage(allocator, {image_id, kImageKindKitty}, image.generation, frame.pixels,
                                           image.width, image.height, frame.format);
        !prepared) {
        return prepared;
    }
    const ImageGrid grid = terminal.imageGrid();
    const PixelSize size = placement.pixelSize(image.width, image.height, grid);
    // A zero pixel size, for example while the cell size is not known, adds no placement although
    // the image was still queued for upload.
    if (size.width == 0 || size.height == 0) return {};
    const SourceRect source = placement.clampedSource(image.width, image.height);
    try {
        state.kitty_placements.push_back({
            .image_id = image_id,
            .image_kind = kImageKindKitty,
            .x = static_cast<std::int32_t>(x),
            .y = static_cast<std::int32_t>(y),
            .z = placement.z,
            .width = size.width,
            .height = size.height,
            .cell_offset_x = drawnCellOffset(placement.cellOffsetX, grid.widthPx, grid.cols, grid.cellWidth()),
            .cell_offset_y = drawnCellOffset(placement.cellOffsetY, grid.heightPx, grid.rows, grid.cellHeight()),
            .source_x = source.x,
            .source_y = source.y,
            .source_width = source.width,
            .source_height = source.height,
        });
    } catch (const std::bad_alloc&) {
        return std::unexpected(Error::OutOfMemory);
    }
    return {};
}

void prepareImages(ImageState& state, std::pmr::memory_resource* allocator, TerminalState& terminal,
                   std::uint32_t cell_width, std::uint32_t cell_height) {
    Screen& screen = terminal.screen();
    ImageStorage& storage = screen.images;
    PageList& pages = screen.pages();
    const ImageGrid grid = terminal.imageGrid();

    // 1.
    state.kitty_placements.clear();
    // The flag is set again in step 4 if any virtual placement or child of one exists, and that
    // decides whether the placeholder scan runs.
    state.kitty_virtual = false;

    // 2. Images the storage no longer holds are unloaded (the overlay is not the storage's).
    for (auto& [key, image] : state.images) {
        // Only kitty images are checked against storage, since overlay images are never in it.
        if (key.kind != kImageKindKitty) continue;
        if (!storage.images.contains(key.id)) image.markForUnload();
    }

    // 3.
    const std::int64_t top = screenRowOf(pages, pages.topLeft(PointTag::Viewport)).value_or(0);
    const auto bottom_right = pages.bottomRight(PointTag::Viewport);
    const std::int64_t bottom = bottom_right ? screenRowOf(pages, *bottom_right).value_or(0) : 0;

    PrepareContext context{state, allocator, terminal, storage, cell_width, cell_height, {}, {}};

    // 4.
    for (const auto& [key, placement] : storage.placements) {
        const GraphicsPlacement* root = nullptr;
        std::int32_t offset_x = 0;
        std::int32_t offset_y = 0;
        // Virtual placements are never drawn directly: they appear only through placeholder cells
        // in step 5.
        if (std::holds_alternative<VirtualLocation>(placement.location)) {
            state.kitty_virtual = true;
            continue;
        }
        if (std::holds_alternative<PinLocation>(placement.location)) {
            root = &placement;
        } else {
            ParentLocation link = std::get<ParentLocation>(placement.location);
            bool deferred = false;
            // The chain is followed up to 8 links, summing offsets. A missing parent, or a chain
            // still unresolved after 8 links, leaves root null and the placement is skipped.
            for (int links = 1;; ++links) {
                offset_x = saturatingAdd(offset_x, link.offsetH);
                offset_y = saturatingAdd(offset_y, link.offsetV);
                const PlacementKey parent_key{link.imageId, link.placementId};
                const auto parent = storage.placements.find(parent_key);
                if (parent == storage.placements.end()) break;
                if (std::holds_alternative<PinLocation>(parent->second.location)) {
                    root = &parent->second;
                    break;
                }
                if (std::holds_alternative<VirtualLocation>(parent->second.location)) {
                    state.kitty_virtual = true;
                    try {
                        // The child is stored with the key of its virtual ancestor, which
                        // placeDeferred matches against the origins the scan recorded.
                        context.deferred.push_back({&placement, key.imageId, parent_key, offset_x, offset_y});
                    } catch (const std::bad_alloc&) {
                        kImagesLog.warning("error deferring relative placement err={}", Error::OutOfMemory);
                    }
                    deferred = true;
                    break;
                }
                if (links == 8) break;
                link = std::get<ParentLocation>(parent->second.location);
            }
            if (deferred || root == nullptr) continue;
        }

        // a.
        const auto image = storage.images.find(key.imageId);
        if (image == storage.images.end()) {
            kImagesLog.warning("missing image for placement, ignoring image_id={}", key.imageId);
            continue;
        }
        // The root's pin gives the anchor cell; a pin marked garbage no longer points at live
        // content.
        const Pin* pin = root->pin();
        if (pin == nullptr || pin->garbage) continue;
        // b. A zero cell size (pixel size not known yet) gives an empty grid: nothing to draw.
        const GridSize size = placement.gridSize(image->second, grid);
        if (size.cols == 0 || size.rows == 0) continue;
        // c.
        const auto pin_row = screenRowOf(pages, *pin);
        if (!pin_row) continue;
        // The offsets are added after the pin row is made absolute, so a child appears relative to
        // its root wherever that root sits on screen.
        const std::int64_t row = *pin_row + offset_y;
        const std::int64_t column = std::int64_t{pin->x} + offset_x;
        // d.
        const std::int64_t viewport_row = row - top;
        // The placement is visible if its rows overlap top..bottom and its columns overlap the
        // grid. With top 100, bottom 123, row 98 and 3 rows, 98 <= 123 and 101 > 100, so it is
        // drawn from viewport row -2.
        const bool visible = row <= bottom && row + size.rows > top && column < grid.cols && column + size.cols >= 1 &&
                             viewport_row >= std::numeric_limits<std::int32_t>::min() &&
                             viewport_row <= std::numeric_limits<std::int32_t>::max();
        if (!visible) continue;
        // e.
        if (auto placed = prepareKittyPlacement(state, allocator, terminal, key.imageId, placement, column, viewport_row);
            !placed) {
            kImagesLog.warning("error preparing kitty placement err={}", placed.error());
        }
    }

    // 5, 6.
    if (state.kitty_virtual) {
        // The deferred children need the origins that the scan records, so the scan must run
        // first.
        scanVirtualPlacements(context);
        placeDeferred(context);
    }

    // 7, 8.
    std::stable_sort(state.kitty_placements.begin(), state.kitty_placements.end(),
                     [](const ImagePlacement& a, const ImagePlacement& b) {
                         if (a.z != b.z) return a.z < b.z;
                         if (a.image_kind != b.image_kind) return a.image_kind < b.image_kind;
                         return a.image_id < b.image_id;
                     });
    // Finds the index of the first placement with z at or above the given value, which is valid
    // because the list is sorted by z.
    const auto first_at = [&](std::int32_t z) {
        return static_cast<std::uint32_t>(
            std::partition_point(state.kitty_placements.begin(), state.kitty_placements.end(),
                                 [z](const ImagePlacement& p) { return p.z < z; }) -
            state.kitty_placements.begin());
    };
    // Placements below bg_end draw under the cell backgrounds, those up to text_end draw under
    // text, and the rest draw above it.
    state.bg_end = first_at(kImageBelowBackgroundZ);
    state.text_end = first_at(0);

    // 9.
    storage.dirty = false;
}

std::optional<std::uint64_t> stepImageAnimations(ImageStorage& storage, std::optional<std::uint64_t>& epoch_ns,
                                                 std::uint64_t now_ns) {
    // An empty storage returns no wake-up and leaves the epoch unset, so timing starts when the
    // first image arrives.
    if (storage.images.empty()) return std::nullopt;
    if (!epoch_ns) epoch_ns = now_ns;
    // Times are milliseconds since the epoch; a clock earlier than the epoch counts as 0.
    const std::uint64_t now = now_ns >= *epoch_ns ? (now_ns - *epoch_ns) / 1'000'000 : 0;
    std::optional<std::uint64_t> soonest;
    for (auto& [id, image] : storage.images) {
        AnimationState* animation = image.animation.get();
        // Images with no frames, a stopped animation, or no placement are not advanced and
        // schedule nothing.
        if (animation == nullptr || animation->frames.empty() || animation->state == AnimationPlayState::Stopped ||
            image.placementCount == 0) {
            continue;
        }
        const auto gap_of = [&](std::uint32_t index) {
            // Index 0 is the root image with rootGap; index n uses frames[n - 1].gap.
            return index == 0 ? animation->rootGap : animation->frames[index - 1].gap;
        };
        // 1.
        std::uint64_t total = animation->rootGap;
        for (const AnimationFrame& frame : animation->frames) total += frame.gap;
        // A cycle of total length 0 cannot advance, and one that has used up its loop limit stays
        // where it is.
        if (total == 0) continue;
        if (animation->loopLimit != 0 && animation->loopsCompleted >= animation->loopLimit) continue;
        // 2.
        const std::uint64_t start = std::min(animation->frameStartedAt.value_or(now), now);
        animation->frameStartedAt = start;
        const std::uint32_t count = static_cast<std::uint32_t>(animation->frames.size()) + 1;
        if (animation->currentFrame >= count) animation->currentFrame = 0;
        std::uint64_t end = start + gap_of(animation->currentFrame);
        // An end past the 64-bit range is held at the maximum, so that frame waits indefinitely.
        if (end < start) end = std::numeric_limits<std::uint64_t>::max();
        // 3.
        if (end <= now) {
            std::uint32_t next = animation->currentFrame;
            bool stay = false;
            // At most one full cycle: total > 0, so some frame has a gap.
            for (std::uint32_t tries = 0; tries < count; ++tries) {
                // Frames with a gap of 0 are skipped. With rootGap 100, gaps [0, 50], start 0 and
                // now 120, frame 1 is passed over and frame 2 shows until 170.
                const std::uint32_t candidate = (next + 1) % count;
                if (candidate == 0) {
                    // RunToEnd stops on the last frame instead of wrapping back to the root.
                    if (animation->state == AnimationPlayState::RunToEnd) {
                        stay = true;
                        break;
                    }
                    ++animation->loopsCompleted;
                    // Each wrap to the root counts a loop; with a limit of 3, the third wrap is
                    // refused and the animation stays on its last frame.
                    if (animation->loopLimit != 0 && animation->loopsCompleted > animation->loopLimit - 1) {
                        stay = true;
                        break;
                    }
                }
                next = candidate;
                if (gap_of(next) != 0) break;
            }
            // 4.
            if (!stay && next != animation->currentFrame) {
                animation->currentFrame = next;
                animation->frameStartedAt = now;
                // A new generation makes the next prepare copy the new frame's pixels.
                storage.dirty = true;
                storage.generation = nextGraphicsGeneration();
                image.generation = storage.generation;
                end = now + gap_of(next);
            }
        }
        // 5.
        if (end > now) {
            // An image that stayed on an expired frame has no future end and adds no wake-up.
            const std::uint64_t wait = end - now;
            if (!soonest || wait < *soonest) soonest = wait;
        }
    }
    if (!soonest) return std::nullopt;
    // The result is the absolute time of the earliest change, in milliseconds since the epoch.
    return now + *soonest;
}

void drawImages(ImageState& state, const MetalApi& api, const ShaderPipeline& pipeline,
                RenderPassEncoder& encoder, ImageLayer layer, const GpuBuffer* uniforms) {
    std::span<const ImagePlacement> placements = state.kitty_placements;
    switch (layer) {
        case ImageLayer::below_background: placements = placements.subspan(0, state.bg_end); break;
        // The bounds from prepareImages split the sorted list into three consecutive slices; the
        // overlay uses its own list.
        case ImageLayer::below_text: placements = placements.subspan(state.bg_end, state.text_end - state.bg_end); break;
        case ImageLayer::above_text: placements = placements.subspan(state.text_end); break;
        case ImageLayer::overlay: placements = state.overlay_placements; break;
    }
    for (const ImagePlacement& placement : placements) {
        // The key is formatted only when a warning is logged.
        const auto key_text = [&] {
            return placement.image_kind == kImageKindOverlay
                       ? std::string(".{ .overlay = void }")
                       : fmt::format(".{{ .kitty = {} }}", placement.image_id);
        };
        const Image* image = state.lookup({placement.image_id, placement.image_kind});
        if (image == nullptr) {
            kImagesLog.warning("image not found for placement image_id={}", key_text());
            continue;
        }
        // An image waiting for its replacement upload is skipped until that upload finishes,
        // although it still holds its old texture.
        if (image->state() != Image::State::ready && image->state() != Image::State::unload_ready) {
            kImagesLog.warning("image not ready for placement image_id={}", key_text());
            continue;
        }
        const ImageVertexIn vertex{
            .grid_pos = {static_cast<float>(placement.x), static_cast<float>(placement.y)},
            .cell_offset = {static_cast<float>(placement.cell_offset_x), static_cast<float>(placement.cell_offset_y)},
            .source_rect = {static_cast<float>(placement.source_x), static_cast<float>(placement.source_y),
                            static_cast<float>(placement.source_width), static_cast<float>(placement.source_height)},
            .dest_size = {static_cast<float>(placement.width), static_cast<float>(placement.height)},
        };
        // Each placement gets its own one-vertex buffer, released right after its step is encoded.
        auto buffer = GpuBuffer::init(api.gl, sizeof(ImageVertexIn));
        if (!buffer || !buffer->sync(&vertex, 1)) continue;
        const std::array<const GpuBuffer*, 1> buffers = {&*buffer};
        const std::array<const GpuTexture*, 1> textures = {image->texture()};
        encodeStep(encoder, RenderStep{
                                .pipeline = &pipeline,
                                .uniforms = uniforms,
                                .buffers = buffers,
                                .textures = textures,
                                .samplers = {},
                                .primitive = PrimitiveType::triangle_strip,
                                .vertex_count = 4,
                                .instance_count = 1,
                            });
        buffer->deinit();
    }
}

void syncImageTextures(ImageState& state, std::pmr::memory_resource* allocator, const MetalApi& api) {
    for (auto entry = state.images.begin(); entry != state.images.end();) {
        Image& image = entry->second;
        // Unloading images are freed and removed here, after drawing, so a texture in use this
        // frame is kept until this call.
        if (image.unloading()) {
            image.deinit();
            entry = state.images.erase(entry);
            continue;
        }
        if (image.state() == Image::State::pending || image.state() == Image::State::replace) {
            // A failed upload keeps the image pending, and it is retried on the next call.
            if (auto uploaded = image.upload(allocator, api); !uploaded) {
                kImagesLog.warning("error uploading image to GPU err={}", uploaded.error());
            }
        }
        ++entry;
    }
}

}  // namespace vessa
