/*
 * Turns a normalised frame into an IndexedFrame, which is a table of at most 256 RGBA entries and
 * one index byte per pixel. ChooseColors uses an indexed frame's own table, or the exact colours
 * when there are few enough. Failing that, it uses the adaptive palette, the popularity palette or
 * the cube. The exact search is split into row bands run through a RowRunner. KeptColors holds a
 * frame's pixels, table and per-entry use counts, so that IndexRows can reindex only the changed
 * span of each row of a same-sized frame.
 */
#include "gif/frame_colors.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include "color/exact_colors.h"
#include "gif/differing_span.h"
#include "color/rgba_reduce.h"

namespace brisolent::gif {

namespace {

// An indexed frame's table is the caller's; its entries with alpha 0 all
// become the first of them.
void IndexCallerTable(NormalFrame& frame, IndexedFrame* out) {
    // The caller's pixels are used as the indices as they are, one byte per pixel with rows
    // packed.
    out->stride = frame.width;
    out->count = frame.paletteSize;
    out->transparent = -1;
    std::uint8_t remap[256];
    bool merge = false;
    for (unsigned i = 0; i < frame.paletteSize; ++i) {
        out->colors[i] = frame.palette[i];
        remap[i] = static_cast<std::uint8_t>(i);
        // Only entries whose top (alpha) byte is 0 are transparent; any other alpha counts as
        // opaque.
        if ((frame.palette[i] >> 24) != 0) continue;
        if (out->transparent < 0) {
            out->transparent = static_cast<int>(i);
        } else {
            // With alpha-0 entries 3 and 7, for example, entry 3 becomes the transparent one and
            // pixels of 7 are rewritten to 3; entry 7 stays in the table unused.
            remap[i] = static_cast<std::uint8_t>(out->transparent);
            merge = true;
        }
    }
    if (merge) {
        std::uint8_t* p = frame.pixels.get();
        const std::size_t n = static_cast<std::size_t>(frame.width) * frame.height;
        for (std::size_t i = 0; i < n; ++i) p[i] = remap[p[i]];
    }
    // The frame's pixel block moves into the result; capacity 0 records that the frame no longer
    // holds one.
    out->indices = std::move(frame.pixels);
    frame.capacity = 0;
}

// color::ExactColors in bands: each band finds its own colours, in order of
// use, which then make up the frame's when there are few enough of them, in
// the same ascending order; each band's indices are then moved onto the
// frame's, in one pass.
struct ExactBands {
    const std::uint8_t* rgba = nullptr;
    std::uint32_t width = 0, height = 0;
    unsigned limit = 0;
    std::uint8_t* indices = nullptr;
    Bands bands;
    std::uint32_t colors[kMostBands][256];  // in order of use
    // A band's indices refer to its own list until Move rewrites them; a count of 0 makes
    // ExactColorsInBands give up on exact colours.
    unsigned counts[kMostBands] = {};
    // remaps[band][k] is the frame's index for the band's k-th colour in order of use.
    std::uint8_t remaps[kMostBands][256];
    bool moves[kMostBands] = {};  // the band's indices are not the frame's

