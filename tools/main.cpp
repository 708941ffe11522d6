// brisolent: BMP, PNG or raw frames in, one GIF out, through the library's
// public interface alone.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <map>
#include <new>
#include <string>
#include <vector>

#include "brisolent.h"
#include "dib.h"
#include "frame_list.h"
#include "options.h"
#include "readers.h"
#include "resample.h"
#include "timing.h"
#include "video_reader.h"

namespace brisolent::tool {

namespace {

// Nothing a reader accepts comes near this: the largest frame is kMaxFrameBytes.
constexpr std::uint64_t kMaxFileBytes = std::uint64_t{2} << 30;
// Frames decoded while planning the colour tables are kept up to this many
// bytes, so that most runs read each file once.
constexpr std::uint64_t kKeepBudget = std::uint64_t{256} << 20;

// Frames done, frames per second and time left, on one line of standard
// error that redraws itself.
class Progress {
public:
    Progress(bool enabled, std::size_t total)
        : enabled_(enabled), total_(total), start_(Clock::now()), last_(start_) {}

    void Update(std::size_t done) {
        if (!enabled_) return;
        Clock::time_point now = Clock::now();
        if (done != total_ && now - last_ < std::chrono::milliseconds(200)) return;
        last_ = now;
        double seconds = std::chrono::duration<double>(now - start_).count();
        double fps = seconds > 0 ? done / seconds : 0;
        if (total_ > 0) {
            long left = fps > 0 ? static_cast<long>((total_ - done) / fps + 0.5) : 0;
            std::fprintf(stderr, "\rbrisolent: frame %zu of %zu, %.1f fps, %ld:%02ld left ", done, total_, fps,
                         left / 60, left % 60);
        } else {
            std::fprintf(stderr, "\rbrisolent: frame %zu, %.1f fps ", done, fps);
        }
        shown_ = true;
    }

    // Ends the progress line so that whatever follows starts on its own.
    void End() {
        if (shown_) std::fputc('\n', stderr);
        shown_ = false;
    }

private:
    using Clock = std::chrono::steady_clock;
    bool enabled_;
    std::size_t total_;
    Clock::time_point start_, last_;
    bool shown_ = false;
};

// Discards the library's stream on every way out that did not save it, so
// that an error leaves no stream open and the output as it was.
class OpenStream {
public:
    OpenStream() = default;
    ~OpenStream() {
        if (open_) SaveStream(nullptr);
    }
    OpenStream(const OpenStream&) = delete;
    OpenStream& operator=(const OpenStream&) = delete;
    void Began() { open_ = true; }
    void Ended() { open_ = false; }

private:
    bool open_ = false;
};

int Fail(Progress* progress, const std::string& where, const std::string& why) {
    if (progress != nullptr) progress->End();
    if (where.empty()) {
        std::fprintf(stderr, "brisolent: %s\n", why.c_str());
    } else {
        std::fprintf(stderr, "brisolent: %s: %s\n", where.c_str(), why.c_str());
    }
    return 1;
}

std::string LibraryError(const char* what) { return std::string(what) + ": " + GetStreamError(); }

// Reads a frame file whole, after checking that it is a plain file no larger
// than any frame needs and that it starts like a picture: a device, a FIFO or
// a file of something else is refused before its contents are read.
bool ReadWholeFile(const std::string& path, std::vector<std::uint8_t>* bytes, std::string* error) {
    // Not blocking: opening a FIFO would otherwise wait for a writer.
    int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        *error = std::string("unreadable: ") + std::strerror(errno);
        return false;
    }
    struct stat info;
    if (fstat(fd, &info) != 0) {
        *error = std::string("unreadable: ") + std::strerror(errno);
        close(fd);
        return false;
    }
    if (!S_ISREG(info.st_mode)) {
        close(fd);
        *error = S_ISDIR(info.st_mode) ? "is a directory" : "not a plain file (a device, FIFO or socket is not read)";
        return false;
    }
    if (static_cast<std::uint64_t>(info.st_size) > kMaxFileBytes) {
        close(fd);
        *error = "too large to be a frame";
        return false;
    }
    bytes->clear();
    bytes->reserve(static_cast<std::size_t>(info.st_size));
    std::uint8_t chunk[1 << 16];
    bool checked = false;
    for (;;) {
        // The first read takes only the signature.
        ssize_t n = read(fd, chunk, checked ? sizeof chunk : 8);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            *error = std::string("unreadable: ") + std::strerror(errno);
            close(fd);
            return false;
        }
        if (bytes->size() + static_cast<std::size_t>(n) > kMaxFileBytes) {
            close(fd);
            *error = "too large to be a frame";
            return false;
        }
        bytes->insert(bytes->end(), chunk, chunk + n);
        if (!checked || n == 0) {
            if (std::string why = CheckSignature(bytes->data(), bytes->size()); !why.empty()) {
                close(fd);
                *error = why;
                return false;
            }
            checked = true;
        }
        if (n == 0) break;
    }
    close(fd);
    return true;
}

