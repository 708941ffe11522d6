// Writing only what changed from one frame to the next.
//
// Each frame arrives as the whole screen a viewer should show (the target):
// a pixel is a colour or clear, and a clear pixel shows the page behind the
// GIF. The planner keeps the screen as the decoder composites it and turns
// each target into the smallest image that makes the decoder show it: the
// bounding box of what changed, unchanged pixels inside it written as the
// transparent index where that compresses better, frames that change nothing
// folded into the delay of the one before, and each frame's disposal chosen
// so that a clear pixel of the next target really shows the page.
//
// The decoder's model: the screen starts clear; a frame's opaque pixels are
// drawn over its box, its transparent pixels leave the screen as it is;
// after the frame's delay, disposal "none" keeps the screen and "restore to
// background" clears the frame's box (browsers clear to transparent, which
// is what "background" means here).
#pragma once

#include <cstddef>
#include <cstdint>

#include "gif/row_bands.h"
#include "lzw/lzw_encoder.h"
#include "lzw/string_table.h"
#include "platform/memory.h"

namespace brisolent::gif {

// One pixel: red in bits 0-7, green 8-15, blue 16-23, alpha 24-31, alpha
// either 0 or 255. Every clear pixel is 0.
using Pixel = std::uint32_t;
constexpr Pixel kClear = 0;
constexpr Pixel kOpaque = 0xFF000000u;

// A pixel from R, G, B, A bytes: alpha below 128 is clear.
inline Pixel PackPixel(const std::uint8_t* rgba) {
    if (rgba[3] < 128) return kClear;
    return kOpaque | rgba[0] | (static_cast<Pixel>(rgba[1]) << 8) | (static_cast<Pixel>(rgba[2]) << 16);
}

// The longest delay one frame can carry, in hundredths of a second.
constexpr std::uint32_t kMaxDelay = 65535;

struct Rect {
    std::uint32_t left = 0, top = 0, width = 0, height = 0;
    bool empty() const { return width == 0 || height == 0; }
    bool operator==(const Rect& o) const {
        return left == o.left && top == o.top && width == o.width && height == o.height;
    }
};

// A box grown, as inclusive bounds, to hold each point added.
struct Bounds {
    std::uint32_t minX = UINT32_MAX, minY = UINT32_MAX, maxX = 0, maxY = 0;
    void Add(std::uint32_t x, std::uint32_t y) {
        if (x < minX) minX = x;
        if (x > maxX) maxX = x;
        if (y < minY) minY = y;
        if (y > maxY) maxY = y;
    }
    // Grown to hold every point of `other` too.
    void Add(const Bounds& other) {
        if (other.minX == UINT32_MAX) return;
        Add(other.minX, other.minY);
        Add(other.maxX, other.maxY);
    }
    Rect ToRect() const {
        if (minX == UINT32_MAX) return Rect{};
        return Rect{minX, minY, maxX - minX + 1, maxY - minY + 1};
    }
};

// The smallest rectangle holding both (an empty one holds nothing).
Rect Union(const Rect& a, const Rect& b);

// Whether two pixels look alike within `maxError`. Clear matches only clear.
// Opaque colours are compared by a weighted RGB distance whose red and blue
// weights follow the mean red of the two colours (a cheap approximation of
// perceived difference, "redmean"):
//   d^2 = ((512 + rm) dR^2 + 1024 dG^2 + (767 - rm) dB^2) / 2304
// with rm the mean of the two reds. The scale makes a change of n in each of
// R, G and B (a step of grey) a distance of n. maxError 0 asks for equality.
bool WithinError(Pixel a, Pixel b, int maxError);

// A width x height screen of pixels, top row first, from platform memory.
class Screen {
public:
    // False when the memory cannot be had; the screen is then empty.
    // kWhole: its pages are had at once (it is soon written throughout).
    bool Allocate(std::uint32_t width, std::uint32_t height, platform::Touch touch = platform::Touch::kSparse);
    Pixel* data() const { return reinterpret_cast<Pixel*>(block_.get()); }
    Pixel* Row(std::uint32_t y) const { return data() + static_cast<std::size_t>(y) * width_; }
    std::uint32_t width() const { return width_; }
    std::uint32_t height() const { return height_; }
    void Fill(Pixel value) const;
    void Swap(Screen& other);

private:
    platform::Block block_;
    std::uint32_t width_ = 0, height_ = 0;
};

// The box around every pixel where `target` and `screen` (both width x
// height) do not look alike within maxError; empty when there is none.
Rect ChangedBox(const Pixel* target, const Pixel* screen, std::uint32_t width, std::uint32_t height, int maxError);

// The box around every pixel that is clear in `target` and opaque in
// `screen`: the pixels that only a disposal can make clear.
Rect HoleBox(const Pixel* target, const Pixel* screen, std::uint32_t width, std::uint32_t height);

// The decoder's drawing: the opaque pixels of `pixels` (rect-sized, top row
// first) over `screen` (screenWidth wide) at rect.
void DrawOver(Pixel* screen, std::uint32_t screenWidth, const Rect& rect, const Pixel* pixels);
// The decoder's restore to background.
void ClearBox(Pixel* screen, std::uint32_t screenWidth, const Rect& rect);

// Bytes of the image data (minimum code size, sub-blocks, terminator) that
// the pixels would compress to, with each distinct pixel value given an
// index in order of first appearance and the fewest bits that hold them.
// 0 for more than 256 values, or when working memory cannot be had.
std::size_t CompressedSize(const Pixel* pixels, std::uint32_t width, std::uint32_t height);
// The same with the caller's coder and width x height bytes of `labels`
// (working memory kept from one call to the next).
std::size_t CompressedSize(const Pixel* pixels, std::uint32_t width, std::uint32_t height, lzw::IndexRowEncoder& coder,
                           std::uint8_t* labels);
// The same for pixels given as labels (any byte values): the labels used
// are numbered from 0 in their order and coded in the fewest bits that hold
// them. `scratch` (width x height bytes) is working memory.
std::size_t LabelsCompressedSize(const std::uint8_t* labels, std::uint32_t width, std::uint32_t height,
                                 lzw::IndexRowEncoder& coder, std::uint8_t* scratch);

// Which unchanged pixels inside a frame's box become the transparent index.
enum class Transparency {
    kNone,   // none: every unchanged pixel keeps its colour
    kAll,    // all of them
    kRuns,   // those in runs along a row of at least kMinTransparentRun
    kTrial,  // each of the three above compressed; the smallest wins
    // each as the LZW coder would take it: whichever of its colour and the
    // transparent index continues the string being matched (see MatchFree),
    // then compressed against kNone and kAll, the smallest winning. Boxes
    // over half the screen take kRuns or kNone instead, whichever codes
    // smaller over kSampleRows rows (or a sixteenth of the box) across its
    // middle: the trials would cost more time than the frame.
    kMatch,
};
constexpr std::uint32_t kMinTransparentRun = 4;
constexpr std::uint32_t kSampleRows = 16;

enum class Disposal : std::uint8_t { kNone = 1, kBackground = 2 };

// One image to write.
struct PlannedFrame {
    Rect rect;
    // rect.width x rect.height pixels, top row first; kClear is the
    // transparent index, any other value a colour to look up in the table.
    // nullptr where `keys` give every pixel, none of them clear.
    const Pixel* pixels = nullptr;
    std::uint16_t delay = 0;
    Disposal disposal = Disposal::kNone;
    // The target it shows, counted from 0 in the order added. Its colours
    // are that target's colours at the same places.
    std::uint64_t target = 0;
    // It only carries on showing that target for the part of the delay
    // that did not fit one frame: every pixel is transparent.
    bool repeat = false;
    // When not null, the target's indices into its table under the box
    // (rows `indexStride` apart), which hold wherever `pixels` is not
    // kClear: a table of the target's can be had without looking colours up.
    const std::uint8_t* indices = nullptr;
    std::size_t indexStride = 0;
    // When not null, the pixels as keys (rows rect.width apart), each pixel
    // keyColors[its key], and two pixels of one colour of one key: a table
    // can be had by key, without looking colours up, transparent pixels
    // included.
    const std::uint8_t* keys = nullptr;
    const Pixel* keyColors = nullptr;
    // The first frame written: the colours (`soonCount` of them) that the
    // target after it changes pixels to, which a table can give low indices
    // so that the frames after take fewer bits; those drawn over the larger
    // areas of the screen first.
    const Pixel* soon = nullptr;
    unsigned soonCount = 0;
    // After those in `soon`, `soonKept` more: the rest of that target's
    // colours (at most 256 in all), which a table can hold for frames later.
    unsigned soonKept = 0;
    // The frame declares a transparent index: some pixel is kClear, or it is
    // restored to background and its table has room (viewers that restore
    // a frame without one to the background colour then clear it too).
    bool transparent = false;
};

class FrameWriter {
public:
    virtual ~FrameWriter() = default;
    // Returns nullptr, or the reason the frame could not be written.
    virtual const char* WriteFrame(const PlannedFrame& frame) = 0;
};

struct PlanOptions {
    // Every frame as the whole screen with its own pixels: no box, no
    // transparent unchanged pixels, no folded duplicates.
    bool whole = false;
    // Colours within this distance of the screen (see WithinError) count as
    // unchanged; 0 keeps every displayed pixel exact.
    int maxError = 0;
    Transparency transparency = Transparency::kMatch;
};

// Decides the pixels of `chosen` that may be either of two values: where
// `chosen` and `other` (both count pixels, in the order the LZW coder takes
// them) differ, either value shows the same picture. Follows the coder's
// greedy parse, giving each such pixel the value that extends the string
// being matched; where neither does, the one that begins a string that the
// next pixel extends, else the value of the pixel before. Writes the
// choices into `chosen`. `table` is the working memory.
void MatchFree(Pixel* chosen, const Pixel* other, std::size_t count, lzw::StringTable& table);
// The same over labels below `symbols`, which stand for themselves.
void MatchFreeLabels(std::uint8_t* chosen, const std::uint8_t* other, std::size_t count, unsigned symbols,
                     lzw::StringTable& table);

// Turns targets into frames. Each frame is held back until the next target
// arrives, since its disposal and box depend on the next target's clear
// pixels; memory is four screens.
class FramePlanner {
public:
    // Returns nullptr, or "out of memory". width and height at least 1.
    const char* Start(std::uint32_t width, std::uint32_t height, const PlanOptions& options);

