// Builds without FFmpeg's libraries read no video.
#include "video_reader.h"

namespace brisolent::tool {

// Gives VideoReader a body that reads no video: VideoSupported reports false, Open refuses every
// file with a message naming the picture formats, and the other calls return zero, do nothing, or
// fail with an error, so callers need no separate path for this build.
bool VideoSupported() { return false; }

struct VideoReader::State {};

VideoReader::VideoReader() : state_(new State) {}
VideoReader::~VideoReader() = default;

std::string VideoReader::Open(const std::string&, std::uint64_t) {
    return "not a BMP, PNG or JPEG picture (this build reads no video)";
}
std::uint32_t VideoReader::width() const { return 0; }
std::uint32_t VideoReader::height() const { return 0; }
double VideoReader::frameRate() const { return 0; }
double VideoReader::duration() const { return 0; }
std::string VideoReader::Seek(double) { return "no video input in this build"; }
bool VideoReader::Next(double*, std::string* error) {
    *error = "no video input in this build";
    return false;
}
void VideoReader::Keep() {}
bool VideoReader::Picture(Dib*, const Color*, std::string* error) {
    *error = "no video input in this build";
    return false;
}

}  // namespace brisolent::tool