// A plain file that does not start like a picture.
bool IsVideoCandidate(const std::string& path) {
    int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return false;
    struct stat info;
    std::uint8_t head[8];
    ssize_t n = fstat(fd, &info) == 0 && S_ISREG(info.st_mode) ? read(fd, head, sizeof head) : -1;
    close(fd);
    return n > 0 && !CheckSignature(head, static_cast<std::size_t>(n)).empty();
}

// Why a frame of this header cannot be taken, found before its pixels are
// decoded: too wide for the library, or more pixels than --max-pixels.
std::string CheckShape(const std::vector<std::uint8_t>& bytes, const ToolOptions& o) {
    FrameShape shape;
    if (!PeekShape(bytes.data(), bytes.size(), &shape)) return {};
    char text[200];
    const std::uint64_t widest = shape.bitCount >= 8 ? kMaxDeepWidth : kMaxSide;
    // Sides beyond 65535 are the reader's to refuse: they fit no GIF at all.
    if (shape.width > kMaxSide || shape.height > kMaxSide) return {};
    if (shape.width > widest) {
        std::snprintf(text, sizeof text,
                      "frame width %llu is above %llu, the widest frame at %u bits per pixel can be",
                      static_cast<unsigned long long>(shape.width), static_cast<unsigned long long>(widest),
                      shape.bitCount);
        return text;
    }
    if (shape.width * shape.height > o.maxPixels) {
        std::snprintf(text, sizeof text, "frame size %llux%llu is %llu pixels, above the limit of %llu (--max-pixels)",
                      static_cast<unsigned long long>(shape.width), static_cast<unsigned long long>(shape.height),
                      static_cast<unsigned long long>(shape.width * shape.height),
                      static_cast<unsigned long long>(o.maxPixels));
        return text;
    }
    return {};
}

// Why the output cannot be written, found before any work is done.
std::string CheckOutput(const std::string& path) {
    struct stat info;
    if (stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode)) return "is a directory";
    std::size_t slash = path.rfind('/');
    std::string dir = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
    if (stat(dir.c_str(), &info) != 0) {
        if (errno == ENOENT) return "the directory '" + dir + "' does not exist";
        return "cannot reach the directory '" + dir + "': " + std::strerror(errno);
    }
    if (!S_ISDIR(info.st_mode)) return "'" + dir + "' is not a directory";
    if (access(dir.c_str(), W_OK) != 0) return "cannot write in '" + dir + "': " + std::strerror(errno);
    return {};
}

// The frame at the size --width and --height ask for.
ReadResult Fit(const ToolOptions& o, ReadResult read) {
    if (!read.ok() || (o.width == 0 && o.height == 0)) return read;
    std::uint32_t width = 0, height = 0;
    TargetSize(read.dib.width(), read.dib.height(), o.width, o.height, &width, &height);
    if (width == read.dib.width() && height == read.dib.height()) return read;
    ReadResult resized;
    resized.error = ResizeDib(read.dib, width, height, &resized.dib);
    return resized;
}

