// The encoder object: pictures, raw frames and video, alpha kept unless
// --background asks for it to be composited, to a file or standard output.
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <thread>

#include "brisolent.h"
#include "readers.h"
#include "resample.h"
#include "run.h"
#include "video_reader.h"

namespace brisolent::tool {

namespace {

int BRISOLENT_CALL WriteToStandardOutput(void*, const void* data, size_t size) {
    return std::fwrite(data, 1, size, stdout) == size ? 0 : 1;
}

std::string OutputName(const ToolOptions& o) { return o.output == "-" ? "standard output" : o.output; }

// The GIF being written. Unless it is finished, it is abandoned on the way
// out: no file appears, and standard output gets no more bytes.
class Output {
public:
    Output() = default;
    Output(const Output&) = delete;
    Output& operator=(const Output&) = delete;
    ~Output() { brisolent_free(encoder_); }

    // With `onePicture`, the run has one frame, which by default goes on one
    // thread: the workers would have no frame to code beside it, only its
    // per-pixel bands to share (5 to 8 % of its processor time, from 0.1 to
    // 2 Mpixel), which cost more processor time than they can save in wall
    // time, and one thread spares their start and their tables.
    std::string Begin(const ToolOptions& o, std::uint32_t width, std::uint32_t height, bool onePicture = false) {
        brisolent_config config{};
        config.size = sizeof config;
        if (o.output == "-") {
            config.write = WriteToStandardOutput;
        } else {
            config.path = o.output.c_str();
        }
        config.width = width;
        config.height = height;
        config.loop = o.loop ? 0 : -1;
        config.optimize = o.optimize ? 0 : -1;
        config.max_error = static_cast<std::int32_t>(o.lossy);
        config.threads = onePicture && !o.threadsGiven ? 1 : static_cast<std::int32_t>(o.threads);
        switch (o.palette) {
            case Palette::kAdaptive:
                config.palette = BRISOLENT_PALETTE_ADAPTIVE;
                config.colors = static_cast<std::int32_t>(o.colors);
                config.quality = static_cast<std::int32_t>(o.quality);
                break;
            case Palette::kCube:
                config.palette = BRISOLENT_PALETTE_CUBE;
                break;
            case Palette::kPopularity:
                config.palette = BRISOLENT_PALETTE_POPULARITY;
                break;
        }
        switch (o.dither) {
            case Dither::kDefault: config.dither = BRISOLENT_DITHER_DEFAULT; break;
            case Dither::kNone: config.dither = BRISOLENT_DITHER_NONE; break;
            case Dither::kOrdered: config.dither = BRISOLENT_DITHER_ORDERED; break;
            case Dither::kDiffusion: config.dither = BRISOLENT_DITHER_DIFFUSION; break;
        }
        if (brisolent_new(&config, &encoder_) != 0) return brisolent_error(nullptr);
        return {};
    }

    // Bottom-up frames are handed over as they are, with a negative stride.
    std::string Add(const Dib& dib, std::uint32_t x, std::uint32_t y, unsigned delay) {
        brisolent_frame frame{};
        frame.size = sizeof frame;
        frame.width = dib.width();
        frame.height = dib.height();
        frame.x = x;
        frame.y = y;
        frame.delay = delay;
        auto rows = [&frame](const Dib& d) {
            frame.pixels = d.Row(0);
            frame.stride = d.info.header.biHeight < 0 ? static_cast<std::ptrdiff_t>(d.stride())
                                                      : -static_cast<std::ptrdiff_t>(d.stride());
        };
        std::uint8_t palette[256 * 4];
        if (dib.indexed()) {
            frame.format = BRISOLENT_INDEXED8;
            frame.palette_size = static_cast<std::uint32_t>(dib.colorCount());
            for (std::size_t i = 0; i < dib.colorCount(); ++i) {
                const RGBQUAD& q = dib.info.colors[i];
                palette[4 * i] = q.rgbRed;
                palette[4 * i + 1] = q.rgbGreen;
                palette[4 * i + 2] = q.rgbBlue;
                // Indexed frames are transparent where alpha is 0: entries
                // below half alpha count as clear, as deep pixels do.
                palette[4 * i + 3] = dib.alpha && q.rgbReserved < 128 ? 0 : 255;
            }
            frame.palette = palette;
            if (dib.bitCount() == 8) {
                rows(dib);
            } else {
                // One index a byte, top row first.
                const unsigned bits = dib.bitCount();
                indices_.resize(std::size_t{frame.width} * frame.height);
                for (std::uint32_t row = 0; row < frame.height; ++row) {
                    const std::uint8_t* in = dib.Row(row);
                    std::uint8_t* out = indices_.data() + std::size_t{row} * frame.width;
                    for (std::uint32_t col = 0; col < frame.width; ++col) {
                        const std::size_t bit = std::size_t{col} * bits;
                        out[col] = static_cast<std::uint8_t>(in[bit / 8] >> (8 - bits - bit % 8) & ((1u << bits) - 1));
                    }
                }
                frame.pixels = indices_.data();
                frame.stride = frame.width;
            }
        } else if (dib.bitCount() == 24) {
            frame.format = BRISOLENT_BGR8;
            rows(dib);
        } else if (dib.bitCount() == 32 && dib.alpha) {
            frame.format = BRISOLENT_BGRA8;
            rows(dib);
        } else {
            // 5-5-5, and 32-bit frames whose fourth byte is not alpha.
            if (std::string why = ExpandDib(dib, &expanded_); !why.empty()) return why;
            frame.format = BRISOLENT_BGR8;
            rows(expanded_);
        }
        if (brisolent_add_frame(encoder_, &frame) != 0) return brisolent_error(encoder_);
        return {};
    }

