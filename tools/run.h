// What the tool does with its inputs once the command line is read, and the
// pieces its two ways of writing share.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <cstdint>
#include <string>
#include <vector>

#include "dib.h"
#include "options.h"
#include "timing.h"

namespace brisolent::tool {

// Nothing a reader accepts comes near this: the largest frame is kMaxFrameBytes.
constexpr std::uint64_t kMaxFileBytes = std::uint64_t{2} << 30;
// Frames decoded while planning are kept up to this many bytes, so that most
// runs read each file once.
constexpr std::uint64_t kKeepBudget = std::uint64_t{256} << 20;

// Frames done, frames per second and time left, on one line of standard
// error that redraws itself.
class Progress {
public:
    Progress(bool enabled, std::size_t total);
    void Update(std::size_t done);
    // Ends the progress line so that whatever follows starts on its own.
    void End();

private:
    using Clock = std::chrono::steady_clock;
    bool enabled_;
    std::size_t total_;
    Clock::time_point start_, last_;
    bool shown_ = false;
};

// Time done of the clip's time, the same way.
class TimeProgress {
public:
    TimeProgress(bool enabled, double total);
    void Update(double done);
    void End();

private:
    using Clock = std::chrono::steady_clock;
    bool enabled_;
    double total_;
    Clock::time_point last_;
    bool shown_ = false;
};

// Reports "brisolent: WHERE: WHY" (or "brisolent: WHY") and returns 1.
int Fail(Progress* progress, const std::string& where, const std::string& why);

// Seconds as M:SS.ss.
std::string ClockText(double seconds);

// Reads a frame file whole, after checking that it is a plain file no larger
// than any frame needs and that it starts like a picture.
bool ReadWholeFile(const std::string& path, std::vector<std::uint8_t>* bytes, std::string* error);
// A plain file that does not start like a picture.
bool IsVideoCandidate(const std::string& path);
// Why a frame of this header cannot be taken, found before its pixels are decoded.
std::string CheckShape(const std::vector<std::uint8_t>& bytes, const ToolOptions& o);
// Why the output cannot be written, found before any work is done.
std::string CheckOutput(const std::string& path);

// What alpha is composited onto, or null when alpha is kept.
const Color* Background(const ToolOptions& o);
// The frame at the size --width and --height ask for.
ReadResult Fit(const ToolOptions& o, ReadResult read);
// One frame file's picture as the GIF will hold it.
ReadResult Load(const std::vector<std::uint8_t>& bytes, const ToolOptions& o);

void WarnAboutDelay(const ToolOptions& o);
void NoteDropped(const ToolOptions& o, const Timeline& timeline, double fps);
// Each frame's delay, or 0 for a frame dropped from the timeline. --delay
// gives every frame the same delay.
std::vector<unsigned> PlanDelays(const ToolOptions& o, std::size_t frames, Timeline* timeline);

// Why raw frames of the options' size cannot be read, found before any work.
std::string CheckRaw(const ToolOptions& o);
// Reads raw frames from standard input until it ends, handing each kept
// frame to `add` with its number (from 1) and delay; with --fps a frame's
// delay is known once the next one arrives, so one frame waits. Returns 0,
// or the status of the first failure (reported).
using AddRawFrame = std::function<int(const ReadResult& frame, std::size_t number, unsigned delay)>;
int ReadRawFrames(const ToolOptions& o, Progress* progress, Timeline* timeline, const AddRawFrame& add);
// Where raw frames come from, for messages.
constexpr const char* kStandardInput = "standard input";

// Through the encoder object: pictures, raw frames, a video.
int RunFiles(const ToolOptions& o, const std::vector<std::string>& files);
int RunRaw(const ToolOptions& o);
int RunVideo(const ToolOptions& o, const std::string& path);

// Through the five stream functions, for the options that set frame records
// the encoder object chooses itself (--interlace, --transparent, --disposal,
// --user-input, --global-palette, --local-palette).
int RunFilesWithRecords(const ToolOptions& o, const std::vector<std::string>& files);
int RunRawWithRecords(const ToolOptions& o);

}  // namespace brisolent::tool