// One frame file's picture as the GIF will hold it.
ReadResult Load(const std::vector<std::uint8_t>& bytes, const ToolOptions& o) {
    return Fit(o, ReadImage(bytes.data(), bytes.size(), o.background));
}

FrameOptions MakeFrameOptions(const ToolOptions& o, bool localTable, unsigned delay) {
    FrameOptions f{};
    f.localColorTable = localTable ? 1 : 0;
    f.interlace = o.interlace ? 1 : 0;
    f.center = o.center ? 1 : 0;
    f.transparent = o.transparent >= 0 ? 1 : 0;
    f.userInput = o.userInput ? 1 : 0;
    f.disposal = static_cast<std::uint8_t>(o.disposal);
    f.delay[0] = static_cast<std::uint8_t>(delay & 0xFF);
    f.delay[1] = static_cast<std::uint8_t>(delay >> 8);
    f.transparentIndex = static_cast<std::uint8_t>(o.transparent >= 0 ? o.transparent : 0);
    f.dither = o.dither == Dither::kOrdered ? 2 : o.dither == Dither::kDiffusion ? 1 : 0;
    return f;
}

// The 6x6x6 cube the library dithers deep frames onto: entry 36b + 6g + r,
// each level a multiple of 51, entries 216 to 255 white.
std::vector<RGBQUAD> CubeTable() {
    std::vector<RGBQUAD> table(256, RGBQUAD{255, 255, 255, 0});
    for (int n = 0; n < 216; ++n) {
        table[n] = RGBQUAD{static_cast<std::uint8_t>(51 * (n / 36)), static_cast<std::uint8_t>(51 * (n / 6 % 6)),
                           static_cast<std::uint8_t>(51 * (n % 6)), 0};
    }
    return table;
}

std::vector<std::uint8_t> TableKey(const std::vector<RGBQUAD>& table) {
    std::vector<std::uint8_t> key;
    for (const RGBQUAD& q : table) key.insert(key.end(), {q.rgbBlue, q.rgbGreen, q.rgbRed});
    return key;
}

// A frame's indices may use the global table when its own table is the
// global table or the start of it.
bool Covers(const std::vector<RGBQUAD>& global, const std::vector<RGBQUAD>& table) {
    if (table.empty() || table.size() > global.size()) return false;
    for (std::size_t i = 0; i < table.size(); ++i) {
        if (table[i].rgbBlue != global[i].rgbBlue || table[i].rgbGreen != global[i].rgbGreen ||
            table[i].rgbRed != global[i].rgbRed) {
            return false;
        }
    }
    return true;
}

struct PlannedFrame {
    std::string path;
    std::uint32_t width = 0, height = 0;
    unsigned bitCount = 0;
    std::vector<RGBQUAD> table;  // the colours its indices will mean; empty: its own popularity palette
    bool localTable = false;
    bool kept = false;
    Dib dib;
};

bool SameFrame(const PlannedFrame& plan, const Dib& dib) {
    return plan.width == dib.width() && plan.height == dib.height() && plan.bitCount == dib.bitCount() &&
           (!dib.indexed() ||
            std::memcmp(plan.table.data(), dib.info.colors, dib.colorCount() * sizeof(RGBQUAD)) == 0);
}

void WarnAboutDelay(const ToolOptions& o) {
    if (o.quiet || o.fps > 0 || o.delay >= 2) return;
    std::fprintf(stderr,
                 "brisolent: warning: a delay of %u hundredths is written as asked, but browsers show frames "
                 "that short more slowly\n",
                 o.delay);
}

void NoteDropped(const ToolOptions& o, const Timeline& timeline, double fps) {
    if (o.quiet || timeline.dropped() == 0) return;
    std::fprintf(stderr,
                 "brisolent: note: at %g fps some frames would be shown for less than %u hundredths of a second, "
                 "which browsers slow down: %zu of %zu frames dropped, the total time kept\n",
                 fps, kShortestDelay, timeline.dropped(), timeline.offered());
}

