// Video through FFmpeg's libraries: any container and codec they read, as
// 24-bit frames in display order with their times.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "dib.h"

namespace brisolent::tool {

// Whether this build reads video.
bool VideoSupported();

class VideoReader {
public:
    VideoReader();
    ~VideoReader();
    VideoReader(const VideoReader&) = delete;
    VideoReader& operator=(const VideoReader&) = delete;

    // Opens the file's main video stream, recognising the container by its
    // contents (never by the file's name). Frames of more than `maxPixels`
    // pixels are refused here, before anything is decoded. Returns an empty
    // string, or why the file cannot be read.
    std::string Open(const std::string& path, std::uint64_t maxPixels);

    std::uint32_t width() const;
    std::uint32_t height() const;
    // Frames per second as the stream declares them (0 when unknown).
    double frameRate() const;
    // Seconds, as the container declares them (0 when unknown).
    double duration() const;

    // Moves to a key frame at or before `seconds` from the clip's start;
    // frames before it are then read and left to the caller to skip.
    std::string Seek(double seconds);

    // Decodes the next frame; its start in seconds from the clip's start.
    // False at the end of the stream, with `error` empty, or on a failure (a
    // truncated or damaged file), with `error` saying why.
    bool Next(double* seconds, std::string* error);
    // Makes the frame Next decoded the current one, in place of the last.
    void Keep();
    // The current frame's pixels, converted only when they are asked for:
    // frames that no output time shows cost their decoding alone. A video
    // with alpha gives 32-bit frames with alpha, or, with a `background`,
    // 24-bit frames composited onto it.
    bool Picture(Dib* frame, const Color* background, std::string* error);

private:
    struct State;
    std::unique_ptr<State> state_;
};

}  // namespace brisolent::tool