    // `rgba` is the whole screen as the viewer should show it, 4 bytes per
    // pixel, `stride` bytes from one row to the next. `roomForTransparent`
    // says that the frame's colour table can take a transparent index even
    // when the target has no clear pixel (a target with a clear pixel must
    // always have that room). `own` is where the colours are the frame's
    // own (a frame smaller than the screen, drawn over the target before
    // it; nullptr: everywhere): outside it no colour is written while a
    // transparent index can be. Frames that became final go to `writer`.
    // Returns nullptr or the first reason; the planner is then as it was
    // (unless a delay above kMaxDelay had already written part of itself).
    const char* Add(const std::uint8_t* rgba, std::size_t stride, std::uint32_t delay, bool roomForTransparent,
                    FrameWriter& writer, const Rect* own = nullptr);
    // The same for a target already in pixels (width x height, packed).
    // `source`, when given, holds the colours the target was reduced from
    // (before a palette and dither): the loss threshold compares those with
    // the colours that what is shown was reduced from, since two reductions
    // of nearly the same colour can be far apart.
    const char* AddPixels(const Pixel* target, std::uint32_t delay, bool roomForTransparent, FrameWriter& writer,
                          const Rect* own = nullptr, const Pixel* source = nullptr);

    // The same for a target that covers the screen, given as indices into
    // `colors` (256 entries; rows `stride` bytes apart): the colours are
    // looked up as the target is compared with the screen shown. Every
    // index is below `used`: a target whose first `used` colours are all
    // opaque has no clear pixel to look for.
    const char* AddIndexed(const std::uint8_t* indices, std::size_t stride, const Pixel* colors, std::uint32_t delay,
                           bool roomForTransparent, FrameWriter& writer, unsigned used = 256);