    std::size_t Offset(unsigned band) const { return std::size_t{width} * bands.First(band); }
    std::size_t Pixels(unsigned band) const {
        return std::size_t{width} * (bands.End(band, height) - bands.First(band));
    }
    static void Find(void* context, unsigned band, unsigned) {
        auto* self = static_cast<ExactBands*>(context);
        const std::size_t offset = self->Offset(band);
        self->counts[band] = color::ColorsInOrderOfUse(self->rgba + 4 * offset, self->Pixels(band), self->limit,
                                                       self->indices + offset, self->colors[band]);
    }
    static void Move(void* context, unsigned band, unsigned) {
        auto* self = static_cast<ExactBands*>(context);
        if (!self->moves[band]) return;
        const std::uint8_t* remap = self->remaps[band];
        std::uint8_t* p = self->indices + self->Offset(band);
        for (std::size_t i = 0, n = self->Pixels(band); i < n; ++i) p[i] = remap[p[i]];
    }
};

// The frame's colours when there are at most `limit`, ascending, with each
// pixel's index in `indices`; 0 when there are more.
unsigned ExactColorsInBands(const std::uint8_t* rgba, std::uint32_t width, std::uint32_t height, unsigned limit,
                            std::uint8_t* indices, std::uint32_t* colors, RowRunner& rows) {
    const Bands bands = BandsFor(width, height);
    // A single band needs no merge, because ExactColors already gives the ascending list.
    if (bands.count == 1) return color::ExactColors(rgba, std::size_t{width} * height, limit, indices, colors);
    ExactBands work;
    work.rgba = rgba;
    work.width = width;
    work.height = height;
    work.limit = limit;
    work.indices = indices;
    work.bands = bands;
    rows.Run(bands.count, ExactBands::Find, &work);
    // Each band's colours ascending, each with its index in order of use
    // in the low byte.
    std::uint64_t sorted[kMostBands][256];
    for (unsigned band = 0; band < bands.count; ++band) {
        const unsigned count = work.counts[band];
        if (count == 0) return 0;
        // Colours within a band are distinct, so sorting the packed values orders by colour while
        // k stays in the low byte.
        for (unsigned k = 0; k < count; ++k) sorted[band][k] = std::uint64_t{work.colors[band][k]} << 8 | k;
        std::sort(sorted[band], sorted[band] + count);
    }
    // The bands' ascending lists merged.
    unsigned found = 0;
    unsigned at[kMostBands] = {};
    while (true) {
        bool any = false;
        std::uint32_t least = 0;
        for (unsigned band = 0; band < bands.count; ++band) {
            if (at[band] < work.counts[band] && (!any || (sorted[band][at[band]] >> 8) < least)) {
                least = static_cast<std::uint32_t>(sorted[band][at[band]] >> 8);
                any = true;
            }
        }
        if (!any) break;
        // One more distinct colour than `limit` makes the frame inexact; the caller then maps it
        // another way into the same indices.
        if (found == limit) return 0;
        for (unsigned band = 0; band < bands.count; ++band) {
            // Every band whose head is that colour steps past it and records its frame index. With
            // band 0 holding 0xFF0000FF and 0xFF00FF00 and band 1 only 0xFF00FF00, these become
            // entries 0 and 1, and band 1's index 0 maps to 1.
            if (at[band] < work.counts[band] && (sorted[band][at[band]] >> 8) == least) {
                work.remaps[band][sorted[band][at[band]++] & 0xFF] = static_cast<std::uint8_t>(found);
            }
        }
        colors[found++] = least;
    }
    // A band whose colours came in the frame's order keeps its indices.
    bool any = false;
    for (unsigned band = 0; band < bands.count; ++band) {
        // A band moves only when some remap differs from its own position; in that example band 0
        // keeps its indices and band 1 moves.
        for (unsigned k = 0; k < work.counts[band] && !work.moves[band]; ++k) {
            work.moves[band] = work.remaps[band][k] != k;
        }
        any = any || work.moves[band];
    }
    if (any) rows.Run(bands.count, ExactBands::Move, &work);
    return found;
}

}  // namespace

bool ChooseColors(NormalFrame& frame, Reduction reduction, AdaptivePalette& adaptive, RowRunner& rows,
                  IndexedFrame* out, platform::Block* spare) {
    out->width = frame.width;
    out->height = frame.height;
    if (frame.indexed) {
        IndexCallerTable(frame, out);
        return true;
    }

    // Sized for the cube and popularity paths, whose rows are ReducedStride(width) apart; the
    // exact and adaptive paths use rows of width bytes inside the same block.
    const std::size_t stride = color::ReducedStride(frame.width);
    std::size_t size = 0;
    if (!platform::CheckedMultiply(stride, frame.height, &size)) return false;
    platform::Block indices;
    // A spare block is used when its capacity covers `size`, so no new allocation is made for this
    // frame.
    if (spare != nullptr && *spare && platform::Capacity(spare->get()) >= size) {
        indices = std::move(*spare);
    } else {
        // A spare too small is let go, for one that fits.
        if (spare != nullptr) *spare = platform::Block();
        indices = platform::Block(size);
        if (!indices) return false;
    }
    const std::uint8_t* rgba = frame.pixels.get();

    // With the adaptive reduction, the exact search stops at the adaptive table size, so an exact
    // frame never needs more entries than the adaptive table allows.
    const unsigned limit = ExactLimit(reduction, adaptive);
    const unsigned exact = ExactColorsInBands(rgba, frame.width, frame.height, limit, indices.get(), out->colors, rows);
    if (exact != 0) {
        out->stride = frame.width;
        out->count = exact;
        // Transparent pixels are (0, 0, 0, 0), the least value: entry 0.
        out->transparent = out->colors[0] == 0 ? 0 : -1;
        out->exact = true;
    } else if (reduction == Reduction::kAdaptive) {
        // Rows are width bytes apart here; frame.opaque lets Reduce skip counting opaque pixels.
        const unsigned count = adaptive.Reduce(color::RgbaFrame{rgba, frame.width, frame.height}, indices.get(),
                                               frame.width, out->colors, &out->transparent, rows, frame.opaque);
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
            // Any other reduction, the ordered one included, dithers onto the cube.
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

unsigned ExactLimit(Reduction reduction, const AdaptivePalette& adaptive) {
    // Every other reduction accepts up to 256 exact colours, a whole table.
    return reduction == Reduction::kAdaptive ? adaptive.options().colors : 256;
}

bool KeptColors::IndexRows(const brisolent_frame& frame, unsigned limit, IndexedFrame* out) {
    // Refuses indexed input, an empty keep, a size change or a keep without indices, changing
    // nothing in each case.
    if (frame.format == BRISOLENT_INDEXED8 || width_ == 0 || frame.width != width_ || frame.height != height_ ||
        !indices_) {
        return false;
    }
    const std::uint32_t width = width_;
    const std::size_t rowBytes = std::size_t{width} * 4;
    // The scratch row only grows; a failed allocation drops what is kept and refuses.
    if (rowRoom_ < rowBytes) {
        row_ = platform::Block(rowBytes);
        rowRoom_ = row_ ? rowBytes : 0;
        if (!row_) {
            Drop();
            return false;
        }
    }
    std::uint8_t* const after = row_.get();
    for (std::uint32_t y = 0; y < height_; ++y) {
        NormaliseRow(frame, y, after);
        const std::size_t at = std::size_t{y} * width;
        std::uint8_t* const before = pixels_.get() + 4 * at;
        if (std::memcmp(after, before, rowBytes) == 0) continue;
        // Only from the row's first change to its last, which the memcmp
        // says there are.
        std::uint32_t first, last;
        // For a width of 10 with pixels 2 and 5 changed, this gives first 2 and last 5, so four
        // pixels (16 bytes) are reindexed and copied.
        DifferingSpan<4>(after, before, width, &first, &last);
        const std::size_t count = std::size_t{last - first} + 1;
        // Gets both the old and the new pixels of the span, along with the kept set, table,
        // indices and use counts; a failure drops the keep.
        if (!color::ReindexChanged(before + 4 * first, after + 4 * first, count, set_, colors_,
                                   indices_.get() + at + first, uses_)) {
            Drop();
            return false;
        }
        // The kept pixels take the new values only after reindexing, so the next call compares
        // against this frame.
        std::memcpy(before + 4 * first, after + 4 * first, count * 4);
    }
    unsigned used = 0;
    int clear = -1;
    // Entries with no pixels left keep their colour; they count in set_.count() but not in `used`,
    // and are reported as `stale`.
    for (unsigned i = 0; i < set_.count(); ++i) {
        if (uses_[i] == 0) continue;
        ++used;
        // The transparent index is an in-use entry whose colour is 0.
        if (colors_[i] == 0) clear = static_cast<int>(i);
    }
    if (used > limit) {
        Drop();
        return false;
    }
    out->width = width;
    out->height = height_;
    out->stride = width;
    std::copy(colors_, colors_ + 256, out->colors);
    out->count = set_.count();
    out->stale = set_.count() - used;
    out->transparent = clear;
    out->exact = true;
    out->indices = std::move(indices_);
    return true;
}

void CountIndices(const IndexedFrame& frame, std::uint32_t* counts) {
    // Eight pixels of one index, the common case on flat content, add to a
    // run kept in a register. Others go to four tallies, a pixel to each in
    // turn, so that a run of one index does not wait on its own count's
    // last store at every pixel.
    std::uint32_t tallies[4][256] = {};
    // Multiplying a byte value by this repeats it in all eight bytes: index 7 gives
    // 0x0707070707070707.
    constexpr std::uint64_t kEveryByte = 0x0101010101010101u;
    unsigned runIndex = 0;
    std::uint32_t run = 0;
    const std::uint8_t* p = frame.indices.get();
    for (std::uint32_t y = 0; y < frame.height; ++y, p += frame.stride) {
        std::uint32_t x = 0;
        for (; x + 8 <= frame.width; x += 8) {
            std::uint64_t eight;
            std::memcpy(&eight, p + x, 8);
            const unsigned index = p[x];
            if (eight == index * kEveryByte) {
                // A change of run index flushes the finished run into tallies[0]; the first flush,
                // of index 0 with run 0, adds nothing.
                if (index != runIndex) {
                    tallies[0][runIndex] += run;
                    runIndex = index;
                    run = 0;
                }
                run += 8;
                continue;
            }
            for (unsigned i = 0; i < 8; i += 4) {
                ++tallies[0][p[x + i]];
                ++tallies[1][p[x + i + 1]];
                ++tallies[2][p[x + i + 2]];
                ++tallies[3][p[x + i + 3]];
            }
        }
        // Pixels after the last whole eight go to tallies[1] one by one; bytes of the stride past
        // width are never read.
        for (; x < frame.width; ++x) ++tallies[1][p[x]];
    }
    // Flushes the run still open; each pixel is counted once, so the counts sum to width x height.
    tallies[0][runIndex] += run;
    for (unsigned i = 0; i < 256; ++i) counts[i] = tallies[0][i] + tallies[1][i] + tallies[2][i] + tallies[3][i];
}

platform::Block KeptColors::Keep(NormalFrame& frame, const IndexedFrame& out) {
    width_ = frame.width;
    height_ = frame.height;
    // In exchange, the frame gets the previously kept pixel block and its capacity.
    std::swap(frame.pixels, pixels_);
    std::swap(frame.capacity, capacity_);
    set_.Clear();
    std::fill(colors_, colors_ + 256, 0u);
    // colors_ mirrors out's table entry for entry, with the rest 0, and uses_ then gets each
    // entry's pixel count.
    for (unsigned i = 0; i < out.count; ++i) {
        set_.Insert(out.colors[i], 256);
        colors_[i] = out.colors[i];
    }
    CountIndices(out, uses_);
    // Returns the indices block held, if any, leaving none held.
    return std::move(indices_);
}

}  // namespace brisolent::gif
