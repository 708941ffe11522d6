// The frames of one GIF in order, each written once the frame after it is
// known: its disposal depends on that frame. What a viewer sees:
//
// - A frame that covers the whole screen and has transparent pixels shows
//   what is behind the GIF through them, never an earlier frame. The frame
//   before it is therefore disposed to the background, and first widened
//   (with transparent pixels, which change nothing while it shows) to cover
//   whatever earlier frames left on the screen, so that the disposal clears
//   all of it.
// - Any other frame is drawn over what the screen shows: the frame before
//   it stays (not disposed).
// - The last frame of a looping GIF is followed by the first.
//
// The first frame's table is the global one, unless the encoder object's
// first frame chooses another (see WritePlanned); a later frame whose
// colours are all in it (with a free entry for transparency when it needs
// one) uses it, others carry a local table.
#pragma once

#include <cstdint>

#include "gif/frame_colors.h"
#include "gif/inter_frame.h"
#include "gif/image_sink.h"
#include "gif/row_bands.h"
#include "lzw/byte_sink.h"
#include "lzw/lzw_encoder.h"

namespace brisolent::gif {

class FrameSequence {
public:
    // `loop`: -1 no loop block, else the loop block's count (0 forever).
    void Start(std::uint16_t screenWidth, std::uint16_t screenHeight, std::int32_t loop);

    // Takes `frame` (placed on the screen, checked to fit) and writes the
    // frame before it. `frame.indices` then holds that frame's block of
    // indices where the sink left it (empty if not), free for reuse. False
    // when working memory cannot be had: then nothing was written and
    // `frame` was not taken.
    bool Add(IndexedFrame& frame, ImageSink& sink);
    // Writes the held frame and the trailer. False as for Add.
    bool Finish(ImageSink& sink);
    // Takes `block` (a frame's indices no longer needed) for the indices of
    // a planned frame to come, unless one is kept already.
    void KeepForPlanned(platform::Block& block) {
        if (!plannedIndices_) plannedIndices_ = std::move(block);
    }

    // Writes a frame planned by the inter-frame work (which chose its box
    // and disposal), instead of Add. `colors` (`count` entries, as
    // LoadRgba reads them) is the table of the target it shows, which the
    // first frame takes as the global table; a later frame shares that or
    // has a table of the colours it uses, whichever is smaller. The first
    // frame is held with up to kLookAhead frames after it, as many as a
    // screen's pixels hold (Finish writes what is still held). Unless
    // `keepOrder` (the caller's own palette) the global table goes from
    // the colours most of those frames use down, then from the first
    // frame's most used. The colours the next frame brings that the first
    // lacks join the global table where it then costs no more than a table
    // of the next frame's own; otherwise the global table is made of them
    // (and the first frame's most used) and the first frame carries its
    // own table. kClear is the transparent index. The pixels are looked up
    // in bands of rows through `rows`. False as for Add.
    bool WritePlanned(const PlannedFrame& frame, const std::uint32_t* colors, unsigned count, bool keepOrder,
                      ImageSink& sink, RowRunner& rows);

    // The frames written two ways to keep the smaller are coded with
    // `coder`, which is idle on the caller's thread whenever WritePlanned
    // runs, instead of a coder of the sequence's own: one string table to
    // bring into memory instead of two. nullptr: the sequence's own.
    void ShareCoder(lzw::IndexRowEncoder* coder) { trials_ = coder != nullptr ? coder : &trialCoder_; }

private:
    struct Rect {
        std::uint32_t x = 0, y = 0, width = 0, height = 0;
    };
    struct Table {
        std::uint32_t colors[256] = {};
        unsigned count = 0;
        unsigned depth = 1;
        int transparent = -1;
    };

    // Whether `frame` covers the screen and has a transparent index.
    bool ClearsBehind(const IndexedFrame& frame) const;
    // Writes held_ with the disposal that `clearNext` (the next frame
    // clears behind) asks for.
    bool WriteHeld(ImageSink& sink, bool clearNext);
    // Writes held_ as it is: its table (the global one where it fits and
    // `shareGlobal`), its records and its image data.
    bool WriteHeldImage(ImageSink& sink, std::uint8_t disposal, bool shareGlobal);
    // Gives held_ the rectangle `to`, which contains its own.
    bool Widen(const Rect& to);
    // Finds held_ an entry for transparency: one no pixel uses, a new one,
    // or, when all 256 are in use, the least used, its pixels given to the
    // nearest other colour.
    void MakeTransparentIndex();
    // For each of held_'s entries that `used` marks, the global entry of the
    // same colour in *remap, and the transparent one in *transparent; false
    // when the global table cannot serve.
    bool MatchGlobal(const bool* used, std::uint8_t* remap, int* transparent) const;
    void WriteHeader(lzw::ByteSink& sink);
    // Makes global_ of an entry for transparency, the first `count` colours
    // of `next` and then the first of the `kept` colours after them in
    // `next` and of `first`'s colours (most used first) that it lacks, up to
    // the table size that the `count` and transparency need.
    void ChooseGlobal(const std::uint32_t* next, unsigned count, unsigned kept, const IndexedFrame& first);
    // Makes global_ of `first`'s colours, then the `count` of `more`, then an
    // entry for transparency if `first` has none.
    void ExtendGlobal(const IndexedFrame& first, const std::uint32_t* more, unsigned count);
    // Chooses the global table for first_ from it and the frames held after
    // it, then writes them all.
    bool WriteFirst(ImageSink& sink);
    // Writes a planned frame after the first on the global table or its own
    // table, whichever is smaller.
    bool WriteLater(IndexedFrame& out, std::uint8_t disposal, ImageSink& sink);

    std::uint16_t screenWidth_ = 0, screenHeight_ = 0;
    std::int32_t loop_ = 0;
    IndexedFrame held_;
    bool holding_ = false;
    bool headerWritten_ = false;
    bool globalChosen_ = false;  // global_ was set before the first frame, not taken from it
    bool firstClearsBehind_ = false;
    Rect dirty_;  // what earlier frames left on the screen, bounded
    Table global_;
    // The first planned frame, held with the frames after it (up to
    // kLookAhead, and a screen's pixels between them) until their colours
    // have ordered the global table.
    static constexpr unsigned kLookAhead = 8;
    IndexedFrame first_;
    bool holdingFirst_ = false;  // first_ or frames after it are not yet written
    bool firstOrdered_ = false;  // the global table is chosen
    std::uint8_t firstDisposal_ = 0;
    bool firstKeepsOrder_ = false;
    std::uint32_t soon_[256] = {};
    unsigned soonCount_ = 0, soonKept_ = 0;
    IndexedFrame after_[kLookAhead];
    std::uint8_t afterDisposal_[kLookAhead] = {};
    unsigned afterCount_ = 0, afterWritten_ = 0;
    std::size_t afterPixels_ = 0;  // of the frames held after first_
    lzw::IndexRowEncoder trialCoder_;  // for the frames written two ways to keep the smaller
    lzw::IndexRowEncoder* trials_ = &trialCoder_;  // codes them
    // WritePlanned's blocks, kept from one frame to the next: its indices
    // (unless the sink took them) and the copy of them a frame written two
    // ways needs.
    platform::Block plannedIndices_, plannedCopy_;
};

}  // namespace brisolent::gif
