/*
 * Shared work for the tool's runs. Progress and TimeProgress redraw one standard-error line, and
 * Fail ends that line before its message. ReadWholeFile, CheckShape, CheckOutput and CheckRaw
 * refuse bad input before pixels are decoded or output is begun. Load and Fit decode a picture and
 * resize it. PlanDelays and ReadRawFrames feed frame times to a Timeline through Offer and then
 * Finish, holding back one kept frame whose delay is known only when a later frame is released or
 * the run ends.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "readers.h"
#include "resample.h"
#include "run.h"

namespace brisolent::tool {

Progress::Progress(bool enabled, std::size_t total)
    : enabled_(enabled), total_(total), start_(Clock::now()), last_(start_) {}

void Progress::Update(std::size_t done) {
    if (!enabled_) return;
    Clock::time_point now = Clock::now();
    // Redraws at most every 200 ms, except when done reaches total_, which is always drawn so the
    // line ends on the last frame.
    if (done != total_ && now - last_ < std::chrono::milliseconds(200)) return;
    last_ = now;
    double seconds = std::chrono::duration<double>(now - start_).count();
    double fps = seconds > 0 ? done / seconds : 0;
    // A total of 0 means the count is unknown, so neither the total nor the time left is shown.
    if (total_ > 0) {
        // Time left is rounded to whole seconds: 100 frames, 40 done at 20 fps gives 60 / 20 = 3
        // s, printed as 0:03.
        long left = fps > 0 ? static_cast<long>((total_ - done) / fps + 0.5) : 0;
        std::fprintf(stderr, "\rbrisolent: frame %zu of %zu, %.1f fps, %ld:%02ld left ", done, total_, fps,
                     left / 60, left % 60);
    } else {
        std::fprintf(stderr, "\rbrisolent: frame %zu, %.1f fps ", done, fps);
    }
    shown_ = true;
}

void Progress::End() {
    // Writes the newline only if a line was drawn, and resets shown_ so a second End writes
    // nothing.
    if (shown_) std::fputc('\n', stderr);
    shown_ = false;
}

TimeProgress::TimeProgress(bool enabled, double total) : enabled_(enabled), total_(total), last_(Clock::now()) {}

void TimeProgress::Update(double done) {
    if (!enabled_) return;
    const Clock::time_point now = Clock::now();
    // The first call always draws because shown_ starts false; unlike Progress, a finished clip
    // has no exception to the 200 ms limit.
    if (shown_ && now - last_ < std::chrono::milliseconds(200)) return;
    last_ = now;
    if (total_ > 0) {
        // The percentage is capped at 100 when done runs past total_.
        std::fprintf(stderr, "\rbrisolent: %s of %s (%d%%) ", ClockText(done).c_str(), ClockText(total_).c_str(),
                     static_cast<int>(100 * std::min(done / total_, 1.0)));
    } else {
        std::fprintf(stderr, "\rbrisolent: %s ", ClockText(done).c_str());
    }
    shown_ = true;
}

void TimeProgress::End() {
    if (shown_) std::fputc('\n', stderr);
    shown_ = false;
}

std::string ClockText(double seconds) {
    char text[32];
    const long whole = static_cast<long>(seconds);
    // Minutes come from the whole seconds and the rest keeps the fraction: 75.5 gives 1 minute and
    // 15.5, printed as 1:15.50, with %05.2f padding the seconds to two digits.
    std::snprintf(text, sizeof text, "%ld:%05.2f", whole / 60, seconds - static_cast<double>(whole / 60 * 60));
    return text;
}

// Ending the progress line first lets the message start at the beginning of its own line.
int Fail(Progress* progress, const std::string& where, const std::string& why) {
    if (progress != nullptr) progress->End();
    if (where.empty()) {
        std::fprintf(stderr, "brisolent: %s\n", why.c_str());
    } else {
        std::fprintf(stderr, "brisolent: %s: %s\n", where.c_str(), why.c_str());
    }
    return 1;
}

// A device, a FIFO or a file of something else is refused before its
// contents are read.
bool ReadWholeFile(const std::string& path, std::vector<std::uint8_t>* bytes, std::string* error) {
    // Not blocking: opening a FIFO would otherwise wait for a writer.
    int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        *error = std::string("unreadable: ") + std::strerror(errno);
        return false;
    }
    struct stat info;
    // The checks use fstat on the open descriptor, so they apply to the file actually read and not
    // to whatever the path names later.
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
    // The size from fstat refuses a large file before any read; the loop checks again because the
    // file can grow while it is read.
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
        // A read interrupted by a signal is retried rather than failing.
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            *error = std::string("unreadable: ") + std::strerror(errno);
            close(fd);
            return false;
        }
        // Compared against the bytes held so far, so growth past kMaxFileBytes stops the read at
        // that point.
        if (bytes->size() + static_cast<std::size_t>(n) > kMaxFileBytes) {
            close(fd);
            *error = "too large to be a frame";
            return false;
        }
        bytes->insert(bytes->end(), chunk, chunk + n);
        // The signature is checked after the first read, so a non-picture is refused before the
        // rest is read, and again on the whole content at end of file.
        if (!checked || n == 0) {
            if (std::string why = CheckSignature(bytes->data(), bytes->size()); !why.empty()) {
                close(fd);
                *error = why;
                return false;
            }
            checked = true;
        }
        // A read of 0 bytes marks end of file, and only then does the loop end.
        if (n == 0) break;
    }
    close(fd);
    return true;
}

bool IsVideoCandidate(const std::string& path) {
    int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return false;
    struct stat info;
    std::uint8_t head[8];
    // Only a plain file whose fstat succeeds is read; anything else gives -1, and so false.
    ssize_t n = fstat(fd, &info) == 0 && S_ISREG(info.st_mode) ? read(fd, head, sizeof head) : -1;
    close(fd);
    // An empty or unreadable file is not a candidate: at least one byte must be read and refused
    // by CheckSignature.
    return n > 0 && !CheckSignature(head, static_cast<std::size_t>(n)).empty();
}

// Too wide for the library, or more pixels than --max-pixels.
std::string CheckShape(const std::vector<std::uint8_t>& bytes, const ToolOptions& o) {
    FrameShape shape;
    // A header PeekShape cannot parse passes here; the decoder gives the reason later.
    if (!PeekShape(bytes.data(), bytes.size(), &shape)) return {};
    char text[200];
    // At 8 or more bits per pixel the widest allowed frame is kMaxDeepWidth; below that it is
    // kMaxSide.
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
    // The area is compared with --max-pixels, for example a 4000x3000 frame is 12000000 pixels.
    if (shape.width * shape.height > o.maxPixels) {
        std::snprintf(text, sizeof text, "frame size %llux%llu is %llu pixels, above the limit of %llu (--max-pixels)",
                      static_cast<unsigned long long>(shape.width), static_cast<unsigned long long>(shape.height),
                      static_cast<unsigned long long>(shape.width * shape.height),
                      static_cast<unsigned long long>(o.maxPixels));
        return text;
    }
    return {};
}

std::string CheckOutput(const std::string& path) {
    struct stat info;
    // An existing directory cannot be the output file.
    if (stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode)) return "is a directory";
    std::size_t slash = path.rfind('/');
    // The directory written into: "out.gif" gives ".", "/out.gif" gives "/", and "a/b.gif" gives
    // "a".
    std::string dir = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
    if (stat(dir.c_str(), &info) != 0) {
        if (errno == ENOENT) return "the directory '" + dir + "' does not exist";
        return "cannot reach the directory '" + dir + "': " + std::strerror(errno);
    }
    if (!S_ISDIR(info.st_mode)) return "'" + dir + "' is not a directory";
    // Write permission is checked on the directory, since the file may not exist yet.
    if (access(dir.c_str(), W_OK) != 0) return "cannot write in '" + dir + "': " + std::strerror(errno);
    return {};
}

ReadResult Fit(const ToolOptions& o, ReadResult read) {
    // A failed read, or a run with neither --width nor --height, passes through unchanged.
    if (!read.ok() || (o.width == 0 && o.height == 0)) return read;
    std::uint32_t width = 0, height = 0;
    TargetSize(read.dib.width(), read.dib.height(), o.width, o.height, &width, &height);
    // When TargetSize keeps the size, the frame is returned without resampling.
    if (width == read.dib.width() && height == read.dib.height()) return read;
    ReadResult resized;
    // The resized result holds ResizeDib's picture and its error, if any.
    resized.error = ResizeDib(read.dib, width, height, &resized.dib);
    return resized;
}

ReadResult Load(const std::vector<std::uint8_t>& bytes, const ToolOptions& o) {
    return Fit(o, ReadImage(bytes.data(), bytes.size(), Background(o)));
}

// Alpha is composited when --background is given or the records path is taken; the pointer refers
// into o, so it lasts as long as o does.
const Color* Background(const ToolOptions& o) {
    // The five stream functions take no alpha.
    return o.backgroundGiven || o.records ? &o.background : nullptr;
}

void WarnAboutDelay(const ToolOptions& o) {
    // Warns only for a fixed delay, that is without --fps, and only below 2 hundredths.
    if (o.quiet || o.fps > 0 || o.delay >= 2) return;
    std::fprintf(stderr,
                 "brisolent: warning: a delay of %u hundredths is written as asked, but browsers show frames "
                 "that short more slowly\n",
                 o.delay);
}

void NoteDropped(const ToolOptions& o, const Timeline& timeline, double fps) {
    // Silent under --quiet, or when the timeline dropped nothing.
    if (o.quiet || timeline.dropped() == 0) return;
    std::fprintf(stderr,
                 "brisolent: note: at %g fps some frames would be shown for less than %u hundredths of a second, "
                 "which browsers slow down: %zu of %zu frames dropped, the total time kept\n",
                 fps, kShortestDelay, timeline.dropped(), timeline.offered());
}

// Each frame's delay, or 0 for a frame dropped from the timeline; `dropped`
// counts them. --delay gives every frame the same delay.
std::vector<unsigned> PlanDelays(const ToolOptions& o, std::size_t frames, Timeline* timeline) {
    // Every frame starts with o.delay, and without --fps that is the result.
    std::vector<unsigned> delays(frames, o.delay);
    if (o.fps <= 0) return delays;
    std::size_t pending = 0;
    for (std::size_t i = 0; i < frames; ++i) {
        // Frame i is offered at i / fps seconds; a release gives its delay to the frame kept
        // earlier, and a frame not kept gets 0.
        Timeline::Step step = timeline->Offer(static_cast<double>(i) / o.fps);
        if (step.release) delays[pending] = step.delay;
        if (step.keep) {
            pending = i;
        } else {
            delays[i] = 0;
        }
    }
    // The last kept frame's delay comes from Finish at the clip's end: 10 frames at 5 fps end at 2
    // s.
    if (frames > 0) delays[pending] = timeline->Finish(static_cast<double>(frames) / o.fps);
    return delays;
}

std::string CheckRaw(const ToolOptions& o) {
    // Computed in 64 bits so that width times height times bytes per pixel cannot wrap before the
    // comparison.
    const std::uint64_t frameBytes = std::uint64_t{o.rawWidth} * o.rawHeight * BytesPerPixel(o.pixelFormat);
    if (frameBytes > kMaxFrameBytes) return "a raw frame of that size is too large";
    if (std::uint64_t{o.rawWidth} * o.rawHeight > o.maxPixels) {
        char text[160];
        std::snprintf(text, sizeof text, "a raw %ux%u frame is above the limit of %llu pixels (--max-pixels)",
                      o.rawWidth, o.rawHeight, static_cast<unsigned long long>(o.maxPixels));
        return text;
    }
    return {};
}

int ReadRawFrames(const ToolOptions& o, Progress* progress, Timeline* timeline, const AddRawFrame& add) {
    static const char* const kFormatNames[] = {"bgr24", "bgra", "rgb24", "rgba"};
    // The name is used only in the message for a partial frame, indexed by the pixel format's
    // value.
    const char* formatName = kFormatNames[static_cast<int>(o.pixelFormat)];
    const std::uint64_t frameBytes = std::uint64_t{o.rawWidth} * o.rawHeight * BytesPerPixel(o.pixelFormat);
    std::vector<std::uint8_t> buffer(static_cast<std::size_t>(frameBytes));
    std::size_t frames = 0;
    ReadResult pending;
    std::size_t pendingNumber = 0;
    for (;;) {
        // Each fread asks for exactly one whole frame.
        std::size_t got = std::fread(buffer.data(), 1, buffer.size(), stdin);
        if (std::ferror(stdin)) {
            return Fail(progress, kStandardInput, std::string("unreadable: ") + std::strerror(errno));
        }
        // Zero bytes means the input ended cleanly between frames.
        if (got == 0) break;
        // A partial last frame fails: 100 bytes of a 200-byte frame names frame frames + 1 and
        // says it ends 100 bytes into it.
        if (got < buffer.size()) {
            char text[240];
            std::snprintf(text, sizeof text,
                          "the input ends %zu bytes into frame %zu: it is not a whole number of %ux%u %s "
                          "frames of %llu bytes",
                          got, frames + 1, o.rawWidth, o.rawHeight, formatName,
                          static_cast<unsigned long long>(frameBytes));
            return Fail(progress, kStandardInput, text);
        }
        ReadResult read =
            Fit(o, ReadRaw(buffer.data(), got, o.rawWidth, o.rawHeight, o.pixelFormat, Background(o)));
        if (!read.ok()) return Fail(progress, kStandardInput, read.error);
        ++frames;
        // With --fps the frame numbered n is offered at (n - 1) / fps; a release sends the earlier
        // pending frame with its delay, and a kept frame becomes the new pending one.
        if (o.fps > 0) {
            Timeline::Step step = timeline->Offer(static_cast<double>(frames - 1) / o.fps);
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
        // progress is dereferenced here, so callers must pass a non-null Progress.
        progress->Update(frames);
    }
    // Input that ends before any whole frame fails.
    if (frames == 0) return Fail(progress, kStandardInput, "no frames: the input is empty");
    // The frame still pending takes its delay from Finish at frames / fps seconds.
    if (o.fps > 0) return add(pending, pendingNumber, timeline->Finish(static_cast<double>(frames) / o.fps));
    return 0;
}

}  // namespace brisolent::tool