    // The target of the frame held back (see PlannedFrame::target).
    std::uint64_t heldTarget() const { return pendingTarget_; }

    // Writes the frame held back. `loops`: the first frame follows the last,
    // so the last is disposed where the first target is clear (as if the
    // first came next) for viewers that do not clear the screen between
    // loops. The planner is then empty, or as it was after a failure.
    const char* Finish(FrameWriter& writer, bool loops = false);

    // The trials code with `coder`, which is used on the caller's thread
    // between the planner's calls only, instead of a coder of the planner's
    // own: one string table to bring into memory instead of two.
    void ShareCoder(lzw::IndexRowEncoder* coder) { trialCoder_ = coder; }

    // The passes over every pixel of a target (its lookup and its scan
    // against the screen shown) and over a frame's box (its fill) run in
    // bands of rows through `rows`, called on the caller's thread between
    // the planner's calls only. The bands come from the frame alone, and
    // what each finds is joined in band order: the frames planned are the
    // same whatever runs them. nullptr: the caller's thread alone.
    void ShareRows(RowRunner* rows) { rows_ = rows != nullptr ? rows : &serialRows_; }

    // The screen as the decoder shows it after the last target added.
    const Screen& shown() const {
        FillShown();
        return shown_;
    }

private:
    // What one pass over a target without a loss threshold learns.
    struct Scan {
        bool anyClear = false;
        bool opaque = false;  // known to have no clear pixel
        Bounds changed;  // against the screen shown
        Bounds holes;    // clear in the target, opaque on the screen shown
    };
    // Adds to `scan` what row y of incoming_ shows; its pixels outside
    // columns from..to are known to be the same as shown.
    void ScanRow(std::uint32_t y, Scan* scan, std::uint32_t from, std::uint32_t to) const;
    // Adds to `scan` what a band's scan found.
    static void Join(Scan* scan, const Scan& band);
    const char* AddScanned(std::uint32_t delay, bool roomForTransparent, FrameWriter& writer, const Rect* own,
                           const Scan* scan);
    // Plans incoming_, the target just added; `changedBox` and `holeBox`,
    // when given, are its boxes against the screen shown (see HoleBox).
    const char* AddIncoming(std::uint32_t delay, bool roomForTransparent, bool anyClear, FrameWriter& writer,
                            const Rect* own, const Rect* changedBox = nullptr, const Rect* holeBox = nullptr);
    // The held-back frame's target: without a loss threshold, what is shown.
    const Pixel* Target() const { return lossy_ ? target_.data() : shown_.data(); }
    // With a loss threshold: shows the held target as it is instead of
    // keeping pixels within the threshold as the screen below, where its
    // frame then codes smaller (box as found within `search`).
    void ShowTargetWhereSmaller(const Rect& search);
    // Whether the target being added differs from what is shown (beyond
    // the loss threshold).
    bool ChangesShown() const;
    const char* Emit(FrameWriter& writer);
    const char* EmitLongDelay(FrameWriter& writer);
    // The columns of box row y where free pixels may keep their colour:
    // the frame's own (all where the table has no room for transparency).
    void OwnColumns(std::uint32_t y, std::uint32_t* left, std::uint32_t* right) const;
    // False when a trial's working memory cannot be had.
    bool ChoosePixels(Pixel* out) const;
    // Whether the box has no free pixel (unchanged, not clear, showing its
    // target, in the frame's own columns); the rows looked at go into `out`
    // with every unchanged pixel transparent, as FillRows writes them under
    // kAll, which is then the whole box's rule.
    bool FillAllWithoutFree(Pixel* out) const;
    // The same over box rows from..to-1 (written into `out` at their place
    // in the box): false once one of them has a free pixel.
    bool FillAllRowsWithoutFree(Pixel* out, std::uint32_t from, std::uint32_t to) const;
    // Rows from..to-1 of the box under a rule that codes nothing (kNone,
    // kAll or kRuns), into `out` from its first row.
    void FillRows(Transparency policy, Pixel* out, std::uint32_t from, std::uint32_t to) const;
    // ChoosePixels under kMatch or kTrial: the rules tried by coding them.
    bool ChooseByTrial(Transparency policy, Pixel* out) const;

