// The benchmark table: for each picture (a photograph, a rendered animation
// frame, flat graphics, noise; 1920x1080), every path of ours and every peer
// on the same pixels in one run, in Mpixel/s and output bytes, and our ratios
// to the peers; then each path over all four pictures ("all": their pixels
// over the sum of the times); then the peak resident size of long
// animations.
//
// Indexed: 8-bit frames (the picture mapped onto a 3-3-2 palette), our
// AddFrame against giflib and cgif in this process and Pillow's GIF writer
// timed inside its own Python process. Whole job: a 24-bit frame from
// BeginStream to SaveStream, in this process and through our command-line
// tool, against ImageMagick, ffmpeg and Pillow as whole processes reading
// the same raw pixels and writing a GIF (one thread each, as ours). Every
// figure is the best of several runs: the machine is shared.
#include <cgif.h>
#include <gif_lib.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "bench_content.h"
#include "brisolent.h"

namespace brisolent::bench {
namespace {

using Clock = std::chrono::steady_clock;

std::string g_dir;   // scratch directory for files
std::string g_data;  // the raw pictures
std::string g_tool;  // our command-line tool, when built

double Seconds(Clock::time_point since) { return std::chrono::duration<double>(Clock::now() - since).count(); }

// The best of `runs` timings of `work`.
double Best(int runs, const std::function<void()>& work) {
    double best = 1e30;
    for (int i = 0; i < runs; ++i) {
        auto start = Clock::now();
        work();
        best = std::min(best, Seconds(start));
    }
    return best;
}

std::size_t FileSize(const std::string& path) {
    struct stat st {};
    return stat(path.c_str(), &st) == 0 ? static_cast<std::size_t>(st.st_size) : 0;
}

bool Have(const std::string& program) {
    return std::system(("command -v " + program + " >/dev/null 2>&1").c_str()) == 0;
}

struct Result {
    std::string name;
    bool ours = false;
    bool ran = false;
    double mpixels = 0;
    std::size_t bytes = 0;
    bool goal = false;  // a peer the speed goal is set against
};

// A packed frame: header (and colour table), rows bottom row first.
struct Dib {
    std::vector<std::uint8_t> header;  // BITMAPINFOHEADER and table
    std::vector<std::uint8_t> rows;
    const BITMAPINFOHEADER* info() const { return reinterpret_cast<const BITMAPINFOHEADER*>(header.data()); }
};

Dib MakeDib(const Picture& p, bool indexed) {
    Dib dib;
    const int bits = indexed ? 8 : 24;
    const std::size_t stride = ((static_cast<std::size_t>(p.width) * bits + 31) / 32) * 4;
    dib.header.assign(40 + (indexed ? 1024 : 0), 0);
    BITMAPINFOHEADER h{};
    h.biSize = 40;
    h.biWidth = p.width;
    h.biHeight = p.height;
    h.biPlanes = 1;
    h.biBitCount = static_cast<std::uint16_t>(bits);
    std::memcpy(dib.header.data(), &h, sizeof h);
    dib.rows.assign(stride * p.height, 0);
    if (indexed) {
        const std::vector<std::uint8_t> rgb = Palette332Rgb();
        for (int i = 0; i < 256; ++i) {
            RGBQUAD q{rgb[3 * i + 2], rgb[3 * i + 1], rgb[3 * i], 0};
            std::memcpy(&dib.header[40 + 4 * i], &q, 4);
        }
        const std::vector<std::uint8_t> indices = Indexed332(p);
        for (int y = 0; y < p.height; ++y) {
            std::memcpy(&dib.rows[stride * (p.height - 1 - y)], &indices[static_cast<std::size_t>(y) * p.width],
                        p.width);
        }
    } else {
        for (int y = 0; y < p.height; ++y) {
            std::memcpy(&dib.rows[stride * (p.height - 1 - y)], &p.bgr[static_cast<std::size_t>(y) * p.width * 3],
                        static_cast<std::size_t>(p.width) * 3);
        }
    }
    return dib;
}

FrameOptions Options(int dither, bool localTable) {
    FrameOptions o{};
    o.localColorTable = localTable ? 1 : 0;
    o.dither = static_cast<std::uint8_t>(dither);
    return o;
}

// Indexed frames: AddFrame alone, into one open stream.
Result OursIndexed(const Picture& p, int runs) {
    Result r{"ours: AddFrame", true};
    const Dib dib = MakeDib(p, true);
    const FrameOptions options = Options(0, false);
    if (!BeginStream(dib.info(), 1)) return r;
    double best = Best(runs, [&] { AddFrame(dib.info(), dib.rows.data(), &options); });
    SaveStream(nullptr);
    // The bytes of a one-frame file.
    const std::string path = g_dir + "/ours-indexed.gif";
    BeginStream(dib.info(), 1);
    AddFrame(dib.info(), dib.rows.data(), &options);
    EndStream();
    SaveStream(path.c_str());
    r.ran = true;
    r.mpixels = p.width * p.height / best / 1e6;
    r.bytes = FileSize(path);
    return r;
}

int GiflibWrite(GifFileType* gif, const GifByteType*, int length) {
    *static_cast<std::size_t*>(gif->UserData) += static_cast<std::size_t>(length);
    return length;
}

Result Giflib(const Picture& p, int runs) {
    Result r{"giflib"};
    r.goal = true;
    const std::vector<std::uint8_t> rgb = Palette332Rgb();
    std::vector<GifColorType> colors(256);
    for (int i = 0; i < 256; ++i) colors[i] = {rgb[3 * i], rgb[3 * i + 1], rgb[3 * i + 2]};
    ColorMapObject* map = GifMakeMapObject(256, colors.data());
    std::vector<GifPixelType> indices = Indexed332(p);
    std::size_t bytes = 0;
    bool ok = true;
    double best = Best(runs, [&] {
        bytes = 0;
        int error = 0;
        GifFileType* gif = EGifOpen(&bytes, GiflibWrite, &error);
        ok = ok && gif != nullptr && EGifPutScreenDesc(gif, p.width, p.height, 8, 0, map) == GIF_OK &&
             EGifPutImageDesc(gif, 0, 0, p.width, p.height, false, nullptr) == GIF_OK;
        for (int y = 0; ok && y < p.height; ++y) {
            ok = EGifPutLine(gif, &indices[static_cast<std::size_t>(y) * p.width], p.width) == GIF_OK;
        }
        if (gif != nullptr) ok = EGifCloseFile(gif, &error) == GIF_OK && ok;
    });
    GifFreeMapObject(map);
    r.ran = ok;
    r.mpixels = p.width * p.height / best / 1e6;
    r.bytes = bytes;
    return r;
}

int CgifWrite(void* context, const std::uint8_t*, const std::size_t length) {
    *static_cast<std::size_t*>(context) += length;
    return 0;
}

Result Cgif(const Picture& p, int runs) {
    Result r{"cgif"};
    r.goal = true;
    std::vector<std::uint8_t> palette = Palette332Rgb();
    std::vector<std::uint8_t> indices = Indexed332(p);
    std::size_t bytes = 0;
    bool ok = true;
    double best = Best(runs, [&] {
        bytes = 0;
        CGIF_Config config = {};
        config.pGlobalPalette = palette.data();
        config.numGlobalPaletteEntries = 256;
        config.width = static_cast<std::uint16_t>(p.width);
        config.height = static_cast<std::uint16_t>(p.height);
        config.pWriteFn = CgifWrite;
        config.pContext = &bytes;
        CGIF* gif = cgif_newgif(&config);
        if (gif == nullptr) {
            ok = false;
            return;
        }
        CGIF_FrameConfig frame = {};
        frame.pImageData = indices.data();
        ok = cgif_addframe(gif, &frame) == CGIF_OK && ok;
        ok = cgif_close(gif) == CGIF_OK && ok;
    });
    r.ran = ok;
    r.mpixels = p.width * p.height / best / 1e6;
    r.bytes = bytes;
    return r;
}

Result PillowEncode(const Picture& p, int runs) {
    Result r{"Pillow (timed in Python)"};
    r.goal = true;
    const std::string command = "/usr/bin/python3 " BRISOLENT_BENCH_SOURCE "/pillow_peer.py encode " + g_data + "/" +
                                p.name + ".bgr " + std::to_string(p.width) + " " + std::to_string(p.height) + " " +
                                std::to_string(runs);
    FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr) return r;
    double seconds = 0;
    std::size_t bytes = 0;
    r.ran = std::fscanf(pipe, "%lf %zu", &seconds, &bytes) == 2 && seconds > 0;
    pclose(pipe);
    if (r.ran) {
        r.mpixels = p.width * p.height / seconds / 1e6;
        r.bytes = bytes;
    }
    return r;
}

// The whole job in this process: BeginStream to SaveStream into a file.
Result OursWhole(const Picture& p, int dither, int runs) {
    Result r{"ours: BeginStream..SaveStream", true};
    const Dib dib = MakeDib(p, false);
    const FrameOptions options = Options(dither, dither == 0);
    const std::string path = g_dir + "/ours-whole.gif";
    bool ok = true;
    double best = Best(runs, [&] {
        ok = ok && BeginStream(dib.info(), dither != 0) && AddFrame(dib.info(), dib.rows.data(), &options) &&
             EndStream() && SaveStream(path.c_str());
    });
    r.ran = ok;
    r.mpixels = p.width * p.height / best / 1e6;
    r.bytes = FileSize(path);
    return r;
}

// A whole process writing `output`; best wall time of `runs`.
Result Process(const std::string& name, const std::string& command, const std::string& output, const Picture& p,
               int runs, bool ours = false) {
    Result r{name, ours};
    bool ok = true;
    double best = Best(runs, [&] {
        std::remove(output.c_str());
        ok = ok && std::system(("{ " + command + "; } >/dev/null 2>&1").c_str()) == 0;
    });
    r.ran = ok && FileSize(output) > 0;
    r.mpixels = p.width * p.height / best / 1e6;
    r.bytes = FileSize(output);
    return r;
}

std::string Raw(const Picture& p) { return g_data + "/" + p.name + ".bgr"; }
std::string Size(const Picture& p) { return std::to_string(p.width) + "x" + std::to_string(p.height); }

Result Tool(const Picture& p, const char* mode, int runs) {
    const std::string out = g_dir + "/tool.gif";
    return Process("ours: brisolent tool (process)",
                   g_tool + " --raw " + Size(p) + " --dither " + mode + " -o " + out + " < " + Raw(p), out, p, runs,
                   true);
}

// With `discard`, the picture goes to ImageMagick's null: output, and a
// marker file stands for the output.
Result Magick(const Picture& p, const std::string& operation, const std::string& name, int runs,
              bool discard = false) {
    const std::string out = g_dir + "/magick.gif";
    const std::string command = "MAGICK_THREAD_LIMIT=1 convert-im6.q16 -size " + Size(p) + " -depth 8 bgr:" +
                                Raw(p) + " " + operation + " " + (discard ? "null: && printf x > " : "") + out;
    Result r = Process(name, command, out, p, runs);
    if (discard) r.bytes = 0;
    r.goal = !discard;
    return r;
}

Result Ffmpeg(const Picture& p, int runs) {
    const std::string out = g_dir + "/ffmpeg.gif";
    Result r = Process("ffmpeg palettegen+paletteuse",
                       "ffmpeg -v error -y -threads 1 -filter_threads 1 -f rawvideo -pix_fmt bgr24 -s " + Size(p) +
                           " -i " + Raw(p) + " -filter_complex \"split[a][b];[a]palettegen[p];[b][p]paletteuse\" " +
                           out,
                       out, p, runs);
    r.goal = true;
    return r;
}

Result PillowQuantize(const Picture& p, int runs) {
    const std::string out = g_dir + "/pillow.gif";
    return Process("Pillow quantize (process)",
                   "/usr/bin/python3 " BRISOLENT_BENCH_SOURCE "/pillow_peer.py quantize " + Raw(p) + " " +
                       std::to_string(p.width) + " " + std::to_string(p.height) + " " + out,
                   out, p, runs);
}

// One path over all the pictures, as the peers' figures "over all content"
// are given: the pixels of every picture over the sum of the times, for
// each implementation that ran on every picture.
struct Total {
    Result result;  // name, ours, goal and bytes summed
    double seconds = 0;
    double megapixels = 0;
    std::size_t pictures = 0;
};
std::vector<std::pair<std::string, std::vector<Total>>> g_totals;  // by path

void AddToTotals(const std::string& path, const std::vector<Result>& results, double megapixels) {
    auto totals = std::find_if(g_totals.begin(), g_totals.end(), [&](const auto& t) { return t.first == path; });
    if (totals == g_totals.end()) totals = g_totals.insert(g_totals.end(), {path, {}});
    for (const Result& r : results) {
        if (!r.ran || r.mpixels <= 0) continue;
        auto same = std::find_if(totals->second.begin(), totals->second.end(),
                                 [&](const Total& t) { return t.result.name == r.name; });
        if (same == totals->second.end()) {
            Total fresh;
            fresh.result = r;
            fresh.result.bytes = 0;
            same = totals->second.insert(totals->second.end(), fresh);
        }
        same->seconds += megapixels / r.mpixels;
        same->megapixels += megapixels;
        same->result.bytes += r.bytes;
        ++same->pictures;
    }
}

// The totals of the implementations that ran on all `pictures`.
std::vector<Result> Totals(const std::vector<Total>& totals, std::size_t pictures) {
    std::vector<Result> results;
    for (const Total& t : totals) {
        if (t.pictures != pictures) continue;
        Result r = t.result;
        r.mpixels = t.megapixels / t.seconds;
        results.push_back(r);
    }
    return results;
}

// "4.2x": `ours` over `peer`, or nothing when either is missing.
std::string Ratio(const Result& ours, double peer) {
    char text[32] = "";
    if (ours.ours && ours.ran && peer > 0) std::snprintf(text, sizeof text, "%.1fx", ours.mpixels / peer);
    return text;
}

// Prints one block of rows: ours first, then the peers, with the ratio of
// each of ours to the best peer the goal names (the whole job of each peer
// writing a GIF, or for indexed frames the fastest encoder) and to the
// fastest peer of all, which for ImageMagick may be its dither alone.
void PrintGroup(const std::string& content, const std::string& path, const std::vector<Result>& results) {
    double bestGoal = 0, bestPeer = 0;
    for (const Result& r : results) {
        if (r.ours || !r.ran) continue;
        bestPeer = std::max(bestPeer, r.mpixels);
        if (r.goal) bestGoal = std::max(bestGoal, r.mpixels);
    }
    for (const Result& r : results) {
        const std::string goal = Ratio(r, bestGoal), fastest = Ratio(r, bestPeer);
        char speed[32] = "-", bytes[32] = "-";
        if (r.ran) std::snprintf(speed, sizeof speed, "%.1f", r.mpixels);
        if (r.ran && r.bytes != 0) std::snprintf(bytes, sizeof bytes, "%zu", r.bytes);
        std::printf("| %-7s | %-10s | %-38s | %9s | %10s | %7s | %9s |\n", content.c_str(), path.c_str(),
                    r.name.c_str(), speed, bytes, r.ran ? goal.c_str() : "n/a", r.ran ? fastest.c_str() : "n/a");
    }
}

// Peak resident size of a child process that writes `frames` 1280x720
// frames (ordered dither of a picture moving across the screen) and
// discards the stream.
long PeakKilobytes(const Picture& p, int frames) {
    pid_t child = fork();
    if (child == 0) {
        constexpr int kWidth = 1280, kHeight = 720;
        Picture frame;
        frame.width = kWidth;
        frame.height = kHeight;
        frame.bgr.resize(static_cast<std::size_t>(kWidth) * kHeight * 3);
        Dib dib = MakeDib(frame, false);
        const FrameOptions options = Options(2, false);
        if (!BeginStream(dib.info(), 1)) _exit(1);
        WriteLoopExtension();
        const std::size_t stride = ((kWidth * 24 + 31) / 32) * 4;
        for (int f = 0; f < frames; ++f) {
            const int shift = (f * 7) % (p.width - kWidth);
            for (int y = 0; y < kHeight; ++y) {
                std::memcpy(&dib.rows[stride * y], &p.bgr[(static_cast<std::size_t>(y) * p.width + shift) * 3],
                            kWidth * 3);
            }
            if (!AddFrame(dib.info(), dib.rows.data(), &options)) _exit(1);
        }
        EndStream();
        _exit(SaveStream(nullptr) ? 0 : 1);
    }
    int status = 0;
    struct rusage usage {};
    if (child < 0 || wait4(child, &status, 0, &usage) != child || !WIFEXITED(status) ||
        WEXITSTATUS(status) != 0) {
        return -1;
    }
    return usage.ru_maxrss;
}

}  // namespace
}  // namespace brisolent::bench

