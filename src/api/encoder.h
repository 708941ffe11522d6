// The encoder object behind brisolent_new and the functions after it: it
// checks what the caller hands over, with reasons, and drives one frame at a
// time through normalisation, colours and the frame sequence into its output.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "api/output.h"
#include "brisolent.h"
#include "gif/frame_colors.h"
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

    std::unique_ptr<Output> output_;
    BufferedSink sink_;
    gif::FrameSequence sequence_;
    gif::Reduction reduction_ = gif::Reduction::kCubeOrdered;
    std::uint32_t screenWidth_ = 0, screenHeight_ = 0;
    std::int32_t loop_ = 0;
    std::uint32_t frames_ = 0;
    bool finished_ = false;
    int sticky_ = BRISOLENT_OK;
    char error_[512] = "";
};

}  // namespace brisolent::api