    PlanOptions options_;
    std::uint32_t width_ = 0, height_ = 0;
    Screen incoming_;  // the target being added
    Screen target_;    // the held-back frame's target, with a loss threshold
    Screen below_;     // the screen the held-back frame is drawn over
    bool belowClear_ = true;  // below_ (and sourceShown_) all clear
    Screen shown_;     // the screen after it is drawn
    // A first target given as indices, without clear pixels, is not looked
    // up until a later target is compared with it: until then shown_ holds
    // nothing, and the held indices and table stand for it.
    mutable bool shownFromIndices_ = false;
    bool incomingFromIndices_ = false;  // the same for incoming_
    // Where incoming_ may differ from shown_ (the whole screen where that is
    // not known): outside it their pixels are the same, and a row that a
    // target keeps as shown needs no copy.
    mutable Rect incomingDiffers_;
    // Looks shown_ up from the held indices where it stands for them.
    void FillShown() const;
    // Before a target is written into incoming_: shown_ filled, and where
    // incoming_ may differ from it returned, which is not known from then
    // until the target is placed.
    Rect StartIncoming();
    // With a loss threshold: the colours the target being added was
    // reduced from, and those each shown pixel was reduced from.
    bool lossy_ = false;
    Screen source_, sourceShown_;
    Screen exact_;  // the other screen tried by ShowTargetWhereSmaller
    platform::Block pixels_;  // the frame being written
    std::size_t pixelBytes_ = 0;  // its size: two screens of pixels
    // Gives pixels_ and labels_ their memory where they have none; false
    // when it cannot be had.
    bool HaveScratch();
    platform::Block firstClear_;  // per pixel, 1 where the first target is clear
    bool firstAnyClear_ = false;  // whether any is
    mutable lzw::StringTable strings_;  // scratch of ChoosePixels
    // What the trials chose, as keys (see PlannedFrame::keys), where
    // ChoosePixels chose by trial; else nullptr.
    mutable const std::uint8_t* chosenKeys_ = nullptr;
    mutable Pixel keyColors_[256];
    lzw::IndexRowEncoder ownCoder_;
    lzw::IndexRowEncoder* trialCoder_ = &ownCoder_;  // codes the trials of ChoosePixels
    SerialRows serialRows_;
    RowRunner* rows_ = &serialRows_;
    platform::Block labels_;  // a trial's pixels as indices
    // The indices of a target added as indices (AddIndexed), of the one
    // being added and of the held-back one, when there are.
    platform::Block incomingIndices_, heldIndices_;
    bool incomingHasIndices_ = false, heldHasIndices_ = false;
    Pixel incomingTable_[256], heldTable_[256];  // their tables
    // Whether a frame was written; before that, the colours the target
    // being added changes pixels to (NoteSoonColors, within its changed
    // box), then its other colours, for the first frame's table.
    bool emitted_ = false;
    Pixel soon_[256];
    unsigned soonCount_ = 0, soonKept_ = 0;
    void NoteSoonColors(const Rect& box);
    Rect own_;
    bool pending_ = false;
    Rect rect_;
    std::uint64_t delay_ = 0;
    Disposal disposal_ = Disposal::kNone;
    bool room_ = false;
    bool repeat_ = false;
    std::uint64_t added_ = 0;   // targets added so far
    std::uint64_t pendingTarget_ = 0;
};

}  // namespace brisolent::gif