// Each frame's delay, or 0 for a frame dropped from the timeline; `dropped`
// counts them. --delay gives every frame the same delay.
std::vector<unsigned> PlanDelays(const ToolOptions& o, std::size_t frames, Timeline* timeline) {
    std::vector<unsigned> delays(frames, o.delay);
    if (o.fps <= 0) return delays;
    std::size_t pending = 0;
    for (std::size_t i = 0; i < frames; ++i) {
        Timeline::Step step = timeline->Offer(static_cast<double>(i) / o.fps);
        if (step.release) delays[pending] = step.delay;
        if (step.keep) {
            pending = i;
        } else {
            delays[i] = 0;
        }
    }
    if (frames > 0) delays[pending] = timeline->Finish(static_cast<double>(frames) / o.fps);
    return delays;
}

int Save(const ToolOptions& o, OpenStream* stream, Progress* progress) {
    if (progress != nullptr) progress->End();
    if (!EndStream()) return Fail(nullptr, o.output, LibraryError("cannot end the stream"));
    stream->Ended();
    // A failed save leaves whatever was at the output as it was.
    if (!SaveStream(o.output.c_str())) return Fail(nullptr, o.output, GetStreamError());
    return 0;
}

int Begin(const ToolOptions& o, const DibInfo& screen, bool globalTable, OpenStream* stream) {
    if (!BeginStream(&screen.header, globalTable ? 1 : 0)) {
        return Fail(nullptr, o.output, LibraryError("cannot begin the stream"));
    }
    stream->Began();
    if (o.loop && !WriteLoopExtension()) return Fail(nullptr, o.output, LibraryError("cannot write the loop"));
    return 0;
}

int RunFiles(const ToolOptions& o, const std::vector<std::string>& files) {
    // First pass: sizes and colour tables, to choose the global table and the
    // screen before the stream begins.
    std::vector<PlannedFrame> plans(files.size());
    std::vector<std::uint8_t> bytes;
    std::string error;
    std::uint64_t keptBytes = 0;
    std::uint32_t screenWidth = 0, screenHeight = 0;
    const std::vector<RGBQUAD> cube = CubeTable();
    for (std::size_t i = 0; i < files.size(); ++i) {
        PlannedFrame& plan = plans[i];
        plan.path = files[i];
        if (!ReadWholeFile(plan.path, &bytes, &error)) return Fail(nullptr, plan.path, error);
        if (std::string why = CheckShape(bytes, o); !why.empty()) return Fail(nullptr, plan.path, why);
        ReadResult read = Load(bytes, o);
        if (!read.ok()) return Fail(nullptr, plan.path, read.error);
        Dib& dib = read.dib;
        plan.width = dib.width();
        plan.height = dib.height();
        plan.bitCount = dib.bitCount();
        if (dib.indexed()) {
            plan.table.assign(dib.info.colors, dib.info.colors + dib.colorCount());
        } else if (o.dither != Dither::kPalette) {
            plan.table = cube;
        }
        if (keptBytes + dib.bits.size() <= kKeepBudget) {
            keptBytes += dib.bits.size();
            plan.dib = std::move(dib);
            plan.kept = true;
        }
        if (plan.width > screenWidth) screenWidth = plan.width;
        if (plan.height > screenHeight) screenHeight = plan.height;
    }

    // The global table is the one most frames share; a frame gets a local
    // table whenever its indices mean anything else.
    const std::vector<RGBQUAD>* global = nullptr;
    if (!o.localPalette) {
        std::map<std::vector<std::uint8_t>, std::size_t> uses;
        std::size_t best = 0;
        for (const PlannedFrame& plan : plans) {
            if (plan.table.empty()) continue;
            std::size_t count = ++uses[TableKey(plan.table)];
            if (count > best) {
                best = count;
                global = &plan.table;
            }
        }
    }
    for (PlannedFrame& plan : plans) plan.localTable = global == nullptr || !Covers(*global, plan.table);

    DibInfo screen{};
    screen.header.biSize = sizeof(BITMAPINFOHEADER);
    screen.header.biWidth = static_cast<std::int32_t>(screenWidth);
    screen.header.biHeight = static_cast<std::int32_t>(screenHeight);
    screen.header.biPlanes = 1;
    screen.header.biBitCount = 24;
    if (global != nullptr && TableKey(*global) != TableKey(cube)) {
        unsigned bits = 1;
        while ((std::size_t{1} << bits) < global->size()) ++bits;
        screen.header.biBitCount = static_cast<std::uint16_t>(bits);
        std::memcpy(screen.colors, global->data(), global->size() * sizeof(RGBQUAD));
    }

    Timeline timeline;
    const std::vector<unsigned> delays = PlanDelays(o, plans.size(), &timeline);
    OpenStream stream;
    Progress progress(!o.quiet && isatty(STDERR_FILENO) == 1, plans.size());
    if (int status = Begin(o, screen, global != nullptr, &stream)) return status;
    for (std::size_t i = 0; i < plans.size(); ++i) {
        PlannedFrame& plan = plans[i];
        if (delays[i] == 0 && o.fps > 0) {
            plan.dib = Dib{};
            continue;
        }
        ReadResult again;
        const Dib* dib = &plan.dib;
        if (!plan.kept) {
            if (!ReadWholeFile(plan.path, &bytes, &error)) return Fail(&progress, plan.path, error);
            if (std::string why = CheckShape(bytes, o); !why.empty()) return Fail(&progress, plan.path, why);
            again = Load(bytes, o);
            if (!again.ok()) return Fail(&progress, plan.path, again.error);
            if (!SameFrame(plan, again.dib)) return Fail(&progress, plan.path, "changed while it was being read");
            dib = &again.dib;
        }
        FrameOptions frameOptions = MakeFrameOptions(o, plan.localTable, delays[i]);
        if (!AddFrame(&dib->info.header, dib->bits.data(), &frameOptions)) {
            return Fail(&progress, plan.path, LibraryError("the library refused the frame"));
        }
        plan.dib = Dib{};
        progress.Update(i + 1);
    }
    int status = Save(o, &stream, &progress);
    if (status == 0) NoteDropped(o, timeline, o.fps);
    return status;
}