int main(int argc, char** argv) {
    using namespace brisolent::bench;
    // `brisolent_bench quick` runs each figure fewer times.
    const bool quick = argc > 1 && std::strcmp(argv[1], "quick") == 0;
    const int inRuns = quick ? 2 : 5;
    const int processRuns = quick ? 1 : 3;
    const char* data = std::getenv("BRISOLENT_BENCH_DATA");
    g_data = data != nullptr ? data : BRISOLENT_BENCH_DATA;
    char pattern[] = "/tmp/brisolent-bench-XXXXXX";
    if (mkdtemp(pattern) == nullptr) return 1;
    g_dir = pattern;
    WriteCubePpm(g_dir + "/cube.ppm");
    const std::string tool = BRISOLENT_TOOL_PATH;
    g_tool = access(tool.c_str(), X_OK) == 0 ? tool : "";
    const bool magick = Have("convert-im6.q16"), ffmpeg = Have("ffmpeg");

    std::printf("1920x1080 frames, best of %d runs in process, %d as processes; Mpixel/s = megapixels per second "
                "of wall time.\n",
                inRuns, processRuns);
    if (g_tool.empty()) std::printf("(command-line tool not built: no process figure of ours)\n");
    std::printf("| content | path       | implementation                         |  Mpixel/s |      bytes | x goal  | x fastest |\n");
    std::printf("|---------|------------|----------------------------------------|-----------|------------|---------|-----------|\n");
    for (const Picture& p : Pictures()) {
        const double megapixels = p.width * p.height / 1e6;
        const std::vector<Result> indexed = {OursIndexed(p, inRuns), Giflib(p, inRuns), Cgif(p, inRuns),
                                             PillowEncode(p, inRuns)};
        PrintGroup(p.name, "indexed", indexed);
        AddToTotals("indexed", indexed, megapixels);
        struct WholePath {
            const char* path;
            int dither;
            const char* toolMode;
        };
        for (const WholePath& w : {WholePath{"ordered", 2, "ordered"}, WholePath{"diffusion", 1, "diffusion"},
                                   WholePath{"popularity", 0, "palette"}}) {
            std::vector<Result> results = {OursWhole(p, w.dither, inRuns)};
            if (!g_tool.empty()) results.push_back(Tool(p, w.toolMode, processRuns));
            // ImageMagick writing the GIF (the whole job, as the goal
            // counts it), and also dithering only: its GIF writer quantises
            // again, which takes most of its time.
            if (w.dither != 0 && magick) {
                const std::string op = w.dither == 2 ? "-ordered-dither o4x4,6"
                                                     : "-dither FloydSteinberg -remap " + g_dir + "/cube.ppm";
                const std::string name = w.dither == 2 ? "ImageMagick o4x4,6" : "ImageMagick Floyd-Steinberg";
                results.push_back(Magick(p, op, name + " to GIF", processRuns));
                results.push_back(Magick(p, op, name + ", no output", processRuns, true));
            }
            if (w.dither == 0) {
                if (ffmpeg) results.push_back(Ffmpeg(p, processRuns));
                results.push_back(PillowQuantize(p, processRuns));
            }
            PrintGroup(p.name, w.path, results);
            AddToTotals(w.path, results, megapixels);
        }
        std::fflush(stdout);
    }

    for (const auto& [path, totals] : g_totals) PrintGroup("all", path, Totals(totals, Pictures().size()));

    // Peak resident size against the number of frames.
    const Picture& photo = Pictures().front();
    std::printf("\nPeak resident size, 1280x720 ordered-dithered animation:");
    for (int frames : {5, quick ? 100 : 1000}) std::printf("  %d frames %ld KiB;", frames, PeakKilobytes(photo, frames));
    std::printf("\n");

    for (const char* name : {"/ours-indexed.gif", "/ours-whole.gif", "/tool.gif", "/magick.gif", "/ffmpeg.gif",
                             "/pillow.gif", "/cube.ppm"}) {
        std::remove((g_dir + name).c_str());
    }
    rmdir(g_dir.c_str());
    return 0;
}
