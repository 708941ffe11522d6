#include "api/encoder.h"

#include <cstdarg>
#include <cstdio>
#include <new>
#include <utility>

#include "gif/frame_input.h"

namespace brisolent::api {

namespace {

constexpr std::uint32_t kMaxSide = 65535;

// Writes a reason into `out` and returns `code`.
int Refuse(char* out, std::size_t capacity, int code, const char* format, ...) __attribute__((format(printf, 4, 5)));
int Refuse(char* out, std::size_t capacity, int code, const char* format, ...) {
    va_list args;
    va_start(args, format);
    std::vsnprintf(out, capacity, format, args);
    va_end(args);
    return code;
}

int CheckConfig(const brisolent_config* c, char* reason, std::size_t capacity) {
    if (c == nullptr) return Refuse(reason, capacity, BRISOLENT_ERROR_ARGUMENT, "config is NULL");
    if (c->size != sizeof(brisolent_config)) {
        return Refuse(reason, capacity, BRISOLENT_ERROR_ARGUMENT,
                      "config size %u is not the %u bytes of this version's brisolent_config",
                      static_cast<unsigned>(c->size), static_cast<unsigned>(sizeof(brisolent_config)));
    }
    if ((c->path == nullptr) == (c->write == nullptr)) {
        return Refuse(reason, capacity, BRISOLENT_ERROR_ARGUMENT,
                      c->path == nullptr ? "config gives neither path nor write: give one"
                                         : "config gives both path and write: give one");
    }
    if ((c->width == 0) != (c->height == 0) || c->width > kMaxSide || c->height > kMaxSide) {
        return Refuse(reason, capacity, BRISOLENT_ERROR_ARGUMENT,
                      "screen %ux%u: give both sides, 1 to 65535, or 0x0 for the first frame's size",
                      static_cast<unsigned>(c->width), static_cast<unsigned>(c->height));
    }
    if (c->loop < -1 || c->loop > 65535) {
        return Refuse(reason, capacity, BRISOLENT_ERROR_ARGUMENT, "loop %d is not -1, 0 or 1 to 65535",
                      static_cast<int>(c->loop));
    }
    if (c->palette < BRISOLENT_PALETTE_DEFAULT || c->palette > BRISOLENT_PALETTE_POPULARITY) {
        return Refuse(reason, capacity, BRISOLENT_ERROR_ARGUMENT, "palette %d is not a palette mode (0 to 2)",
                      static_cast<int>(c->palette));
    }
    if (c->dither < BRISOLENT_DITHER_DEFAULT || c->dither > BRISOLENT_DITHER_DIFFUSION) {
        return Refuse(reason, capacity, BRISOLENT_ERROR_ARGUMENT, "dither %d is not a dither mode (0 to 3)",
                      static_cast<int>(c->dither));
    }
    if (c->palette == BRISOLENT_PALETTE_POPULARITY &&
        (c->dither == BRISOLENT_DITHER_ORDERED || c->dither == BRISOLENT_DITHER_DIFFUSION)) {
        return Refuse(reason, capacity, BRISOLENT_ERROR_UNSUPPORTED,
                      "dither %d on the popularity palette: not supported by this version (use NONE or DEFAULT)",
                      static_cast<int>(c->dither));
    }
    struct Unsupported {
        const char* name;
        std::int32_t value;
        bool accepted;
    };
    const Unsupported fields[] = {
        {"colors", c->colors, c->colors == 0},
        {"quality", c->quality, c->quality == 0},
        {"optimize", c->optimize, c->optimize == 0 || c->optimize == -1},
        {"max_error", c->max_error, c->max_error == 0},
        {"threads", c->threads, c->threads == 0 || c->threads == 1},
    };
    for (const Unsupported& f : fields) {
        if (!f.accepted) {
            return Refuse(reason, capacity, BRISOLENT_ERROR_UNSUPPORTED, "%s %d: not supported by this version",
                          f.name, static_cast<int>(f.value));
        }
    }
    return BRISOLENT_OK;
}

// `magnitude` in decimal, after a minus sign when `negative`, into `out`
// (24 bytes): the Windows C library's printf knows no %td or %zu.
const char* Decimal(bool negative, std::size_t magnitude, char* out) {
    char digits[24];
    int n = 0;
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

gif::Reduction ReductionFor(std::int32_t palette, std::int32_t dither) {
    if (palette == BRISOLENT_PALETTE_POPULARITY) return gif::Reduction::kPopularity;
    if (dither == BRISOLENT_DITHER_NONE) return gif::Reduction::kCubeNearest;
    if (dither == BRISOLENT_DITHER_DIFFUSION) return gif::Reduction::kCubeDiffusion;
    return gif::Reduction::kCubeOrdered;
}

}  // namespace

int Encoder::Fail(int code, const char* format, ...) {
    va_list args;
    va_start(args, format);
    std::vsnprintf(error_, sizeof error_, format, args);
    va_end(args);
    return code;
}

int Encoder::Create(const brisolent_config* config, std::unique_ptr<Encoder>* encoder, char* reason,
                    std::size_t capacity) {
    if (int code = CheckConfig(config, reason, capacity)) return code;
    std::unique_ptr<Encoder> made(new (std::nothrow) Encoder());
    if (!made) return Refuse(reason, capacity, BRISOLENT_ERROR_MEMORY, "out of memory");
    if (config->write != nullptr) {
        made->output_.reset(new (std::nothrow) CallbackOutput(config->write, config->user));
    } else {
        std::unique_ptr<FileOutput> file(new (std::nothrow) FileOutput());
        if (file && !file->Open(config->path)) {
            return Refuse(reason, capacity, BRISOLENT_ERROR_OUTPUT, "%s", file->error());
        }
        made->output_ = std::move(file);
    }
    if (!made->output_ || !made->sink_.Open(made->output_.get())) {
        return Refuse(reason, capacity, BRISOLENT_ERROR_MEMORY, "out of memory");
    }
    made->reduction_ = ReductionFor(config->palette, config->dither);
    made->screenWidth_ = config->width;
    made->screenHeight_ = config->height;
    made->loop_ = config->loop;
    *encoder = std::move(made);
    return BRISOLENT_OK;
}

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
    const unsigned pixelBytes = gif::PixelBytes(f->format);
    if (pixelBytes == 0) {
        return Fail(BRISOLENT_ERROR_ARGUMENT, "frame %u: format %d is not a pixel format (0 to 4)", n,
                    static_cast<int>(f->format));
    }
    const std::size_t rowBytes = static_cast<std::size_t>(f->width) * pixelBytes;
    const std::size_t reach = f->stride < 0 ? 0 - static_cast<std::size_t>(f->stride) : static_cast<std::size_t>(f->stride);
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
    const std::uint32_t screenWidth = screenWidth_ != 0 ? screenWidth_ : f->width;
    const std::uint32_t screenHeight = screenHeight_ != 0 ? screenHeight_ : f->height;
    if (f->x > screenWidth || f->width > screenWidth - f->x || f->y > screenHeight ||
        f->height > screenHeight - f->y) {
        return Fail(BRISOLENT_ERROR_ARGUMENT, "frame %u: %ux%u at %u,%u does not fit the %ux%u screen", n,
                    static_cast<unsigned>(f->width), static_cast<unsigned>(f->height), static_cast<unsigned>(f->x),
                    static_cast<unsigned>(f->y), static_cast<unsigned>(screenWidth),
                    static_cast<unsigned>(screenHeight));
    }
    return BRISOLENT_OK;
}

int Encoder::OutputFailed() {
    sticky_ = BRISOLENT_ERROR_OUTPUT;
    sink_.Close();
    return Fail(BRISOLENT_ERROR_OUTPUT, "output failed: %s", output_->error());
}

int Encoder::AddFrame(const brisolent_frame* frame) {
    if (sticky_ != BRISOLENT_OK) return sticky_;
    if (finished_) return Fail(BRISOLENT_ERROR_STATE, "frame %u: the GIF is already finished", frames_);
    if (int code = CheckFrame(frame)) return code;

    gif::NormalFrame normal;
    std::uint32_t badX = 0, badY = 0;
    switch (gif::NormaliseFrame(*frame, &normal, &badX, &badY)) {
        case gif::NormaliseResult::kOk:
            break;
        case gif::NormaliseResult::kNoMemory:
            return Fail(BRISOLENT_ERROR_MEMORY, "frame %u: out of memory", frames_);
        case gif::NormaliseResult::kIndexOutOfRange: {
            const auto* top = static_cast<const std::uint8_t*>(frame->pixels);
            const std::ptrdiff_t stride = frame->stride != 0 ? frame->stride : static_cast<std::ptrdiff_t>(frame->width);
            return Fail(BRISOLENT_ERROR_ARGUMENT, "frame %u: index %u at %u,%u is outside the %u-entry palette",
                        frames_, top[static_cast<std::ptrdiff_t>(badY) * stride + badX], badX, badY,
                        static_cast<unsigned>(frame->palette_size));
        }
    }
    gif::IndexedFrame indexed;
    if (!gif::ChooseColors(std::move(normal), reduction_, &indexed)) {
        return Fail(BRISOLENT_ERROR_MEMORY, "frame %u: out of memory", frames_);
    }
    indexed.x = frame->x;
    indexed.y = frame->y;
    indexed.delay = frame->delay;

    if (frames_ == 0) {
        if (screenWidth_ == 0) {
            screenWidth_ = frame->width;
            screenHeight_ = frame->height;
        }
        sequence_.Start(static_cast<std::uint16_t>(screenWidth_), static_cast<std::uint16_t>(screenHeight_), loop_);
    }
    if (!sequence_.Add(indexed, sink_)) return Fail(BRISOLENT_ERROR_MEMORY, "frame %u: out of memory", frames_);
    if (sink_.failed()) return OutputFailed();
    ++frames_;
    return BRISOLENT_OK;
}

int Encoder::Finish() {
    if (sticky_ != BRISOLENT_OK) return sticky_;
    if (finished_) return Fail(BRISOLENT_ERROR_STATE, "the GIF is already finished");
    if (frames_ == 0) return Fail(BRISOLENT_ERROR_STATE, "no frame was added: a GIF needs at least one");
    if (!sequence_.Finish(sink_)) return Fail(BRISOLENT_ERROR_MEMORY, "out of memory writing the last frame");
    if (!sink_.Flush() || !output_->Commit()) return OutputFailed();
    finished_ = true;
    return BRISOLENT_OK;
}

}  // namespace brisolent::api
