// The video decoder through FFmpeg's libraries, built as the module the tool
// loads on its first video input.
#include "video_source.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <new>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/imgutils.h>
#include <libavutil/pixdesc.h>
#include <libswscale/swscale.h>
}

namespace brisolent::tool {

namespace {

// Turns a negative FFmpeg return code into its text for the messages below; the zeroed buffer
// keeps the string terminated.
std::string Reason(int code) {
    char text[AV_ERROR_MAX_STRING_SIZE] = {};
    av_strerror(code, text, sizeof text);
    return text;
}

// Picks the swscale coefficient set for the frame's YUV matrix. Both BT.2020 kinds share one set,
// and an unspecified or unlisted space falls back to BT.601.
int SwsColorspace(AVColorSpace space) {
    switch (space) {
        case AVCOL_SPC_BT709: return SWS_CS_ITU709;
        case AVCOL_SPC_FCC: return SWS_CS_FCC;
        case AVCOL_SPC_SMPTE240M: return SWS_CS_SMPTE240M;
        case AVCOL_SPC_BT2020_NCL:
        case AVCOL_SPC_BT2020_CL: return SWS_CS_BT2020;
        default: return SWS_CS_ITU601;
    }
}

}  // namespace

// Holds everything one open video needs. Each FFmpeg free call in the destructor accepts a null
// pointer, so an Open that stops at any step leaves nothing to release by hand.
struct State {
    AVFormatContext* format = nullptr;
    AVCodecContext* codec = nullptr;
    AVPacket* packet = nullptr;
    AVFrame* frame = nullptr;
    AVFrame* current = nullptr;  // the frame kept by Keep
    SwsContext* scaler = nullptr;
    int stream = -1;
    double timeBase = 0;
    std::int64_t origin = AV_NOPTS_VALUE;  // the stream's first timestamp
    // draining is set once av_read_frame reports the end of the file and a null packet has told
    // the decoder to give up what it holds.
    bool draining = false, ended = false;
    // The format the scaler was made for; frames may change it mid-stream.
    int scalerFormat = -1, scalerWidth = 0, scalerHeight = 0, scalerSpace = -1, scalerRange = -1;
    bool scalerAlpha = false;
    Dib withAlpha;  // frames with alpha, before it is composited
    // Opaque frames are converted to planes of green, blue and red, then
    // interleaved: the same values as converting to packed rows, in a
    // fraction of the time.
    std::vector<std::uint8_t> planes;