int RunRaw(const ToolOptions& o) {
    static const char* const kFormatNames[] = {"bgr24", "bgra", "rgb24", "rgba"};
    const char* const where = "standard input";
    const char* formatName = kFormatNames[static_cast<int>(o.pixelFormat)];
    const std::uint64_t frameBytes = std::uint64_t{o.rawWidth} * o.rawHeight * BytesPerPixel(o.pixelFormat);
    if (frameBytes > kMaxFrameBytes) return Fail(nullptr, where, "a raw frame of that size is too large");
    if (std::uint64_t{o.rawWidth} * o.rawHeight > o.maxPixels) {
        char text[160];
        std::snprintf(text, sizeof text, "a raw %ux%u frame is above the limit of %llu pixels (--max-pixels)",
                      o.rawWidth, o.rawHeight, static_cast<unsigned long long>(o.maxPixels));
        return Fail(nullptr, where, text);
    }

    DibInfo screen{};
    screen.header.biSize = sizeof(BITMAPINFOHEADER);
    std::uint32_t screenWidth = 0, screenHeight = 0;
    TargetSize(o.rawWidth, o.rawHeight, o.width, o.height, &screenWidth, &screenHeight);
    screen.header.biWidth = static_cast<std::int32_t>(screenWidth);
    screen.header.biHeight = static_cast<std::int32_t>(screenHeight);
    screen.header.biPlanes = 1;
    screen.header.biBitCount = 24;
    const bool localTable = o.localPalette || o.dither == Dither::kPalette;

    OpenStream stream;
    Progress progress(!o.quiet && isatty(STDERR_FILENO) == 1, 0);
    if (int status = Begin(o, screen, !localTable, &stream)) return status;
    std::vector<std::uint8_t> buffer(static_cast<std::size_t>(frameBytes));
    std::size_t frames = 0;
    // With --fps a frame's delay is known once the next one arrives (or the
    // input ends), so one frame waits.
    Timeline timeline;
    ReadResult pending;
    std::size_t pendingNumber = 0;
    auto add = [&](const ReadResult& frame, std::size_t number, unsigned delay) {
        const FrameOptions frameOptions = MakeFrameOptions(o, localTable, delay);
        if (AddFrame(&frame.dib.info.header, frame.dib.bits.data(), &frameOptions)) return 0;
        char text[64];
        std::snprintf(text, sizeof text, "%s, frame %zu", where, number);
        return Fail(&progress, text, LibraryError("the library refused the frame"));
    };
    for (;;) {
        std::size_t got = std::fread(buffer.data(), 1, buffer.size(), stdin);
        if (std::ferror(stdin)) return Fail(&progress, where, std::string("unreadable: ") + std::strerror(errno));
        if (got == 0) break;
        if (got < buffer.size()) {
            char text[240];
            std::snprintf(text, sizeof text,
                          "the input ends %zu bytes into frame %zu: it is not a whole number of %ux%u %s "
                          "frames of %llu bytes",
                          got, frames + 1, o.rawWidth, o.rawHeight, formatName,
                          static_cast<unsigned long long>(frameBytes));
            return Fail(&progress, where, text);
        }
        ReadResult read = Fit(o, ReadRaw(buffer.data(), got, o.rawWidth, o.rawHeight, o.pixelFormat, o.background));
        if (!read.ok()) return Fail(&progress, where, read.error);
        ++frames;
        if (o.fps > 0) {
            Timeline::Step step = timeline.Offer(static_cast<double>(frames - 1) / o.fps);
            if (step.release) {
                if (int status = add(pending, pendingNumber, step.delay)) return status;
            }
            if (step.keep) {
                pending = std::move(read);
                pendingNumber = frames;
            }
        } else if (int status = add(read, frames, o.delay)) {
            return status;
        }
        progress.Update(frames);
    }
    if (frames == 0) return Fail(&progress, where, "no frames: the input is empty");
    if (o.fps > 0) {
        if (int status = add(pending, pendingNumber, timeline.Finish(static_cast<double>(frames) / o.fps))) {
            return status;
        }
    }
    int status = Save(o, &stream, &progress);
    if (status == 0) NoteDropped(o, timeline, o.fps);
    return status;
}