    std::string Finish() {
        if (brisolent_finish(encoder_) != 0) return brisolent_error(encoder_);
        if (std::fflush(stdout) != 0) return std::string("cannot write: ") + std::strerror(errno);
        return {};
    }

private:
    brisolent_encoder* encoder_ = nullptr;
    std::vector<std::uint8_t> indices_;
    Dib expanded_;
};

}  // namespace

// A frame file as planned: its size on the screen, and what is kept of it
// for writing (the file's bytes, or the picture itself when its size had to
// be found by decoding it).
struct Planned {
    std::uint32_t width = 0, height = 0;
    bool decoded = false;  // the size came from the picture
    Dib dib;               // when decoded and kept
    bool haveDib = false;
    std::vector<std::uint8_t> bytes;  // when only its header was read, and kept
    bool haveBytes = false;
};

// The picture of a planned file as it is written, or why it cannot be.
ReadResult LoadPlanned(const ToolOptions& o, const std::string& path, Planned& plan) {
    ReadResult read;
    if (plan.haveDib) {
        read.dib = std::move(plan.dib);
        plan.haveDib = false;
        return read;
    }
    std::vector<std::uint8_t> bytes;
    if (plan.haveBytes) {
        bytes = std::move(plan.bytes);
        plan.haveBytes = false;
    } else {
        if (!ReadWholeFile(path, &bytes, &read.error)) return read;
        if (std::string why = CheckShape(bytes, o); !why.empty()) {
            read.error = why;
            return read;
        }
    }
    read = Load(bytes, o);
    if (read.ok() && (read.dib.width() != plan.width || read.dib.height() != plan.height)) {
        read = ReadResult();
        read.error = "changed while it was being read";
    }
    return read;
}

// Decodes the files one ahead of the encoder on a thread of its own: at
// most one picture waits while the next is decoded. The pictures come out in
// order; the first that cannot be had ends the reading, its reason in its
// place.
class ReadAhead {
public:
    ReadAhead(const ToolOptions& o, const std::vector<std::string>& files, std::vector<Planned>& plans)
        : o_(o), files_(files), plans_(plans) {
        thread_ = std::thread([this] { Read(); });
    }
    ~ReadAhead() {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            stop_ = true;
        }
        changed_.notify_all();
        thread_.join();
    }
    ReadAhead(const ReadAhead&) = delete;
    ReadAhead& operator=(const ReadAhead&) = delete;

    // The next file's picture.
    ReadResult Next() {
        std::unique_lock<std::mutex> lock(mutex_);
        changed_.wait(lock, [this] { return waiting_; });
        ReadResult read = std::move(ready_);
        waiting_ = false;
        changed_.notify_all();
        return read;
    }

private:
    void Read() {
        for (std::size_t i = 0; i < files_.size(); ++i) {
            ReadResult read = LoadPlanned(o_, files_[i], plans_[i]);
            const bool failed = !read.ok();
            std::unique_lock<std::mutex> lock(mutex_);
            changed_.wait(lock, [this] { return stop_ || !waiting_; });
            if (stop_) return;
            ready_ = std::move(read);
            waiting_ = true;
            changed_.notify_all();
            if (failed) return;
        }
    }

    const ToolOptions& o_;
    const std::vector<std::string>& files_;
    std::vector<Planned>& plans_;  // each file's, the reader's alone once it runs
    std::mutex mutex_;
    std::condition_variable changed_;
    ReadResult ready_;
    bool waiting_ = false, stop_ = false;
    std::thread thread_;
};

