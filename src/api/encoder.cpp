/*
 * Implements the encoder behind the C interface. Create checks a brisolent_config, opens either a
 * callback output or a file output behind sink_, and, when more than one thread is asked for,
 * tries to start an ImagePipeline and connects the shared coder and row runner. AddFrame checks
 * each frame and turns it into indices, reusing the previous frame's indexing where it can. It
 * then either plans the frame through planner_ (optimize on) or hands it straight to sequence_;
 * planned frames reach sequence_ through PlannedWriter. Finish flushes the planner and the
 * sequence, waits for the workers and commits the output. An output or pipeline failure sets
 * sticky_, which every later AddFrame or Finish returns.
 */
#include "api/encoder.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <new>
#include <utility>

#include "color/exact_colors.h"
#include "gif/frame_input.h"

namespace brisolent::api {

namespace {

// The largest side for both the screen and the frames, since both go into 16-bit fields.
constexpr std::uint32_t kMaxSide = 65535;
// The quality used when the config gives 0.
constexpr int kDefaultQuality = 80;

// Writes a reason into `out` and returns `code`.
int Refuse(char* out, std::size_t capacity, int code, const char* format, ...) __attribute__((format(printf, 4, 5)));
// Used before an Encoder exists, so the reason goes into the caller's buffer and not into error_.
int Refuse(char* out, std::size_t capacity, int code, const char* format, ...) {
    va_list args;
    va_start(args, format);
    std::vsnprintf(out, capacity, format, args);
    va_end(args);
    return code;
}

// Stops at the first problem, returning its code with the reason written. Create tests the result
// as a boolean, so this relies on BRISOLENT_OK being zero.
int CheckConfig(const brisolent_config* c, char* reason, std::size_t capacity) {
    if (c == nullptr) return Refuse(reason, capacity, BRISOLENT_ERROR_ARGUMENT, "config is NULL");
    // A size other than this build's struct size means the fields may not line up, so the config
    // is refused before any of them is read.
    if (c->size != sizeof(brisolent_config)) {
        return Refuse(reason, capacity, BRISOLENT_ERROR_ARGUMENT,
                      "config size %u is not the %u bytes of this version's brisolent_config",
                      static_cast<unsigned>(c->size), static_cast<unsigned>(sizeof(brisolent_config)));
    }
    // Exactly one output: when both are null, or both are set, the config is refused.
    if ((c->path == nullptr) == (c->write == nullptr)) {
        return Refuse(reason, capacity, BRISOLENT_ERROR_ARGUMENT,
                      c->path == nullptr ? "config gives neither path nor write: give one"
                                         : "config gives both path and write: give one");
    }
    // Both sides 0 or both 1 to 65535: 640x0 is refused, and 0x0 takes the first frame's size.
    if ((c->width == 0) != (c->height == 0) || c->width > kMaxSide || c->height > kMaxSide) {
        return Refuse(reason, capacity, BRISOLENT_ERROR_ARGUMENT,
                      "screen %ux%u: give both sides, 1 to 65535, or 0x0 for the first frame's size",
                      static_cast<unsigned>(c->width), static_cast<unsigned>(c->height));
    }
    if (c->loop < -1 || c->loop > 65535) {
        return Refuse(reason, capacity, BRISOLENT_ERROR_ARGUMENT, "loop %d is not -1, 0 or 1 to 65535",
                      static_cast<int>(c->loop));
    }
    if (c->palette < BRISOLENT_PALETTE_DEFAULT || c->palette > BRISOLENT_PALETTE_ADAPTIVE) {
        return Refuse(reason, capacity, BRISOLENT_ERROR_ARGUMENT, "palette %d is not a palette mode (0 to 3)",
                      static_cast<int>(c->palette));
    }
    if (c->dither < BRISOLENT_DITHER_DEFAULT || c->dither > BRISOLENT_DITHER_DIFFUSION) {
        return Refuse(reason, capacity, BRISOLENT_ERROR_ARGUMENT, "dither %d is not a dither mode (0 to 3)",
                      static_cast<int>(c->dither));
    }
    // Refused as UNSUPPORTED rather than as ARGUMENT: the setting is well formed, but this pairing
    // is not carried out.
    if (c->palette == BRISOLENT_PALETTE_POPULARITY &&
        (c->dither == BRISOLENT_DITHER_ORDERED || c->dither == BRISOLENT_DITHER_DIFFUSION)) {
        return Refuse(reason, capacity, BRISOLENT_ERROR_UNSUPPORTED,
                      "dither %d on the popularity palette: not supported by this version (use NONE or DEFAULT)",
                      static_cast<int>(c->dither));
    }
    // The default palette counts as adaptive in everything that follows.
    const bool adaptive = c->palette == BRISOLENT_PALETTE_DEFAULT || c->palette == BRISOLENT_PALETTE_ADAPTIVE;
    if (c->colors != 0 && (c->colors < 2 || c->colors > 256)) {
        return Refuse(reason, capacity, BRISOLENT_ERROR_ARGUMENT, "colors %d is not 2 to 256 (or 0 for 256)",
                      static_cast<int>(c->colors));
    }
    if (c->quality < 0 || c->quality > 100) {
        return Refuse(reason, capacity, BRISOLENT_ERROR_ARGUMENT, "quality %d is not 1 to 100 (or 0 for %d)",
                      static_cast<int>(c->quality), kDefaultQuality);
    }
    // On the popularity and cube palettes, colors and quality must stay 0; when both are set, the
    // message names colors.
    if (!adaptive && (c->colors != 0 || c->quality != 0)) {
        return Refuse(reason, capacity, BRISOLENT_ERROR_ARGUMENT,
                      "%s %d applies to the adaptive palette only, not to palette %d",
                      c->colors != 0 ? "colors" : "quality", static_cast<int>(c->colors != 0 ? c->colors : c->quality),
                      static_cast<int>(c->palette));
    }
    if (c->optimize != 0 && c->optimize != -1) {
        return Refuse(reason, capacity, BRISOLENT_ERROR_ARGUMENT, "optimize %d is not 0 (on) or -1 (every frame whole)",
                      static_cast<int>(c->optimize));
    }
    if (c->threads < 0) {
        return Refuse(reason, capacity, BRISOLENT_ERROR_ARGUMENT, "threads %d is not 0 or more",
                      static_cast<int>(c->threads));
    }
    if (c->max_error < 0 || c->max_error > 255) {
        return Refuse(reason, capacity, BRISOLENT_ERROR_ARGUMENT, "max_error %d is not 0 to 255",
                      static_cast<int>(c->max_error));
    }
    // optimize -1 writes every frame whole, so a loss threshold has nothing to act on.
    if (c->max_error != 0 && c->optimize == -1) {
        return Refuse(reason, capacity, BRISOLENT_ERROR_ARGUMENT,
                      "max_error %d needs optimize 0: whole frames leave no pixel unchanged",
                      static_cast<int>(c->max_error));
    }
    return BRISOLENT_OK;
}

// `magnitude` in decimal, after a minus sign when `negative`, into `out`
// (24 bytes): the Windows C library's printf knows no %td or %zu.
const char* Decimal(bool negative, std::size_t magnitude, char* out) {
    // The digits are gathered least significant first and then reversed. 24 bytes hold the 20
    // digits of a 64-bit maximum plus the sign and the terminator; for example, negative with 1280
    // gives "-1280".
    char digits[24];
    int n = 0;
    // A do-while, so a magnitude of 0 still writes "0".
    do {
        digits[n++] = static_cast<char>('0' + magnitude % 10);
        magnitude /= 10;
    } while (magnitude != 0);
    char* at = out;
    if (negative) *at++ = '-';
    while (n > 0) *at++ = digits[--n];
    *at = '\0';
    return out;
}

// The palette decides first. For any other palette value the dither decides: NONE gives nearest,
// DIFFUSION gives diffusion, and DEFAULT or ORDERED gives ordered.
gif::Reduction ReductionFor(std::int32_t palette, std::int32_t dither) {
    if (palette == BRISOLENT_PALETTE_DEFAULT || palette == BRISOLENT_PALETTE_ADAPTIVE) return gif::Reduction::kAdaptive;
    if (palette == BRISOLENT_PALETTE_POPULARITY) return gif::Reduction::kPopularity;
    if (dither == BRISOLENT_DITHER_NONE) return gif::Reduction::kCubeNearest;
    if (dither == BRISOLENT_DITHER_DIFFUSION) return gif::Reduction::kCubeDiffusion;
    return gif::Reduction::kCubeOrdered;
}

// The adaptive palette's settings. Without dither by default: with a
// palette made for the frame it gives the best PSNR and SSIM, and the
// fewest bytes, on every picture measured (docs/palettes.md).
gif::AdaptiveOptions AdaptiveFor(const brisolent_config& c) {
    // 0 stands for the default in both fields: colors 0 gives 256 and quality 0 gives
    // kDefaultQuality. Dither DEFAULT and NONE both mean no dither here.
    gif::AdaptiveOptions options;
    options.colors = c.colors == 0 ? 256u : static_cast<unsigned>(c.colors);
    options.quality = c.quality == 0 ? kDefaultQuality : c.quality;
    options.dither = c.dither == BRISOLENT_DITHER_ORDERED     ? color::Dither::kOrdered
                     : c.dither == BRISOLENT_DITHER_DIFFUSION ? color::Dither::kDiffusion
                                                              : color::Dither::kNone;
    // The inter-frame work writes unchanged pixels as transparent: a table
    // with a free entry lets it (20% fewer bytes on a test card, 2% on a
    // fractal zoom; 1.6% more on a pan, where nothing stays).
    options.spareEntry = c.optimize == 0;
    return options;
}

}  // namespace

// Stores the reason in error_ for the caller to read back, and returns the code given.
int Encoder::Fail(int code, const char* format, ...) {
    va_list args;
    va_start(args, format);
    std::vsnprintf(error_, sizeof error_, format, args);
    va_end(args);
    return code;
}

// On any failure, `made` frees whatever was built so far and *encoder is left as it was; the
// reason goes into the caller's buffer.
int Encoder::Create(const brisolent_config* config, std::unique_ptr<Encoder>* encoder, char* reason,
                    std::size_t capacity) {
    if (int code = CheckConfig(config, reason, capacity)) return code;
    std::unique_ptr<Encoder> made(new (std::nothrow) Encoder());
    if (!made) return Refuse(reason, capacity, BRISOLENT_ERROR_MEMORY, "out of memory");
    // A callback takes the place of a path. A path is opened right away, so a bad destination
    // fails here rather than at the first frame.
    if (config->write != nullptr) {
        made->output_.reset(new (std::nothrow) CallbackOutput(config->write, config->user));
    } else {
        std::unique_ptr<FileOutput> file(new (std::nothrow) FileOutput());
        // A failed allocation leaves file null; the out-of-memory check below reports it.
        if (file && !file->Open(config->path)) {
            return Refuse(reason, capacity, BRISOLENT_ERROR_OUTPUT, "%s", file->error());
        }
        made->output_ = std::move(file);
    }
    if (!made->output_ || !made->sink_.Open(made->output_.get())) {
        return Refuse(reason, capacity, BRISOLENT_ERROR_MEMORY, "out of memory");
    }
    // Workers that cannot be had leave the work on the caller's thread,
    // which writes the same bytes.
    if (config->threads > 1) {
        std::unique_ptr<ImagePipeline> pipeline(new (std::nothrow) ImagePipeline());
        // Only a nonzero result from Start routes images and rows through the pipeline; otherwise
        // images_ and rows_ keep the values they started with.
        if (pipeline && pipeline->Start(static_cast<unsigned>(config->threads), &made->sink_) != 0) {
            made->images_ = pipeline.get();
            made->rows_ = pipeline.get();
            made->pipeline_ = std::move(pipeline);
        }
    }
    // The planner's trials and the caller's thread's images share one coder;
    // its passes over pixels share the rows' runner. Where the images are
    // coded on the caller's thread, the sequence's trials share it too.
    made->planner_.ShareCoder(&made->coder_);
    // Only while images_ still points at direct_, that is, when no pipeline was started.
    if (made->images_ == &made->direct_) made->sequence_.ShareCoder(&made->coder_);
    made->planner_.ShareRows(made->rows_);
    made->reduction_ = ReductionFor(config->palette, config->dither);
    made->adaptive_ = gif::AdaptivePalette(AdaptiveFor(*config));
    // Diffusion on either the cube palette or the adaptive palette needs the caller's colours when
    // frames are planned.
    made->diffusion_ = made->reduction_ == gif::Reduction::kCubeDiffusion ||
                       (made->reduction_ == gif::Reduction::kAdaptive && config->dither == BRISOLENT_DITHER_DIFFUSION);
    made->screenWidth_ = config->width;
    made->screenHeight_ = config->height;
    made->loop_ = config->loop;
    // optimize_ is true for config value 0; -1 turns the planner off.
    made->optimize_ = config->optimize == 0;
    made->maxError_ = config->max_error;
    *encoder = std::move(made);
    return BRISOLENT_OK;
}

// n is frames_, the zero-based number of the frame being added, and it appears in every message.
int Encoder::CheckFrame(const brisolent_frame* f) {
    const unsigned n = frames_;
    if (f == nullptr) return Fail(BRISOLENT_ERROR_ARGUMENT, "frame %u: the frame is NULL", n);
    if (f->size != sizeof(brisolent_frame)) {
        return Fail(BRISOLENT_ERROR_ARGUMENT, "frame %u: size %u is not the %u bytes of this version's brisolent_frame",
                    n, static_cast<unsigned>(f->size), static_cast<unsigned>(sizeof(brisolent_frame)));
    }
    if (f->pixels == nullptr) return Fail(BRISOLENT_ERROR_ARGUMENT, "frame %u: pixels is NULL", n);
    if (f->width == 0 || f->height == 0 || f->width > kMaxSide || f->height > kMaxSide) {
        return Fail(BRISOLENT_ERROR_ARGUMENT, "frame %u: %ux%u is not 1 to 65535 pixels a side", n,
                    static_cast<unsigned>(f->width), static_cast<unsigned>(f->height));
    }
    // A PixelBytes result of 0 marks an unknown format.
    const unsigned pixelBytes = gif::PixelBytes(f->format);
    if (pixelBytes == 0) {
        return Fail(BRISOLENT_ERROR_ARGUMENT, "frame %u: format %d is not a pixel format (0 to 4)", n,
                    static_cast<int>(f->format));
    }
    const std::size_t rowBytes = static_cast<std::size_t>(f->width) * pixelBytes;
    // The magnitude is taken in size_t, so a stride of -1200 gives 1200 with no signed negation. A
    // stride of 0 skips the check below.
    const std::size_t reach = f->stride < 0 ? 0 - static_cast<std::size_t>(f->stride) : static_cast<std::size_t>(f->stride);
    // With 4 bytes a pixel, a width of 300 gives rowBytes 1200, so a stride of -1000 is refused as
    // "stride -1000 ... (1200 bytes)".
    if (f->stride != 0 && reach < rowBytes) {
        char stride[24], bytes[24];
        return Fail(BRISOLENT_ERROR_ARGUMENT, "frame %u: stride %s is shorter than a row of %u pixels (%s bytes)", n,
                    Decimal(f->stride < 0, reach, stride), static_cast<unsigned>(f->width),
                    Decimal(false, rowBytes, bytes));
    }
    if (f->format == BRISOLENT_INDEXED8 && (f->palette == nullptr || f->palette_size == 0 || f->palette_size > 256)) {
        return Fail(BRISOLENT_ERROR_ARGUMENT, "frame %u: an INDEXED8 frame needs a palette of 1 to 256 entries (%s, %u)",
                    n, f->palette == nullptr ? "NULL" : "given", static_cast<unsigned>(f->palette_size));
    }
    if (f->delay > 65535) {
        return Fail(BRISOLENT_ERROR_ARGUMENT, "frame %u: delay %u is above 65535", n, static_cast<unsigned>(f->delay));
    }
    // Before the first frame has fixed the screen, a 0x0 screen means the frame itself, so the fit
    // check below always passes for that frame.
    const std::uint32_t screenWidth = screenWidth_ != 0 ? screenWidth_ : f->width;
    const std::uint32_t screenHeight = screenHeight_ != 0 ? screenHeight_ : f->height;
    // The offset is compared first, so the subtractions cannot wrap: on a screen 100 wide, x 60
    // with width 50 fails because 50 > 40.
    if (f->x > screenWidth || f->width > screenWidth - f->x || f->y > screenHeight ||
        f->height > screenHeight - f->y) {
        return Fail(BRISOLENT_ERROR_ARGUMENT, "frame %u: %ux%u at %u,%u does not fit the %ux%u screen", n,
                    static_cast<unsigned>(f->width), static_cast<unsigned>(f->height), static_cast<unsigned>(f->x),
                    static_cast<unsigned>(f->y), static_cast<unsigned>(screenWidth),
                    static_cast<unsigned>(screenHeight));
    }
    return BRISOLENT_OK;
}

// Sticky: every later AddFrame or Finish returns OUTPUT without touching the closed sink.
int Encoder::OutputFailed() {
    sticky_ = BRISOLENT_ERROR_OUTPUT;
    sink_.Close();
    return Fail(BRISOLENT_ERROR_OUTPUT, "output failed: %s", output_->error());
}

// all is handed to the pipeline unchanged. A pipeline failure is sticky as MEMORY, since records
// were lost; the sink's own failure is checked after it.
int Encoder::Drain(bool all) {
    if (pipeline_) {
        pipeline_->Drain(all);
        if (pipeline_->failed()) {
            sticky_ = BRISOLENT_ERROR_MEMORY;
            sink_.Close();
            return Fail(BRISOLENT_ERROR_MEMORY, "out of memory for the records of frame %u: bytes were lost", frames_);
        }
    }
    if (sink_.failed()) return OutputFailed();
    return BRISOLENT_OK;
}

// A block that is no longer needed first refills normal_.pixels, recording its capacity. Otherwise
// it becomes spareIndices_, when normal_ is not indexed and no spare is held. Failing both, it
// stays with the caller.
void Encoder::Reuse(platform::Block& block) {
    if (!block) return;
    if (!normal_.pixels) {
        normal_.capacity = platform::Capacity(block.get());
        normal_.pixels = std::move(block);
    } else if (!normal_.indexed && !spareIndices_) {
        spareIndices_ = std::move(block);
    }
}

int Encoder::AddFrame(const brisolent_frame* frame) {
    // A sticky failure wins over every other check, even over finished_.
    if (sticky_ != BRISOLENT_OK) return sticky_;
    if (finished_) return Fail(BRISOLENT_ERROR_STATE, "frame %u: the GIF is already finished", frames_);
    if (int code = CheckFrame(frame)) return code;

    if (pipeline_ && frames_ < 2) pipeline_->Expect();
    gif::NormalFrame& normal = normal_;
    gif::IndexedFrame indexed;
    // A whole-screen frame that the planner takes as indices may be indexed
    // from the frame before: where most of it stayed, the colours of what
    // changed alone are looked up, the caller's rows compared as they are
    // converted. Otherwise the frame is converted whole, in bands.
    const bool keepable = optimize_ && !diffusion_ && maxError_ == 0 && frame->format != BRISOLENT_INDEXED8 &&
                          frame->x == 0 && frame->y == 0 &&
                          (screenWidth_ == 0 || (frame->width == screenWidth_ && frame->height == screenHeight_));
    // Indexing from the frame before is tried only when the frame is keepable; when IndexRows
    // declines, the full conversion below runs.
    bool kept = keepable && kept_.IndexRows(*frame, gif::ExactLimit(reduction_, adaptive_), &indexed);
    if (!kept) {
        std::uint32_t badX = 0, badY = 0;
        // badX and badY receive the position of an index outside the palette, which is then quoted
        // in the message.
        switch (gif::NormaliseFrame(*frame, &normal, &badX, &badY, *rows_)) {
            case gif::NormaliseResult::kOk:
                break;
            case gif::NormaliseResult::kNoMemory:
                return Fail(BRISOLENT_ERROR_MEMORY, "frame %u: out of memory", frames_);
            case gif::NormaliseResult::kIndexOutOfRange: {
                const auto* top = static_cast<const std::uint8_t*>(frame->pixels);
                // With stride 0 an INDEXED8 row is width bytes, one per pixel. For example, width
                // 10 with the bad index at 3,2 reads byte 23.
                const std::ptrdiff_t stride =
                    frame->stride != 0 ? frame->stride : static_cast<std::ptrdiff_t>(frame->width);
                return Fail(BRISOLENT_ERROR_ARGUMENT, "frame %u: index %u at %u,%u is outside the %u-entry palette",
                            frames_, top[static_cast<std::ptrdiff_t>(badY) * stride + badX], badX, badY,
                            static_cast<unsigned>(frame->palette_size));
            }
        }
        // ChooseColors may draw its index block from spareIndices_.
        if (!gif::ChooseColors(normal, reduction_, adaptive_, *rows_, &indexed, &spareIndices_)) {
            return Fail(BRISOLENT_ERROR_MEMORY, "frame %u: out of memory", frames_);
        }
        // The state is kept for the next frame only when the colours were matched exactly;
        // otherwise it is dropped, and the next frame converts whole.
        kept = keepable && indexed.exact;
        if (kept) {
            // Keep returns the block it replaced, which is recycled.
            platform::Block before = kept_.Keep(normal, indexed);
            Reuse(before);
        } else {
            kept_.Drop();
        }
    }
    // With a loss threshold, and under error diffusion, the colours before
    // reduction go along: the RGBA pixels, which stay until the next frame.
    const std::uint8_t* source =
        optimize_ && (maxError_ > 0 || diffusion_) && !normal.indexed ? normal.pixels.get() : nullptr;
    indexed.x = frame->x;
    indexed.y = frame->y;
    indexed.delay = frame->delay;

    // A failure during this setup returns before frames_ advances, so the next AddFrame repeats it
    // as the first frame.
    if (frames_ == 0) {
        if (screenWidth_ == 0) {
            screenWidth_ = frame->width;
            screenHeight_ = frame->height;
        }
        sequence_.Start(static_cast<std::uint16_t>(screenWidth_), static_cast<std::uint16_t>(screenHeight_), loop_);
        if (optimize_) {
            gif::PlanOptions options;
            options.maxError = maxError_;
            // Without a loss threshold or diffusion the composite is
            // needed only once a frame smaller than the screen comes (whole
            // ones go to the planner as indices): its screens come then.
            const bool composes = maxError_ > 0 || diffusion_;
            // Screens are allocated only for what is in use: the composite when composing, the
            // source screens for max_error, and the earlier-input screens for diffusion. The
            // planner's Start returns null on success.
            if ((composes && !HaveComposedScreens()) ||
                (maxError_ > 0 && (!composedSource_.Allocate(screenWidth_, screenHeight_) ||
                                   !sourceNext_.Allocate(screenWidth_, screenHeight_))) ||
                (diffusion_ &&
                 (!previousInput_.Allocate(screenWidth_, screenHeight_) ||
                  !previousNext_.Allocate(screenWidth_, screenHeight_))) ||
                planner_.Start(screenWidth_, screenHeight_, options) != nullptr) {
                return Fail(BRISOLENT_ERROR_MEMORY, "frame %u: out of memory", frames_);
            }
        }
    }
    if (optimize_) {
        if (int code = PlanFrame(indexed, frame->format == BRISOLENT_INDEXED8, source, kept)) return code;
        // Once planned, the frame's indices are not needed: a block the
        // frame sequence did not keep serves the next frame's colours.
        if (kept) {
            kept_.Return(indexed.indices);
        } else {
            Reuse(indexed.indices);
        }
    } else if (!sequence_.Add(indexed, *images_)) {
        return Fail(BRISOLENT_ERROR_MEMORY, "frame %u: out of memory", frames_);
    } else {
        Reuse(indexed.indices);
    }
    // Drain(false) after each frame brings worker and output failures to the call that caused
    // them.
    if (int code = Drain(false)) return code;
    // When either slot is empty, a block the pipeline has finished with fills it.
    if (pipeline_ && (!normal_.pixels || (!normal_.indexed && !spareIndices_))) {
        platform::Block spare = pipeline_->TakeSpareIndices();
        Reuse(spare);
    }
    // frames_ counts only frames that were fully accepted.
    ++frames_;
    return BRISOLENT_OK;
}

// Screens are allocated on first need and kept afterwards, so calling this again costs nothing.
bool Encoder::HaveComposedScreens() {
    // (A screen not yet had is clear, as a fresh one is.)
    return (composed_.data() != nullptr || composed_.Allocate(screenWidth_, screenHeight_)) &&
           (next_.data() != nullptr || next_.Allocate(screenWidth_, screenHeight_));
}

int Encoder::PlanFrame(gif::IndexedFrame& frame, bool indexed, const std::uint8_t* source, bool kept) {
    // The screen the viewer should see: a frame that covers the whole
    // screen shows the page through its transparent pixels; a smaller one
    // is drawn over the screen before it.
    // It is built beside the last one and replaces it once planned, so that
    // a frame that fails leaves no trace.
    const bool whole = frame.x == 0 && frame.y == 0 && frame.width == screenWidth_ && frame.height == screenHeight_;
    const std::size_t area = static_cast<std::size_t>(screenWidth_) * screenHeight_;
    // Fast path: the indices go to the planner as they are, and the screen shown lives in the
    // planner (composedInPlanner_) rather than in composed_.
    if (whole && !diffusion_ && maxError_ == 0) {
        // The planner looks the colours up itself, as it compares them
        // with the screen shown, which then is the composite.
        std::copy(frame.colors, frame.colors + frame.count, newColors_.colors);
        newColors_.count = frame.count;
        newColors_.callers = indexed;
        newTarget_ = frames_;
        PlannedWriter writer(this);
        // There is room when the frame has a transparent entry or fewer than 256 live colours: a
        // count of 256 with 3 stale leaves room, and 256 with none stale and no transparency does
        // not.
        const bool room = frame.transparent >= 0 || frame.count - frame.stale < 256;
        if (const char* reason =
                planner_.AddIndexed(frame.indices.get(), frame.stride, frame.colors, frame.delay, room, writer,
                                    frame.count)) {
            return Fail(BRISOLENT_ERROR_MEMORY, "frame %u: %s", frames_, reason);
        }
        composedInPlanner_ = true;
        // A frame the planner holds back is written later, after newColors_ has moved on, so its
        // colours are copied here.
        if (planner_.heldTarget() == newTarget_) heldColors_ = newColors_;
        // The planner has the indices by now: their block serves the next
        // planned frame's, which a worker may still be coding from.
        sequence_.KeepForPlanned(kept ? spareIndices_ : frame.indices);
        return BRISOLENT_OK;
    }
    if (!HaveComposedScreens()) return Fail(BRISOLENT_ERROR_MEMORY, "frame %u: out of memory", frames_);
    if (!whole) {
        // After a fast-path frame, the current screen is the planner's, not composed_.
        const gif::Pixel* composed = composedInPlanner_ ? planner_.shown().data() : composed_.data();
        std::copy(composed, composed + area, next_.data());
    }
    gif::ForEachBand(*rows_, frame.width, frame.height, [&](std::uint32_t first, std::uint32_t end) {
        for (std::uint32_t y = first; y < end; ++y) {
            const std::uint8_t* row = frame.indices.get() + y * frame.stride;
            gif::Pixel* out = next_.Row(frame.y + y) + frame.x;
            for (std::uint32_t x = 0; x < frame.width; ++x) {
                const gif::Pixel color = frame.colors[row[x]];
                // A whole frame copies every pixel, clear ones included; a smaller frame skips
                // kClear, so the screen before shows through.
                if (whole || color != gif::kClear) out[x] = color;
            }
        }
    });
    // Error diffusion carries each pixel's error on to the next ones, so a
    // change anywhere alters the pattern everywhere after it. Where the
    // caller's pixel is what it was in the frame before, and both frames
    // share one table, the pixel keeps the colour it had: a still area
    // stays still.
    if (diffusion_ && whole && source != nullptr) {
        // At this point newColors_ still holds the previous frame's table; it is overwritten only
        // after this block.
        const bool sameTable = havePrevious_ && frame.count == newColors_.count &&
                               std::equal(frame.colors, frame.colors + frame.count, newColors_.colors);
        gif::Pixel* input = previousNext_.data();
        // The source is the whole screen in RGBA, 4 bytes a pixel, because only whole frames reach
        // this loop.
        for (std::size_t i = 0; i < area; ++i) input[i] = color::LoadRgba(source + 4 * i);
        if (sameTable) {
            const gif::Pixel* before = previousInput_.data();
            const gif::Pixel* shown = composed_.data();
            gif::Pixel* target = next_.data();
            for (std::size_t i = 0; i < area; ++i) {
                if (input[i] == before[i]) target[i] = shown[i];
            }
        }
    }

    // The colours before reduction, composed the same way (an indexed
    // frame's are its own).
    if (maxError_ > 0) {
        const std::size_t count = static_cast<std::size_t>(screenWidth_) * screenHeight_;
        // A smaller frame starts from the previous source composite, so its unchanged surroundings
        // keep their original colours.
        if (!whole) std::copy(composedSource_.data(), composedSource_.data() + count, sourceNext_.data());
        gif::ForEachBand(*rows_, frame.width, frame.height, [&](std::uint32_t first, std::uint32_t end) {
            for (std::uint32_t y = first; y < end; ++y) {
                const std::uint8_t* row = frame.indices.get() + y * frame.stride;
                gif::Pixel* out = sourceNext_.Row(frame.y + y) + frame.x;
                for (std::uint32_t x = 0; x < frame.width; ++x) {
                    const gif::Pixel color =
                        source != nullptr ? color::LoadRgba(source + (static_cast<std::size_t>(y) * frame.width + x) * 4)
                                          : frame.colors[row[x]];
                    if (whole || color != gif::kClear) out[x] = color;
                }
            }
        });
    }
    std::copy(frame.colors, frame.colors + frame.count, newColors_.colors);
    newColors_.count = frame.count;
    newColors_.callers = indexed;
    newTarget_ = frames_;
    const gif::Rect own{frame.x, frame.y, frame.width, frame.height};
    PlannedWriter writer(this);
    const bool room = frame.transparent >= 0 || frame.count - frame.stale < 256;
    if (const char* reason = planner_.AddPixels(next_.data(), frame.delay, room, writer, whole ? nullptr : &own,
                                                maxError_ > 0 ? sourceNext_.data() : nullptr)) {
        return Fail(BRISOLENT_ERROR_MEMORY, "frame %u: %s", frames_, reason);
    }
    // The swaps come only after the planner has accepted the frame.
    composed_.Swap(next_);
    composedInPlanner_ = false;
    if (maxError_ > 0) composedSource_.Swap(sourceNext_);
    if (diffusion_) {
        // A smaller frame, or one without source colours, clears the history, so the next frame
        // does not compare against stale input.
        havePrevious_ = whole && source != nullptr;
        if (havePrevious_) previousInput_.Swap(previousNext_);
    }
    if (planner_.heldTarget() == newTarget_) heldColors_ = newColors_;
    sequence_.KeepForPlanned(frame.indices);
    return BRISOLENT_OK;
}

const char* Encoder::PlannedWriter::WriteFrame(const gif::PlannedFrame& frame) {
    static const std::uint32_t kNoColors[1] = {gif::kClear};
    // The frame just added takes newColors_; a frame held back earlier takes heldColors_. A repeat
    // frame is written with a single clear entry.
    const TargetColors& colors = frame.target == encoder_->newTarget_ ? encoder_->newColors_ : encoder_->heldColors_;
    gif::ImageSink& sink = *encoder_->images_;
    gif::RowRunner& rows = *encoder_->rows_;
    const bool done = frame.repeat ? encoder_->sequence_.WritePlanned(frame, kNoColors, 1, false, sink, rows)
                                   : encoder_->sequence_.WritePlanned(frame, colors.colors, colors.count,
                                                                      colors.callers, sink, rows);
    return done ? nullptr : "out of memory";
}

// The order is: planner flush, sequence finish, a full drain of the workers, then output flush and
// commit. A memory failure here is not sticky and leaves finished_ false.
int Encoder::Finish() {
    if (sticky_ != BRISOLENT_OK) return sticky_;
    if (finished_) return Fail(BRISOLENT_ERROR_STATE, "the GIF is already finished");
    if (frames_ == 0) return Fail(BRISOLENT_ERROR_STATE, "no frame was added: a GIF needs at least one");
    if (optimize_) {
        PlannedWriter writer(this);
        if (planner_.Finish(writer, loop_ >= 0) != nullptr) {
            return Fail(BRISOLENT_ERROR_MEMORY, "out of memory writing the last frame");
        }
    }
    if (!sequence_.Finish(*images_)) return Fail(BRISOLENT_ERROR_MEMORY, "out of memory writing the last frame");
    if (int code = Drain(true)) return code;
    // A failed flush or commit is sticky as OUTPUT, like any other output failure.
    if (!sink_.Flush() || !output_->Commit()) return OutputFailed();
    finished_ = true;
    return BRISOLENT_OK;
}

}  // namespace brisolent::api
