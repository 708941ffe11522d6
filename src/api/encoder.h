// The encoder object behind brisolent_new and the functions after it: it
// checks what the caller hands over, with reasons, and drives one frame at a
// time through normalisation, colours and the frame sequence into its output.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "api/output.h"
#include "api/pipeline.h"
#include "brisolent.h"
#include "gif/frame_colors.h"
#include "gif/image_sink.h"
#include "gif/inter_frame.h"
#include "gif/row_bands.h"
#include "gif/sequence.h"

namespace brisolent::api {

class Encoder {
public:
    // Checks `config` and opens the output. On failure returns the status
    // and writes the reason to `reason` (`capacity` bytes).
    static int Create(const brisolent_config* config, std::unique_ptr<Encoder>* encoder, char* reason,
                      std::size_t capacity);

    int AddFrame(const brisolent_frame* frame);
    int Finish();

    // The last failure's particulars, "" when there was none.
    const char* error() const { return error_; }
    // Records a failure (printf-style) and returns `code`.
    int Fail(int code, const char* format, ...) __attribute__((format(printf, 3, 4)));

private:
    Encoder() = default;

    // The frame's fields as the normalisation expects them; 0 or a status.
    int CheckFrame(const brisolent_frame* frame);
    // A failure of the output: every later call returns it.
    int OutputFailed();
    // With workers: hands over what they have done (`all`: waits for all of
    // it). 0 or a status for every later call.
    int Drain(bool all);
    // Keeps `block`, a frame's indices that are written, as the block the
    // next frame is brought into, where that has none (an indexed frame's
    // block goes on with its indices), else, after an RGBA frame, as the
    // block of the next frame's indices.
    void Reuse(platform::Block& block);
    // Hands `frame` to the inter-frame planner as the screen it should
    // make the viewer see; 0 or a status.
    // `source`: with a loss threshold, the frame's RGBA before reduction
    // (nullptr for an indexed frame).
    // `kept`: the frame's indices are kept_'s, lent (the sequence takes
    // a spare block instead).
    int PlanFrame(gif::IndexedFrame& frame, bool indexed, const std::uint8_t* source, bool kept = false);

    // The colours of a target the planner may still write.
    struct TargetColors {
        std::uint32_t colors[256] = {};
        unsigned count = 0;
        bool callers = false;  // the caller's palette (an indexed frame)
    };
    // Writes the planner's frames through the sequence, each with the
    // colours of the target it shows.
    class PlannedWriter : public gif::FrameWriter {
    public:
        explicit PlannedWriter(Encoder* encoder) : encoder_(encoder) {}
        const char* WriteFrame(const gif::PlannedFrame& frame) override;

    private:
        Encoder* encoder_;
    };

    std::unique_ptr<Output> output_;
    BufferedSink sink_;
    // Where the frames' image data is compressed: at once on the caller's
    // thread, or with threads by the pipeline's workers.
    lzw::IndexRowEncoder coder_;
    gif::DirectImageSink direct_{sink_, coder_};
    std::unique_ptr<ImagePipeline> pipeline_;
    gif::ImageSink* images_ = &direct_;
    // Where the per-pixel colour work of a frame goes: in bands on the
    // caller's thread, or shared with the pipeline's workers.
    gif::SerialRows serialRows_;
    gif::RowRunner* rows_ = &serialRows_;
    gif::FrameSequence sequence_;
    // The caller's frame brought to RGBA, its block kept from frame to frame.
    gif::NormalFrame normal_;
    // A written frame's indices, for the next RGBA frame's: a fresh block
    // of a frame's size costs more to be given pages than to fill again.
    platform::Block spareIndices_;
    gif::Reduction reduction_ = gif::Reduction::kAdaptive;
    gif::AdaptivePalette adaptive_;  // the palette kept across frames
    // Optimised whole-screen RGBA frames, without a loss threshold or
    // diffusion: the last one's exact colours, so that the next is indexed
    // where it changed alone.
    gif::KeptColors kept_;
    bool diffusion_ = false;         // error diffusion onto the cube or the adaptive palette
    // Inter-frame work (optimize 0): the screen the caller's frames add up
    // to, the planner, and the colours of the target it holds back and of
    // the one being added.
    bool optimize_ = true;
    std::int32_t maxError_ = 0;
    gif::Screen composed_, next_;
    // Has composed_ and next_ (allocated the first time they are needed);
    // false when their memory cannot be had.
    bool HaveComposedScreens();
    // composed_ is stale: the planner's screen shown holds the composite
    // (a whole frame without a loss threshold or diffusion went straight
    // to the planner as indices).
    bool composedInPlanner_ = false;
    gif::Screen composedSource_, sourceNext_;  // with a loss threshold: the colours before reduction
    // Under error diffusion: the caller's last whole-screen frame.
    gif::Screen previousInput_, previousNext_;
    bool havePrevious_ = false;
    gif::FramePlanner planner_;
    TargetColors heldColors_, newColors_;
    std::uint64_t newTarget_ = 0;
    std::uint32_t screenWidth_ = 0, screenHeight_ = 0;
    std::int32_t loop_ = 0;
    std::uint32_t frames_ = 0;
    bool finished_ = false;
    int sticky_ = BRISOLENT_OK;
    char error_[512] = "";
};

}  // namespace brisolent::api
