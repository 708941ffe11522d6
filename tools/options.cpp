/*
 * Holds the help text and turns argv into ToolOptions. ParseOptions walks the arguments once. It
 * takes each option's value from "--name=value" or from the next argument and checks its range on
 * the spot, using the small parsers above it. The first problem ends parsing with an English
 * message, and an empty string means success. After every argument is read, checks that span
 * several options run in a fixed order; they are skipped when --help or --version was given.
 */
#include "options.h"

#include <cmath>
#include <cstdlib>
#include <cstring>

namespace brisolent::tool {

// Returns a pointer to a string literal that stays valid for the whole run; main prints it
// unchanged.
const char* HelpText() {
    return R"(Usage: brisolent [options] -o OUT.gif INPUT...
       brisolent [options] --raw WxH [--pix-fmt FORMAT] -o OUT.gif < frames

Makes one GIF89a file from a video, from pictures, or from raw frames.

Video to GIF
  brisolent clip.mp4 --width 320 -o clip.gif
  brisolent talk.mkv --start 1:05 --duration 4 --fps 15 -o part.gif
  A video is an INPUT that is not a picture, given alone, in any container
  and codec FFmpeg's libraries read. Frames are taken at --fps by their
  timestamps, and the GIF plays exactly as long as the part taken.
  --start TIME          begin this far into the video (default 0); TIME is
                        seconds (2.5) or [H:]M:SS[.FFF]
  --duration TIME       take this much of it (default: to its end)
  --fps N               frames per second taken from it (default: the
                        video's own rate, at most 20)

Screenshots and pictures to GIF
  brisolent shots/ --fps 2 -o shots.gif
  brisolent 'frames/*.png' --width 640 -o anim.gif
  An INPUT is a BMP, PNG or JPEG file, a directory (its .bmp, .png and .jpg
  files) or a glob pattern; the files of a directory or a pattern are taken
  in natural order (frame2 before frame10), the rest as given.
    BMP   1, 2, 4 and 8 bits per pixel with a colour table, 16, 24 and 32
          bits; BI_RGB, BI_BITFIELDS (any masks), RLE4 and RLE8; bottom-up
          or top-down
    PNG   grey, palette, RGB, grey+alpha and RGBA, 1 to 16 bits per channel
    JPEG  baseline and progressive, colour or grey
  Only plain files are read. Frames of different sizes share a screen the
  size of the largest, at its top left corner unless --center.
  --fps N               frames per second (default 10, from 0.0016); each
                        frame starts at its own time rounded to hundredths,
                        so the delays add up to the length (15 fps: 7, 6, 7
                        ...); frames that would last under 2 hundredths,
                        which browsers slow down, are dropped with a note
  --delay CS            show every frame CS hundredths of a second instead
                        (0 to 65535); under 2 is written with a warning
  --center              centre each frame on the screen

Raw frames from another program
  ffmpeg -i in.mp4 -f rawvideo -pix_fmt rgba - |
      brisolent --raw 640x360 --pix-fmt rgba -o out.gif
  --raw WxH             read frames of W x H packed pixels from standard
                        input, top row first, until it ends (--fps and
                        --delay time them as pictures)
  --pix-fmt FORMAT      bgr24 (default), bgra, rgb24 or rgba

Size
  --width N             resize frames to N pixels wide (1 to 65532; default:
                        the input's size)
  --height N            resize frames to N pixels high (1 to 65532); with
                        only one of them the other side keeps the aspect
                        ratio, with both the frames take exactly that size.
                        Shrinking averages the pixels each output pixel
                        covers; enlarging uses a Lanczos-3 filter.
  Frames are 1 to 65535 pixels a side, and at most 65532 wide when they have
  8 bits per pixel or more under the frame-record options below.

Colours and transparency
  --palette KIND        how frames of more than 256 colours lose colours:
                          adaptive    a palette made for the pictures, kept
                                      from frame to frame while it still
                                      fits them (default)
                          cube        the fixed 6x6x6 colour cube
                          popularity  each frame's own 256 most used colours
                        Frames of 256 colours or fewer keep their colours.
                        The frame-record options use the cube for adaptive.
  --dither MODE         none, ordered (a pattern stable from frame to frame)
                        or diffusion (error diffusion); default: none on the
                        adaptive palette, ordered on the cube; the popularity
                        palette is not dithered. (--dither palette is the
                        earlier name of --palette popularity.)
  --colors N            colours per adaptive table, 2 to 256 (default 256)
  --quality N           adaptive palette effort, 1 to 100 (default 80): more
                        refinement passes, and stronger diffusion, as it rises
  --background COLOR    composite alpha onto COLOR: #RRGGBB, RRGGBB, white
                        or black (default: keep it; pixels below half alpha
                        become transparent, GIF having no partial alpha)

Size of the GIF
  By default each frame is written as what changed from the screen before
  it: the box around the changed pixels, unchanged pixels transparent, and a
  frame that changes nothing added to the time of the one before. The
  viewer sees exactly the frames given.
  --no-optimize         write every frame whole, as the whole screen
  --lossy N             leave a pixel as the screen shows it when its colour
                        is within N of it (0 to 255; default 0: lossless;
                        a step of N in each of red, green and blue is N);
                        a larger N gives a smaller file and leaves more of
                        each change out

Playback
  --loop                loop without end (default)
  --no-loop             play once

Output
  -o, --output FILE     the GIF to write (required). FILE appears only when
                        the GIF is whole: on failure an existing FILE is left
                        as it was. With -o - the GIF goes to standard output
                        as it is made (refused when that is a terminal); a
                        failure part-way leaves it cut short, exit status 1
  --max-pixels N        refuse frames of more than N pixels, before decoding
                        them (default 268435456, i.e. 16384 x 16384)
  --threads N           compress frames on N threads, the next file decoded
                        ahead on one more (0 to 64; default 2, and 1 for a
                        single picture; 0 or 1: one thread for all); the GIF
                        is the same with any number
  -q, --quiet           no progress, notes or warnings; errors are still
                        reported

Frame records
  These set the GIF's frame records directly. With any of them the GIF is
  written by the library's five stream functions, which write every frame
  whole (as --no-optimize; --lossy is refused): alpha is composited onto
  --background (white by default), and -o - and video are not available.
  --global-palette      one global colour table, local tables only for the
                        frames whose colours differ from it (the stream
                        functions' default)
  --local-palette       a local colour table in every frame
  --interlace           store frames interlaced
  --transparent INDEX   colour index 0 to 255 shown as transparent
  --disposal N          disposal method 0 to 7 after each frame (0: none,
                        1: keep, 2: restore background, 3: restore previous)
  --user-input          set the user input flag

Other
  -h, --help            this text
  -V, --version         the version

Progress (frames done of total, or time done of the video's) is shown on
standard error when it is a terminal.

Exit status: 0 when the GIF was written, 1 when an input or the output failed
(the message names the file and the reason), 2 for a wrong command line.
)";
}

namespace {

// Only digits pass, so the sign, whitespace and "0x" forms that strtoul would accept are refused.
// Leading zeros are fine: "007" is 7. The cap of 10 digits matches the digit count of the largest
// limit passed here, 4294836225.
bool ParseUnsigned(const std::string& text, unsigned long max, unsigned long* value) {
    if (text.empty() || text.find_first_not_of("0123456789") != std::string::npos || text.size() > 10) return false;
    *value = std::strtoul(text.c_str(), nullptr, 10);
    // Past max this returns false, though *value has already been written.
    return *value <= max;
}

// Splits at the first x or X. "640x360" and "640X360" both give 640 by 360, while "640x", "x360"
// and "0x10" (a zero width) are refused. Both sides must be 1 to kMaxSide.
bool ParseSize(const std::string& text, std::uint32_t* width, std::uint32_t* height) {
    std::size_t x = text.find_first_of("xX");
    unsigned long w = 0, h = 0;
    if (x == std::string::npos || !ParseUnsigned(text.substr(0, x), kMaxSide, &w) ||
        !ParseUnsigned(text.substr(x + 1), kMaxSide, &h) || w == 0 || h == 0) {
        return false;
    }
    *width = static_cast<std::uint32_t>(w);
    *height = static_cast<std::uint32_t>(h);
    return true;
}

// Seconds as S, S.FFF, M:SS(.FFF) or H:MM:SS(.FFF).
bool ParseTime(const std::string& text, double* seconds) {
    // Each colon-separated part is folded in as total * 60 + value. For example, "1:05" is 65
    // seconds, and "1:02:03.5" is (1 * 60 + 2) * 60 + 3.5 = 3723.5.
    double total = 0;
    std::size_t at = 0;
    int parts = 0;
    for (;;) {
        std::size_t colon = text.find(':', at);
        std::string part = text.substr(at, colon == std::string::npos ? std::string::npos : colon - at);
        const bool last = colon == std::string::npos;
        // Only the last part may hold a decimal point, and at most one. A lone ".", an empty part
        // as in "1::2", or a fourth part is refused. parts is counted only once the earlier tests
        // pass.
        if (part.empty() || part.find_first_not_of(last ? "0123456789." : "0123456789") != std::string::npos ||
            part.find('.') != part.rfind('.') || part == "." || ++parts > 3) {
            return false;
        }
        // strtod reads "5." as 5 and ".5" as 0.5.
        const double value = std::strtod(part.c_str(), nullptr);
        // Parts after the first must be under 60, so "1:60" is refused, while "90" alone is 90
        // seconds.
        if (parts > 1 && value >= 60) return false;
        total = total * 60 + value;
        if (last) break;
        at = colon + 1;
    }
    // A very long run of digits can make strtod return infinity, which isfinite catches.
    if (!std::isfinite(total) || total > 1e7) return false;
    *seconds = total;
    return true;
}

// Names are matched exactly, so "White" is refused. "#FF8000" gives 0xFF8000, which splits into
// red 255, green 128 and blue 0; each cast keeps the low 8 bits of its shift.
bool ParseColor(std::string text, Color* color) {
    if (text == "white") text = "ffffff";
    if (text == "black") text = "000000";
    if (!text.empty() && text[0] == '#') text.erase(0, 1);
    if (text.size() != 6 || text.find_first_not_of("0123456789abcdefABCDEF") != std::string::npos) return false;
    unsigned long value = std::strtoul(text.c_str(), nullptr, 16);
    color->red = static_cast<std::uint8_t>(value >> 16);
    color->green = static_cast<std::uint8_t>(value >> 8);
    color->blue = static_cast<std::uint8_t>(value);
    return true;
}

}  // namespace

// Options may come in any order, and a later option overrides an earlier one that sets the same
// field. Values are written into o as they are parsed, so o is partly filled when an error is
// returned.
std::string ParseOptions(int argc, char** argv, ToolOptions* o) {
    bool delayGiven = false, fpsGiven = false, pixelFormatGiven = false, onlyFrames = false;
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        // A word not starting with '-', an empty word, a lone "-" and everything after "--" are
        // frame arguments.
        if (onlyFrames || arg.empty() || arg[0] != '-' || arg == "-") {
            o->frames.push_back(arg);
            continue;
        }
        if (arg == "--") {
            onlyFrames = true;
            continue;
        }
        std::string value;
        bool hasInlineValue = false;
        // Only long options split at '='. "--output=a.gif" gives "--output" and "a.gif", while
        // "-o=a.gif" matches no option and is reported as unknown.
        if (arg.compare(0, 2, "--") == 0) {
            std::size_t equals = arg.find('=');
            if (equals != std::string::npos) {
                value = arg.substr(equals + 1);
                arg.erase(equals);
                hasInlineValue = true;
            }
        }
        // An inline value wins, even an empty one. Otherwise the next word is consumed whatever it
        // looks like, so "-o --fps" names the output "--fps".
        auto takeValue = [&](std::string* out) -> bool {
            if (hasInlineValue) {
                *out = value;
                return true;
            }
            if (i + 1 >= argc) return false;
            *out = argv[++i];
            return true;
        };
        // Flags refuse an inline value: "--loop=yes" gives "--loop takes no value".
        auto flag = [&](bool* target, bool setting) -> std::string {
            if (hasInlineValue) return arg + " takes no value";
            *target = setting;
            return {};
        };
        std::string error;
        unsigned long number = 0;
        if (arg == "-o" || arg == "--output") {
            // An empty name, as from "--output=", is refused as well.
            if (!takeValue(&o->output) || o->output.empty()) return arg + " needs a file name";
        } else if (arg == "--delay") {
            if (!takeValue(&value) || !ParseUnsigned(value, 65535, &number)) {
                return "--delay needs hundredths of a second, 0 to 65535";
            }
            o->delay = static_cast<unsigned>(number);
            // The local copy feeds the conflict check with --fps after the loop.
            delayGiven = o->delayGiven = true;
        } else if (arg == "--fps") {
            char* end = nullptr;
            double fps = 0;
            // When no value follows, value stays empty and end stays null, so the test below
            // refuses it. An empty inline value is caught the same way.
            if (takeValue(&value)) fps = std::strtod(value.c_str(), &end);
            // The delay is 100 / fps hundredths, rounded, and must be 0 to
            // 65535: checked before rounding, which cannot take a larger value.
            const double delay = fps > 0 ? 100.0 / fps : 0;
            // The negated comparisons also refuse NaN. Worked examples: 15 fps gives a delay of
            // 6.667, stored as 7; 0.0016 gives 62500; 0.0015 gives 66666.7 and is refused. A delay
            // of 65535.4 would round to 65535 and passes.
            if (value.empty() || end == nullptr || *end != '\0' || !std::isfinite(fps) || !(fps > 0) ||
                !(delay < 65535.5)) {
                return "--fps needs a number of frames per second, at least 0.0016 (a delay of at most 65535)";
            }
            // lround rounds halves away from zero, so 8 fps, a delay of 12.5, becomes 13.
            o->delay = static_cast<unsigned>(std::lround(delay));
            o->fps = fps;
            fpsGiven = true;
        } else if (arg == "--loop") {
            error = flag(&o->loop, true);
        } else if (arg == "--no-loop") {
            error = flag(&o->loop, false);
        } else if (arg == "--no-optimize") {
            error = flag(&o->optimize, false);
        } else if (arg == "--threads") {
            if (!takeValue(&value) || !ParseUnsigned(value, 64, &number)) {
                return "--threads needs a number of threads, 0 to 64";
            }
            o->threads = static_cast<unsigned>(number);
            o->threadsGiven = true;
        } else if (arg == "--lossy") {
            if (!takeValue(&value) || !ParseUnsigned(value, 255, &number)) {
                return "--lossy needs a colour distance, 0 to 255";
            }
            o->lossy = static_cast<unsigned>(number);
        } else if (arg == "--palette") {
            if (!takeValue(&value)) return "--palette needs adaptive, cube or popularity";
            // Values are matched exactly, case included.
            if (value == "adaptive") {
                o->palette = Palette::kAdaptive;
            } else if (value == "cube") {
                o->palette = Palette::kCube;
            } else if (value == "popularity") {
                o->palette = Palette::kPopularity;
            } else {
                return "--palette needs adaptive, cube or popularity, not '" + value + "'";
            }
        } else if (arg == "--dither") {
            if (!takeValue(&value)) return "--dither needs none, ordered or diffusion";
            if (value == "none") {
                o->dither = Dither::kNone;
            } else if (value == "ordered") {
                o->dither = Dither::kOrdered;
            } else if (value == "diffusion") {
                o->dither = Dither::kDiffusion;
            } else if (value == "palette") {
                // The name of the popularity palette in earlier versions.
                o->palette = Palette::kPopularity;
                // The dither is reset so the popularity check after the loop passes. A later
                // --dither ordered or diffusion is still refused there, while --dither none is
                // kept.
                o->dither = Dither::kDefault;
            } else {
                return "--dither needs none, ordered or diffusion, not '" + value + "'";
            }
        } else if (arg == "--colors") {
            // A nonzero colors or quality is what the check after the loop treats as given, since
            // zero never passes here.
            if (!takeValue(&value) || !ParseUnsigned(value, 256, &number) || number < 2) {
                return "--colors needs a number of colours, 2 to 256";
            }
            o->colors = static_cast<unsigned>(number);
        } else if (arg == "--quality") {
            if (!takeValue(&value) || !ParseUnsigned(value, 100, &number) || number < 1) {
                return "--quality needs a number, 1 to 100";
            }
            o->quality = static_cast<unsigned>(number);
        } else if (arg == "--global-palette") {
            // --global-palette and --local-palette write the same field, so the later one wins.
            // Every frame-record option also sets records, which the checks after the loop and
            // main consult.
            error = flag(&o->localPalette, false);
            o->records = true;
        } else if (arg == "--local-palette") {
            error = flag(&o->localPalette, true);
            o->records = true;
        } else if (arg == "--interlace") {
            error = flag(&o->interlace, true);
            o->records = true;
        } else if (arg == "--center") {
            error = flag(&o->center, true);
        } else if (arg == "--user-input") {
            error = flag(&o->userInput, true);
            o->records = true;
        } else if (arg == "--transparent") {
            if (!takeValue(&value) || !ParseUnsigned(value, 255, &number)) {
                return "--transparent needs a colour index, 0 to 255";
            }
            o->transparent = static_cast<int>(number);
            o->records = true;
        } else if (arg == "--disposal") {
            if (!takeValue(&value) || !ParseUnsigned(value, 7, &number)) return "--disposal needs a method, 0 to 7";
            o->disposal = static_cast<unsigned>(number);
            o->records = true;
        } else if (arg == "--background") {
            if (!takeValue(&value) || !ParseColor(value, &o->background)) {
                return "--background needs #RRGGBB, RRGGBB, white or black";
            }
            o->backgroundGiven = true;
        } else if (arg == "--raw") {
            // Raw frames are 24-bit.
            if (!takeValue(&value) || !ParseSize(value, &o->rawWidth, &o->rawHeight) ||
                o->rawWidth > kMaxDeepWidth) {
                // ParseSize allows widths up to 65535, so widths of 65533 to 65535 are refused
                // here by the kMaxDeepWidth check.
                return "--raw needs WIDTHxHEIGHT, width 1 to 65532, height 1 to 65535";
            }
            // raw set here is what later allows --pix-fmt and forbids frame arguments.
            o->raw = true;
        } else if (arg == "--pix-fmt") {
            if (!takeValue(&value)) return "--pix-fmt needs bgr24, bgra, rgb24 or rgba";
            if (value == "bgr24") {
                o->pixelFormat = PixelFormat::kBgr24;
            } else if (value == "bgra") {
                o->pixelFormat = PixelFormat::kBgra;
            } else if (value == "rgb24") {
                o->pixelFormat = PixelFormat::kRgb24;
            } else if (value == "rgba") {
                o->pixelFormat = PixelFormat::kRgba;
            } else {
                return "--pix-fmt needs bgr24, bgra, rgb24 or rgba, not '" + value + "'";
            }
            // Checked after the loop: --pix-fmt without --raw is refused.
            pixelFormatGiven = true;
        } else if (arg == "--start" || arg == "--duration") {
            double seconds = 0;
            // --start accepts 0, but --duration must be above it, so "--duration 0:00" is refused.
            if (!takeValue(&value) || !ParseTime(value, &seconds) || (arg == "--duration" && !(seconds > 0))) {
                return arg + " needs a time: seconds (2.5) or [H:]M:SS[.FFF], " +
                       (arg == "--duration" ? "above 0" : "0 or more");
            }
            (arg == "--start" ? o->start : o->duration) = seconds;
        } else if (arg == "--width" || arg == "--height") {
            // Width and height share the kMaxDeepWidth limit.
            if (!takeValue(&value) || !ParseUnsigned(value, kMaxDeepWidth, &number) || number == 0) {
                return arg + " needs a number of pixels, 1 to 65532";
            }
            (arg == "--width" ? o->width : o->height) = static_cast<std::uint32_t>(number);
        } else if (arg == "--max-pixels") {
            // The limit is kMaxSide squared, 65535 * 65535 = 4294836225, the pixel count of the
            // largest frame the two sides allow.
            if (!takeValue(&value) || !ParseUnsigned(value, std::uint64_t{kMaxSide} * kMaxSide, &number) ||
                number == 0) {
                return "--max-pixels needs a number of pixels, 1 to 4294836225";
            }
            o->maxPixels = number;
        } else if (arg == "-q" || arg == "--quiet") {
            error = flag(&o->quiet, true);
        } else if (arg == "-h" || arg == "--help") {
            error = flag(&o->help, true);
        } else if (arg == "-V" || arg == "--version") {
            error = flag(&o->version, true);
        } else {
            // Uses argv[i] rather than arg, so the message shows any "=value" part: "--colour=red"
            // is reported whole.
            return "unknown option '" + std::string(argv[i]) + "'";
        }
        // Flag errors are returned here, after the branch that produced them.
        if (!error.empty()) return error;
    }
    // --help or --version succeeds even without -o or frames, though a bad option value met
    // earlier has already been returned.
    if (o->help || o->version) return {};
    // Refused whichever of the two came first.
    if (delayGiven && fpsGiven) return "give --delay or --fps, not both";
    // Only a nonzero --lossy conflicts: "--lossy 0 --no-optimize" is accepted.
    if (o->lossy > 0 && !o->optimize) return "--lossy works on what changed between frames; remove --no-optimize";
    if (o->lossy > 0 && o->records) {
        return "--lossy is not available with --interlace, --transparent, --disposal, --user-input, "
               "--global-palette or --local-palette, which write every frame whole";
    }
    if ((o->colors != 0 || o->quality != 0) && (o->palette != Palette::kAdaptive || o->records)) {
        return "--colors and --quality shape the adaptive palette; they do not apply to --palette cube or "
               "popularity, nor with the frame-record options";
    }
    // Dither::kDefault, as --dither palette leaves it, passes; only an explicit ordered or
    // diffusion is refused.
    if (o->palette == Palette::kPopularity && (o->dither == Dither::kOrdered || o->dither == Dither::kDiffusion)) {
        return "the popularity palette is not dithered; remove --dither or use --dither none";
    }
    if (pixelFormatGiven && !o->raw) return "--pix-fmt describes --raw input; give --raw WxH too";
    // The output is required in every mode, raw included.
    if (o->output.empty()) return "no output file: give -o OUT.gif";
    // --raw and frame arguments exclude each other, and one of the two must supply the frames.
    if (o->raw && !o->frames.empty()) return "--raw reads frames from standard input; remove the FRAME arguments";
    if (!o->raw && o->frames.empty()) return "no frames: give BMP, PNG or JPEG files, directories or patterns";
    return {};
}

}  // namespace brisolent::tool
