// The one encoder object behind the exported functions.
#pragma once

#include <cstdint>

#include "brisolent.h"
#include "color/bitmap_converter.h"
#include "gif/frame.h"
#include "gif/stream_file.h"

namespace brisolent::api {

class AnimationWriter {
public:
    AnimationWriter() = default;
    virtual ~AnimationWriter() = default;

    int BeginStream(const BITMAPINFOHEADER* header, std::int32_t globalColorTable);
    int WriteLoopExtension();
    int AddFrame(const BITMAPINFOHEADER* header, const void* bits, const FrameOptions* options);
    int EndStream();
    int SaveStream(const char* path);

    // The reason for the most recent failure, or "" after a success.
    const char* LastError() const { return error_; }

    bool streamOpen() const { return file_.IsOpen(); }
    std::uint64_t byteCount() const { return file_.byteCount(); }

    // Records a failure reason (printf-style) and returns 0.
    int Fail(const char* format, ...) __attribute__((format(printf, 2, 3)));
    // Records "what 'path': reason", shortening the path, never the reason,
    // to fit, and returns 0.
    int FailAt(const char* what, const char* path, const char* reason);
    int Succeed() {
        error_[0] = '\0';
        return 1;
    }

private:
    // Copies the whole stream to `destination`; nullptr, or what failed with
    // *error set to the system's error code.
    const char* CopyStream(platform::ReplacementFile& destination, int* error);

    gif::StreamFile file_;
    gif::ScreenSize screen_;
    bool interlaced_ = false;
    // Where the open stream is in its calling order.
    bool loopWritten_ = false;
    bool framesAdded_ = false;
    bool ended_ = false;
    color::BitmapConverter converter_;
    char error_[512] = "";
};

}  // namespace brisolent::api