int RunFiles(const ToolOptions& o, const std::vector<std::string>& files) {
    // First pass: every frame's size, for the screen (the largest frame).
    // Where the header tells the size, only the header is read and the
    // file's bytes are kept; otherwise the picture is decoded, and kept.
    // Both up to kKeepBudget bytes, so that most runs read each file once.
    std::vector<Planned> plans(files.size());
    std::vector<std::uint8_t> bytes;
    std::string error;
    std::uint64_t keptBytes = 0;
    std::uint32_t screenWidth = 0, screenHeight = 0;
    // A failure of file `failed`: the pictures before it that were not
    // decoded yet are decoded first, so that the failure reported is that of
    // the first file that fails, whatever its kind.
    auto failInOrder = [&](std::size_t failed, const std::string& where, const std::string& why) {
        for (std::size_t i = 0; i < failed; ++i) {
            if (plans[i].decoded) continue;
            ReadResult read = LoadPlanned(o, files[i], plans[i]);
            if (!read.ok()) return Fail(nullptr, files[i], read.error);
        }
        return Fail(nullptr, where, why);
    };
    for (std::size_t i = 0; i < files.size(); ++i) {
        if (!ReadWholeFile(files[i], &bytes, &error)) return failInOrder(i, files[i], error);
        if (std::string why = CheckShape(bytes, o); !why.empty()) return failInOrder(i, files[i], why);
        Planned& plan = plans[i];
        FrameShape shape;
        if (PeekShape(bytes.data(), bytes.size(), &shape) && shape.width >= 1 && shape.width <= 65535 &&
            shape.height >= 1 && shape.height <= 65535) {
            plan.width = static_cast<std::uint32_t>(shape.width);
            plan.height = static_cast<std::uint32_t>(shape.height);
            if (o.width != 0 || o.height != 0) {
                TargetSize(plan.width, plan.height, o.width, o.height, &plan.width, &plan.height);
            }
            if (keptBytes + bytes.size() <= kKeepBudget) {
                keptBytes += bytes.size();
                plan.bytes = std::move(bytes);
                plan.haveBytes = true;
                bytes.clear();
            }
        } else {
            ReadResult read = Load(bytes, o);
            if (!read.ok()) return failInOrder(i, files[i], read.error);
            plan.decoded = true;
            plan.width = read.dib.width();
            plan.height = read.dib.height();
            if (keptBytes + read.dib.bits.size() <= kKeepBudget) {
                keptBytes += read.dib.bits.size();
                plan.dib = std::move(read.dib);
                plan.haveDib = true;
            }
        }
        screenWidth = std::max(screenWidth, plan.width);
        screenHeight = std::max(screenHeight, plan.height);
    }

    Timeline timeline;
    const std::vector<unsigned> delays = PlanDelays(o, plans.size(), &timeline);
    Output out;
    if (std::string why = out.Begin(o, screenWidth, screenHeight, plans.size() == 1); !why.empty()) {
        return failInOrder(plans.size(), OutputName(o), why);
    }
    Progress progress(!o.quiet && isatty(STDERR_FILENO) == 1, plans.size());
    // With worker threads the next file is decoded while the encoder works
    // on this one; with --threads 0 or 1 everything runs on one thread. The
    // same pictures in the same order either way. A frame dropped from the
    // timeline is decoded too: a file that cannot be read fails the run.
    std::unique_ptr<ReadAhead> ahead;
    if (o.threads > 1 && plans.size() > 1) ahead = std::make_unique<ReadAhead>(o, files, plans);
    for (std::size_t i = 0; i < plans.size(); ++i) {
        const ReadResult read = ahead ? ahead->Next() : LoadPlanned(o, files[i], plans[i]);
        if (!read.ok()) return Fail(&progress, files[i], read.error);
        if (o.fps > 0 && delays[i] == 0) continue;
        const std::uint32_t x = o.center ? (screenWidth - read.dib.width()) / 2 : 0;
        const std::uint32_t y = o.center ? (screenHeight - read.dib.height()) / 2 : 0;
        if (std::string why = out.Add(read.dib, x, y, delays[i]); !why.empty()) return Fail(&progress, files[i], why);
        progress.Update(i + 1);
    }
    ahead.reset();
    progress.End();
    if (std::string why = out.Finish(); !why.empty()) return Fail(nullptr, OutputName(o), why);
    NoteDropped(o, timeline, o.fps);
    return 0;
}

