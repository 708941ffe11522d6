#include "gif/frame_colors.h"

#include <utility>

#include "color/exact_colors.h"
#include "color/rgba_reduce.h"

namespace brisolent::gif {

namespace {

// An indexed frame's table is the caller's; its entries with alpha 0 all
// become the first of them.
void IndexCallerTable(NormalFrame& frame, IndexedFrame* out) {
    out->stride = frame.width;
    out->count = frame.paletteSize;
    out->transparent = -1;
    std::uint8_t remap[256];
    bool merge = false;
    for (unsigned i = 0; i < frame.paletteSize; ++i) {
        out->colors[i] = frame.palette[i];
        remap[i] = static_cast<std::uint8_t>(i);
        if ((frame.palette[i] >> 24) != 0) continue;
        if (out->transparent < 0) {
            out->transparent = static_cast<int>(i);
        } else {
            remap[i] = static_cast<std::uint8_t>(out->transparent);
            merge = true;
        }
    }
    if (merge) {
        std::uint8_t* p = frame.pixels.get();
        const std::size_t n = static_cast<std::size_t>(frame.width) * frame.height;
        for (std::size_t i = 0; i < n; ++i) p[i] = remap[p[i]];
    }
    out->indices = std::move(frame.pixels);
    frame.capacity = 0;
}

}  // namespace

bool ChooseColors(NormalFrame& frame, Reduction reduction, AdaptivePalette& adaptive, RowRunner& rows,
                  IndexedFrame* out) {
    out->width = frame.width;
    out->height = frame.height;
    if (frame.indexed) {
        IndexCallerTable(frame, out);
        return true;
    }

    const std::size_t stride = color::ReducedStride(frame.width);
    std::size_t size = 0;
    if (!platform::CheckedMultiply(stride, frame.height, &size)) return false;
    platform::Block indices(size);
    if (!indices) return false;
    const std::uint8_t* rgba = frame.pixels.get();

    const unsigned limit = reduction == Reduction::kAdaptive ? adaptive.options().colors : 256;
    const unsigned exact = color::ExactColors(rgba, static_cast<std::size_t>(frame.width) * frame.height, limit,
                                              indices.get(), out->colors);
    if (exact != 0) {
        out->stride = frame.width;
        out->count = exact;
        // Transparent pixels are (0, 0, 0, 0), the least value: entry 0.
        out->transparent = out->colors[0] == 0 ? 0 : -1;
    } else if (reduction == Reduction::kAdaptive) {
        const unsigned count = adaptive.Reduce(color::RgbaFrame{rgba, frame.width, frame.height}, indices.get(),
                                               frame.width, out->colors, &out->transparent, rows);
        if (count == 0) return false;
        out->stride = frame.width;
        out->count = count;
    } else {
        color::ReducedTable table;
        bool done;
        switch (reduction) {
            case Reduction::kPopularity:
                done = color::ReduceByPopularity(rgba, frame.width, frame.height, indices.get(), &table);
                break;
            case Reduction::kCubeNearest:
                done = color::ReduceToCube(rgba, frame.width, frame.height, color::CubeMapping::kNearest,
                                           indices.get(), &table);
                break;
            case Reduction::kCubeDiffusion:
                done = color::ReduceToCube(rgba, frame.width, frame.height, color::CubeMapping::kDiffusion,
                                           indices.get(), &table);
                break;
            default:
                done = color::ReduceToCube(rgba, frame.width, frame.height, color::CubeMapping::kOrdered,
                                           indices.get(), &table);
                break;
        }
        if (!done) return false;
        out->stride = stride;
        out->count = table.count;
        out->transparent = table.transparent;
        for (unsigned i = 0; i < table.count; ++i) out->colors[i] = table.colors[i];
    }
    out->indices = std::move(indices);
    return true;
}

}  // namespace brisolent::gif
