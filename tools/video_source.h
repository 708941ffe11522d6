// The video decoder behind VideoReader. It lives in a module of its own,
// brisolent-video.so, which links FFmpeg's libraries: the tool loads it on its
// first video input, so that runs on pictures never load those libraries.
// The module and the tool are built together; the version below guards
// against a module left over from another build.
#pragma once

#include <cstdint>
#include <string>

#include "dib.h"

namespace brisolent::tool {

// Changes whenever VideoSource changes.
constexpr int kVideoSourceVersion = 1;

// The module's file name and its one exported function.
#define BRISOLENT_VIDEO_MODULE_FILE "brisolent-video.so"
#define BRISOLENT_VIDEO_FACTORY "brisolent_video_source_new"

// The operations of VideoReader, with the same meanings.
class VideoSource {
public:
    virtual ~VideoSource() = default;
    virtual std::string Open(const std::string& path, std::uint64_t maxPixels) = 0;
    virtual std::uint32_t width() const = 0;
    virtual std::uint32_t height() const = 0;
    virtual double frameRate() const = 0;
    virtual double duration() const = 0;
    virtual std::string Seek(double seconds) = 0;
    virtual bool Next(double* seconds, std::string* error) = 0;
    virtual void Keep() = 0;
    virtual bool Picture(Dib* frame, const Color* background, std::string* error) = 0;
};

// A new decoder, or null when `version` is not the module's own or memory
// runs out. The caller deletes it.
using VideoSourceFactory = VideoSource* (*)(int version);

}  // namespace brisolent::tool