int RunRaw(const ToolOptions& o) {
    if (std::string why = CheckRaw(o); !why.empty()) return Fail(nullptr, kStandardInput, why);
    std::uint32_t screenWidth = 0, screenHeight = 0;
    TargetSize(o.rawWidth, o.rawHeight, o.width, o.height, &screenWidth, &screenHeight);
    Output out;
    if (std::string why = out.Begin(o, screenWidth, screenHeight); !why.empty()) {
        return Fail(nullptr, OutputName(o), why);
    }
    Progress progress(!o.quiet && isatty(STDERR_FILENO) == 1, 0);
    Timeline timeline;
    auto add = [&](const ReadResult& frame, std::size_t number, unsigned delay) {
        std::string why = out.Add(frame.dib, 0, 0, delay);
        if (why.empty()) return 0;
        char text[64];
        std::snprintf(text, sizeof text, "%s, frame %zu", kStandardInput, number);
        return Fail(&progress, text, why);
    };
    if (int status = ReadRawFrames(o, &progress, &timeline, add)) return status;
    progress.End();
    if (std::string why = out.Finish(); !why.empty()) return Fail(nullptr, OutputName(o), why);
    NoteDropped(o, timeline, o.fps);
    return 0;
}

// A video's frames taken at --fps by their timestamps: output frame k shows
// the source frame on screen at k / fps seconds after --start, a source
// frame shown at several such times becomes one longer GIF frame, and the
// delays add up to the part's length.
int RunVideo(const ToolOptions& o, const std::string& path) {
    VideoReader video;
    if (std::string why = video.Open(path, o.maxPixels); !why.empty()) return Fail(nullptr, path, why);
    if (o.delayGiven) {
        return Fail(nullptr, path, "a video's frames take their times from the video: use --fps, not --delay");
    }
    const double rate = video.frameRate();
    const double fps = o.fps > 0 ? o.fps : rate > 0 ? std::min(rate, 20.0) : 10.0;
    // A source frame stamped within this of an output time counts as on
    // screen at it: containers round their timestamps.
    const double slack = 0.002;
    const double known = video.duration();
    if (known > 0 && o.start >= known) {
        return Fail(nullptr, path,
                    "--start " + ClockText(o.start) + " is not before the video's end at " + ClockText(known));
    }
    if (std::string why = video.Seek(o.start); !why.empty()) return Fail(nullptr, path, why);

    std::uint32_t screenWidth = 0, screenHeight = 0;
    TargetSize(video.width(), video.height(), o.width, o.height, &screenWidth, &screenHeight);
    Output out;
    if (std::string why = out.Begin(o, screenWidth, screenHeight); !why.empty()) {
        return Fail(nullptr, OutputName(o), why);
    }

    double total = o.duration > 0 ? o.duration : known > 0 ? known - o.start : 0;
    TimeProgress progress(!o.quiet && isatty(STDERR_FILENO) == 1, total);
    auto fail = [&](const std::string& why) {
        progress.End();
        return Fail(nullptr, path, why);
    };
    Timeline timeline;
    ReadResult pending;
    auto add = [&](const ReadResult& frame, unsigned delay) {
        std::string why = out.Add(frame.dib, 0, 0, delay);
        return why.empty() ? 0 : fail(why);
    };
    const double limit = o.duration > 0 ? o.duration : 1e300;  // seconds after --start
    bool haveCurrent = false, currentShown = false;
    std::size_t slot = 0;
    // Shows the current source frame at every output time before `until`.
    auto showUntil = [&](double until) {
        while (haveCurrent && slot / fps < until && slot / fps < limit) {
            if (!currentShown) {
                ReadResult shown;
                if (!video.Picture(&shown.dib, Background(o), &shown.error)) return fail(shown.error);
                shown = Fit(o, std::move(shown));
                if (!shown.ok()) return fail(shown.error);
                Timeline::Step step = timeline.Offer(slot / fps);
                if (step.release) {
                    if (int status = add(pending, step.delay)) return status;
                }
                if (step.keep) pending = std::move(shown);
                currentShown = true;
            }
            progress.Update(slot / fps);
            ++slot;
        }
        return 0;
    };
    double seconds = 0, lastStart = 0;
    std::string error;
    while (video.Next(&seconds, &error)) {
        const double at = seconds - o.start;  // from the part's start
        if (at >= limit) break;
        // Frames before --start only matter as the one on screen when it begins.
        if (int status = showUntil(at - slack)) return status;
        video.Keep();
        haveCurrent = true;
        currentShown = false;
        lastStart = at;
    }
    if (!error.empty()) return fail(error);
    if (!haveCurrent) return fail("holds no frames" + std::string(o.start > 0 ? " after --start" : ""));
    // The last frame lasts one source frame (or one output frame when the
    // rate is unknown), unless --duration ends the part sooner.
    const double end = std::min(std::max(lastStart, 0.0) + 1.0 / (rate > 0 ? rate : fps), limit);
    if (int status = showUntil(end - slack)) return status;
    if (timeline.offered() == 0) return fail("holds no frames after --start");
    if (int status = add(pending, timeline.Finish(end))) return status;
    progress.End();
    if (std::string why = out.Finish(); !why.empty()) return Fail(nullptr, OutputName(o), why);
    NoteDropped(o, timeline, fps);
    return 0;
}

}  // namespace brisolent::tool