// Seconds as M:SS.ss for messages and progress.
std::string Clock(double seconds) {
    char text[32];
    const long whole = static_cast<long>(seconds);
    std::snprintf(text, sizeof text, "%ld:%05.2f", whole / 60, seconds - static_cast<double>(whole / 60 * 60));
    return text;
}

// Time done of the clip's time, on one line of standard error that redraws
// itself.
class TimeProgress {
public:
    TimeProgress(bool enabled, double total) : enabled_(enabled), total_(total), last_(Clock::now()) {}
    void Update(double done) {
        if (!enabled_) return;
        const Clock::time_point now = Clock::now();
        if (shown_ && now - last_ < std::chrono::milliseconds(200)) return;
        last_ = now;
        if (total_ > 0) {
            std::fprintf(stderr, "\rbrisolent: %s of %s (%d%%) ", tool::Clock(done).c_str(),
                         tool::Clock(total_).c_str(), static_cast<int>(100 * std::min(done / total_, 1.0)));
        } else {
            std::fprintf(stderr, "\rbrisolent: %s ", tool::Clock(done).c_str());
        }
        shown_ = true;
    }
    void End() {
        if (shown_) std::fputc('\n', stderr);
        shown_ = false;
    }

private:
    using Clock = std::chrono::steady_clock;
    bool enabled_;
    double total_;
    Clock::time_point last_;
    bool shown_ = false;
};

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
        return Fail(nullptr, path, "--start " + Clock(o.start) + " is not before the video's end at " + Clock(known));
    }
    if (std::string why = video.Seek(o.start); !why.empty()) return Fail(nullptr, path, why);

    std::uint32_t screenWidth = 0, screenHeight = 0;
    TargetSize(video.width(), video.height(), o.width, o.height, &screenWidth, &screenHeight);
    DibInfo screen{};
    screen.header.biSize = sizeof(BITMAPINFOHEADER);
    screen.header.biWidth = static_cast<std::int32_t>(screenWidth);
    screen.header.biHeight = static_cast<std::int32_t>(screenHeight);
    screen.header.biPlanes = 1;
    screen.header.biBitCount = 24;
    const bool localTable = o.localPalette || o.dither == Dither::kPalette;
    OpenStream stream;
    if (int status = Begin(o, screen, !localTable, &stream)) return status;

    double total = o.duration > 0 ? o.duration : known > 0 ? known - o.start : 0;
    TimeProgress progress(!o.quiet && isatty(STDERR_FILENO) == 1, total);
    auto fail = [&](const std::string& why) {
        progress.End();
        return Fail(nullptr, path, why);
    };
    Timeline timeline;
    ReadResult pending;
    auto add = [&](const ReadResult& frame, unsigned delay) {
        const FrameOptions frameOptions = MakeFrameOptions(o, localTable, delay);
        if (AddFrame(&frame.dib.info.header, frame.dib.bits.data(), &frameOptions)) return 0;
        return fail(LibraryError("the library refused a frame"));
    };
    const double limit = o.duration > 0 ? o.duration : 1e300;  // seconds after --start
    Dib current, next;
    bool haveCurrent = false, currentShown = false;
    std::size_t slot = 0;
    // Shows the current source frame at every output time before `until`.
    auto showUntil = [&](double until) {
        while (haveCurrent && slot / fps < until && slot / fps < limit) {
            if (!currentShown) {
                ReadResult shown;
                shown.dib = current;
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
    while (video.Next(&next, &seconds, &error)) {
        const double at = seconds - o.start;  // from the part's start
        if (at >= limit) break;
        // Frames before --start only matter as the one on screen when it begins.
        if (int status = showUntil(at - slack)) return status;
        current = std::move(next);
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
    int status = Save(o, &stream, nullptr);
    if (status == 0) NoteDropped(o, timeline, fps);
    return status;
}

int Run(const ToolOptions& o) {
    if (std::string why = CheckOutput(o.output); !why.empty()) return Fail(nullptr, o.output, why);
    std::vector<std::string> files;
    if (!o.raw) {
        if (std::string why = ExpandFrames(o.frames, &files); !why.empty()) return Fail(nullptr, "", why);
    }
    WarnAboutDelay(o);
    if (o.raw) return RunRaw(o);
    // A file that is not a picture is read as a video when it is the only input.
    if (files.size() == 1 && IsVideoCandidate(files[0])) return RunVideo(o, files[0]);
    if (o.start > 0 || o.duration > 0) return Fail(nullptr, "", "--start and --duration cut a video; the input is pictures");
    return RunFiles(o, files);
}

}  // namespace

}  // namespace brisolent::tool

int main(int argc, char** argv) {
    using namespace brisolent::tool;
    ToolOptions options;
    std::string error = ParseOptions(argc, argv, &options);
    if (!error.empty()) {
        std::fprintf(stderr, "brisolent: %s\nTry 'brisolent --help'.\n", error.c_str());
        return 2;
    }
    if (options.help) {
        std::fputs(HelpText(), stdout);
        return 0;
    }
    if (options.version) {
        std::printf("brisolent %d.%d.%d\n", BRISOLENT_VERSION_MAJOR, BRISOLENT_VERSION_MINOR,
                    BRISOLENT_VERSION_PATCH);
        return 0;
    }
    try {
        return Run(options);
    } catch (const std::bad_alloc&) {
        // The open stream, if any, was discarded on the way out.
        std::fprintf(stderr, "brisolent: out of memory\n");
        return 1;
    }
}