    ~State() {
        sws_freeContext(scaler);
        av_frame_free(&current);
        av_frame_free(&frame);
        av_packet_free(&packet);
        avcodec_free_context(&codec);
        avformat_close_input(&format);
    }
};

// Open must succeed before any other call. Next decodes into s_.frame, Keep moves that frame into
// s_.current, and Picture converts only s_.current, so frames a caller passes over are decoded but
// never converted.
class FfmpegSource final : public VideoSource {
public:
    std::string Open(const std::string& path, std::uint64_t maxPixels) override;
    std::uint32_t width() const override;
    std::uint32_t height() const override;
    double frameRate() const override;
    double duration() const override;
    std::string Seek(double seconds) override;
    bool Next(double* seconds, std::string* error) override;
    void Keep() override;
    bool Picture(Dib* frame, const Color* background, std::string* error) override;

private:
    State s_;
};

std::string FfmpegSource::Open(const std::string& path, std::uint64_t maxPixels) {
    State& s = s_;
    // Failures come back as codes and are reported once, with the file's name.
    av_log_set_level(AV_LOG_QUIET);
    // Container guesses from the file's name are turned off: a text file
    // named .txt is not a video of its characters.
    const AVInputFormat* guessed = nullptr;
    {
        AVIOContext* io = nullptr;
        if (int code = avio_open(&io, path.c_str(), AVIO_FLAG_READ); code < 0) return "unreadable: " + Reason(code);
        // The empty name leaves the probe no extension to match, so only the file's bytes choose
        // the container. The probe's own handle is then closed, and avformat_open_input reopens
        // the path with the format found.
        int code = av_probe_input_buffer2(io, &guessed, "", nullptr, 0, 0);
        avio_closep(&io);
        if (code < 0 || guessed == nullptr) {
            return "not a BMP, PNG or JPEG picture, nor a video FFmpeg's libraries read";
        }
    }
    if (int code = avformat_open_input(&s.format, path.c_str(), guessed, nullptr); code < 0) {
        return "unreadable video: " + Reason(code);
    }
    if (int code = avformat_find_stream_info(s.format, nullptr); code < 0) {
        return "unreadable video: " + Reason(code);
    }
    const AVCodec* decoder = nullptr;
    s.stream = av_find_best_stream(s.format, AVMEDIA_TYPE_VIDEO, -1, -1, &decoder, 0);
    if (s.stream == AVERROR_STREAM_NOT_FOUND) return "holds no video stream";
    if (s.stream < 0 || decoder == nullptr) return "no decoder for its video stream";
    AVStream* stream = s.format->streams[s.stream];
    const AVCodecParameters* p = stream->codecpar;
    if (p->width <= 0 || p->height <= 0) return "the video stream has no frame size";
    // The product is taken in 64 bits, where any two positive int sizes fit, so it cannot wrap
    // before it is compared with the limit.
    const std::uint64_t pixels = std::uint64_t(p->width) * std::uint64_t(p->height);
    if (pixels > maxPixels) {
        char text[200];
        std::snprintf(text, sizeof text, "frame size %dx%d is %llu pixels, above the limit of %llu (--max-pixels)",
                      p->width, p->height, static_cast<unsigned long long>(pixels),
                      static_cast<unsigned long long>(maxPixels));
        return text;
    }
    s.codec = avcodec_alloc_context3(decoder);
    if (s.codec == nullptr) return "out of memory";
    if (int code = avcodec_parameters_to_context(s.codec, p); code < 0) return "unreadable video: " + Reason(code);
    s.codec->thread_count = 0;  // as many as the machine has
    if (int code = avcodec_open2(s.codec, decoder, nullptr); code < 0) {
        return std::string("cannot decode its ") + decoder->name + " video: " + Reason(code);
    }
    s.packet = av_packet_alloc();
    s.frame = av_frame_alloc();
    s.current = av_frame_alloc();
    if (s.packet == nullptr || s.frame == nullptr || s.current == nullptr) return "out of memory";
    // timeBase is seconds per stream tick, for example 1/90000. When the stream gives no start
    // time, origin stays unset and Next takes it from the first decoded frame.
    s.timeBase = av_q2d(stream->time_base);
    if (stream->start_time != AV_NOPTS_VALUE) s.origin = stream->start_time;
    return {};
}

std::uint32_t FfmpegSource::width() const {
    return static_cast<std::uint32_t>(s_.format->streams[s_.stream]->codecpar->width);
}
std::uint32_t FfmpegSource::height() const {
    return static_cast<std::uint32_t>(s_.format->streams[s_.stream]->codecpar->height);
}

// Returns 0 when FFmpeg's guess has a zero or negative part, that is, when the rate is unknown.
double FfmpegSource::frameRate() const {
    AVRational rate = av_guess_frame_rate(s_.format, s_.format->streams[s_.stream], nullptr);
    return rate.num > 0 && rate.den > 0 ? av_q2d(rate) : 0;
}

// Prefers the stream's own duration in its ticks (270000 at 1/90000 is 3 s), then the container's
// in AV_TIME_BASE units; returns 0 when neither is known.
double FfmpegSource::duration() const {
    const AVStream* stream = s_.format->streams[s_.stream];
    if (stream->duration != AV_NOPTS_VALUE && stream->duration > 0) return stream->duration * s_.timeBase;
    if (s_.format->duration != AV_NOPTS_VALUE && s_.format->duration > 0) {
        return static_cast<double>(s_.format->duration) / AV_TIME_BASE;
    }
    return 0;
}

// Seeks by ticks counted from the origin: 2.5 s at 1/90000 with origin 0 targets tick 225000. The
// backward flag lands on a keyframe at or before that tick, so frames earlier than asked may
// follow. Flushing drops what the decoder held from before the seek.
std::string FfmpegSource::Seek(double seconds) {
    State& s = s_;
    if (seconds <= 0) return {};
    const std::int64_t origin = s.origin == AV_NOPTS_VALUE ? 0 : s.origin;
    const std::int64_t target = origin + static_cast<std::int64_t>(seconds / s.timeBase);
    if (int code = av_seek_frame(s.format, s.stream, target, AVSEEK_FLAG_BACKWARD); code < 0) {
        return "cannot seek to the start asked for: " + Reason(code);
    }
    avcodec_flush_buffers(s.codec);
    return {};
}

bool FfmpegSource::Next(double* seconds, std::string* error) {
    State& s = s_;
    error->clear();
    av_frame_unref(s.frame);
    // Frames are taken from the decoder first, since one packet can yield several; another packet
    // is read and sent only when the decoder answers EAGAIN.
    for (;;) {
        int code = avcodec_receive_frame(s.codec, s.frame);
        if (code == 0) break;
        if (code == AVERROR_EOF) return false;
        if (code != AVERROR(EAGAIN)) {
            *error = "damaged video: " + Reason(code);
            return false;
        }
        if (s.draining) return false;
        code = av_read_frame(s.format, s.packet);
        if (code == AVERROR_EOF) {
            // The decoder gives up the frames it still holds.
            s.draining = true;
            avcodec_send_packet(s.codec, nullptr);
            continue;
        }
        if (code < 0) {
            *error = "truncated or damaged video: " + Reason(code);
            return false;
        }
        // Packets of other streams, such as audio, never reach the decoder.
        if (s.packet->stream_index != s.stream) {
            av_packet_unref(s.packet);
            continue;
        }
        // A packet flagged corrupt, or a frame decoded with errors, ends reading with an error
        // instead of giving a damaged picture.
        if (s.packet->flags & AV_PKT_FLAG_CORRUPT) {
            *error = "damaged video: a corrupt packet";
            av_packet_unref(s.packet);
            return false;
        }
        code = avcodec_send_packet(s.codec, s.packet);
        av_packet_unref(s.packet);
        if (code < 0 && code != AVERROR(EAGAIN)) {
            *error = "damaged video: " + Reason(code);
            return false;
        }
    }
    AVFrame* f = s.frame;
    if (f->decode_error_flags != 0 || (f->flags & AV_FRAME_FLAG_CORRUPT)) {
        *error = "damaged video: a frame decodes with errors";
        return false;
    }
    // Seconds count from the origin: origin 1000 and pts 4000 at 1/1000 give 3.0 s. With no stream
    // start time, the first frame's timestamp becomes the origin, so that frame reads as 0. A
    // frame with no timestamp at all also reads as 0.
    std::int64_t pts = f->best_effort_timestamp;
    if (pts == AV_NOPTS_VALUE) pts = f->pts;
    if (s.origin == AV_NOPTS_VALUE) s.origin = pts == AV_NOPTS_VALUE ? 0 : pts;
    *seconds = pts == AV_NOPTS_VALUE ? 0 : (pts - s.origin) * s.timeBase;
    return true;
}

// Releases the previously kept frame, then moves the decoded frame's references into current
// without copying pixels, leaving s.frame empty for the next Next.
void FfmpegSource::Keep() {
    av_frame_unref(s_.current);
    av_frame_move_ref(s_.current, s_.frame);
}

// Converts the kept frame to 24-bit rows, or to 32-bit BGRA when it has alpha and no background is
// given. When a background is given, an alpha frame goes through s.withAlpha and is composited
// onto out.
bool FfmpegSource::Picture(Dib* out, const Color* background, std::string* error) {
    State& s = s_;
    const AVFrame* f = s.current;
    const int width = f->width, height = f->height;
    const AVPixFmtDescriptor* format = av_pix_fmt_desc_get(static_cast<AVPixelFormat>(f->format));
    const bool alpha = format != nullptr && (format->flags & AV_PIX_FMT_FLAG_ALPHA) != 0;
    // Alpha to composite is read into a frame of its own first.
    Dib* target = alpha && background != nullptr ? &s.withAlpha : out;
    if (std::string why = AllocateDib(target, static_cast<std::uint32_t>(width), static_cast<std::uint32_t>(height),
                                      alpha ? 32 : 24, false);
        !why.empty()) {
        *error = why;
        return false;
    }
    target->alpha = alpha;
    // Range 1 is full (JPEG) range and 0 is limited; together with the matrix it decides the
    // conversion, so both are part of what the scaler was made for.
    const int space = SwsColorspace(f->colorspace), range = f->color_range == AVCOL_RANGE_JPEG ? 1 : 0;
    // The scaler is reused across frames and rebuilt only when the format, size, matrix, range or
    // alpha of the frame differs from what it was made for.
    if (s.scaler == nullptr || s.scalerFormat != f->format || s.scalerWidth != width || s.scalerHeight != height ||
        s.scalerSpace != space || s.scalerRange != range || s.scalerAlpha != alpha) {
        sws_freeContext(s.scaler);
        s.scaler = sws_getContext(width, height, static_cast<AVPixelFormat>(f->format), width, height,
                                  alpha ? AV_PIX_FMT_BGRA : AV_PIX_FMT_GBRP,
                                  SWS_BICUBIC | SWS_ACCURATE_RND | SWS_FULL_CHR_H_INT, nullptr, nullptr, nullptr);
        if (s.scaler == nullptr) {
            *error = std::string("cannot convert its pixel format ") +
                     av_get_pix_fmt_name(static_cast<AVPixelFormat>(f->format));
            return false;
        }
        // The source matrix and range come from the frame. The output is full range with default
        // coefficients, brightness 0, and contrast and saturation of 1.0 in 16.16 fixed point.
        sws_setColorspaceDetails(s.scaler, sws_getCoefficients(space), range, sws_getCoefficients(SWS_CS_DEFAULT), 1,
                                 0, 1 << 16, 1 << 16);
        s.scalerFormat = f->format;
        s.scalerWidth = width;
        s.scalerHeight = height;
        s.scalerSpace = space;
        s.scalerRange = range;
        s.scalerAlpha = alpha;
    }
    if (!alpha) {
        // A 4x2 frame needs three planes of 8 bytes, 24 in all. They are kept in s.planes and
        // reused without a new allocation by any later frame of that size or smaller.
        const std::size_t plane = std::size_t(width) * std::size_t(height);
        try {
            s.planes.resize(3 * plane);
        } catch (const std::bad_alloc&) {
            *error = "out of memory";
            return false;
        }
        std::uint8_t* g = s.planes.data();
        std::uint8_t* b = g + plane;
        std::uint8_t* r = b + plane;
        // GBRP takes its planes in the order green, blue, red, which is why g comes first.
        std::uint8_t* planes[4] = {g, b, r, nullptr};
        int strides[4] = {width, width, width, 0};
        sws_scale(s.scaler, f->data, f->linesize, 0, height, planes, strides);
        // Interleaves into out's blue, green, red byte order, writing source row y into
        // out->Row(y).
        for (int y = 0; y < height; ++y) {
            std::uint8_t* row = out->Row(static_cast<std::uint32_t>(y));
            const std::size_t at = std::size_t(y) * std::size_t(width);
            for (int x = 0; x < width; ++x, row += 3) {
                row[0] = b[at + x];
                row[1] = g[at + x];
                row[2] = r[at + x];
            }
        }
        return true;
    }
    // The frame is stored bottom row first: the top row is the last in memory.
    std::uint8_t* top[4] = {target->Row(0), nullptr, nullptr, nullptr};
    // With a negative stride, each next output row lies one stride lower in memory, so the
    // source's top row lands in Row(0) and its bottom row at the start of the buffer.
    int stride[4] = {-static_cast<int>(target->stride()), 0, 0, 0};
    sws_scale(s.scaler, f->data, f->linesize, 0, height, top, stride);
    if (target == out) return true;
    if (std::string why = AllocateDib(out, static_cast<std::uint32_t>(width), static_cast<std::uint32_t>(height), 24,
                                      false);
        !why.empty()) {
        *error = why;
        return false;
    }
    // Each colour of the BGRA pixel is blended with Over, using the alpha in in[3], against the
    // matching colour of the background.
    for (int y = 0; y < height; ++y) {
        const std::uint8_t* in = target->Row(static_cast<std::uint32_t>(y));
        std::uint8_t* row = out->Row(static_cast<std::uint32_t>(y));
        for (int x = 0; x < width; ++x, in += 4, row += 3) {
            row[0] = Over(in[0], in[3], background->blue);
            row[1] = Over(in[1], in[3], background->green);
            row[2] = Over(in[2], in[3], background->red);
        }
    }
    return true;
}

}  // namespace brisolent::tool

// The module's one exported function; nothing else in it is visible.
extern "C" __attribute__((visibility("default"))) brisolent::tool::VideoSource* brisolent_video_source_new(
    int version) {
    // A module built for another VideoSource version returns null, and so does a failed allocation
    // through nothrow; either way the caller gets no source.
    if (version != brisolent::tool::kVideoSourceVersion) return nullptr;
    return new (std::nothrow) brisolent::tool::FfmpegSource;
}
