// The inter-frame table: for each animation made by make_animations.py
// (screen recording, chart, slides, sprites over transparency, video), the
// encoder object with every frame whole (optimize -1) and with only what
// changed (optimize 0), beside `gifsicle -O3` of our whole-frame output, in
// bytes and time; then, with a loss threshold (max_error), bytes and SSIM
// beside `gifsicle -O3 --lossy=N` of the same whole-frame output. SSIM
// (scikit-image, through bench/ssim_frames.py) compares what a viewer sees
// at the start of each frame given with that frame. Times are the best of
// several rounds in which the two modes take turns. Headless Chromium, when
// present, checks that it shows each optimised GIF as Pillow composites it,
// and compares its screens with the whole one's (bench/chromium_frames.py).
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "brisolent.h"

namespace {

using Clock = std::chrono::steady_clock;
using Bytes = std::vector<std::uint8_t>;

struct Animation {
    std::string name;
    std::uint32_t width = 0, height = 0;
    std::vector<std::uint32_t> delays;
    std::vector<Bytes> frames;  // RGBA, top row first
};

std::uint32_t Le32(const std::uint8_t* p) { return p[0] | (p[1] << 8) | (p[2] << 16) | (std::uint32_t(p[3]) << 24); }

bool Load(const std::string& path, const std::string& name, Animation* a) {
    FILE* f = std::fopen(path.c_str(), "rb");
    if (f == nullptr) return false;
    std::uint8_t head[16];
    bool ok = std::fread(head, 1, 16, f) == 16 && std::memcmp(head, "BRAN", 4) == 0;
    if (ok) {
        a->name = name;
        a->width = Le32(head + 4);
        a->height = Le32(head + 8);
        const std::uint32_t count = Le32(head + 12);
        for (std::uint32_t i = 0; i < count && ok; ++i) {
            std::uint8_t d[4];
            Bytes rgba(static_cast<std::size_t>(a->width) * a->height * 4);
            ok = std::fread(d, 1, 4, f) == 4 && std::fread(rgba.data(), 1, rgba.size(), f) == rgba.size();
            a->delays.push_back(Le32(d));
            a->frames.push_back(std::move(rgba));
        }
    }
    std::fclose(f);
    return ok;
}

double Seconds(Clock::time_point since) { return std::chrono::duration<double>(Clock::now() - since).count(); }

int Collect(void* user, const void* data, std::size_t size) {
    auto* out = static_cast<Bytes*>(user);
    out->insert(out->end(), static_cast<const std::uint8_t*>(data), static_cast<const std::uint8_t*>(data) + size);
    return 0;
}

// The animation through the encoder object into memory; empty on failure.
Bytes Encode(const Animation& a, int optimize, int maxError, int dither) {
    Bytes out;
    brisolent_config c{};
    c.size = sizeof c;
    c.write = Collect;
    c.user = &out;
    c.optimize = optimize;
    c.max_error = maxError;
    c.dither = dither;
    brisolent_encoder* e = nullptr;
    int code = brisolent_new(&c, &e);
    for (std::size_t i = 0; i < a.frames.size() && code == 0; ++i) {
        brisolent_frame f{};
        f.size = sizeof f;
        f.pixels = a.frames[i].data();
        f.width = a.width;
        f.height = a.height;
        f.format = BRISOLENT_RGBA8;
        f.delay = a.delays[i];
        code = brisolent_add_frame(e, &f);
    }
    if (code == 0) code = brisolent_finish(e);
    if (code != 0) std::fprintf(stderr, "%s: %s\n", a.name.c_str(), brisolent_error(e));
    brisolent_free(e);
    return code == 0 ? out : Bytes{};
}

std::size_t FileSize(const std::string& path) {
    struct stat st {};
    return stat(path.c_str(), &st) == 0 ? static_cast<std::size_t>(st.st_size) : 0;
}

void WriteFile(const std::string& path, const Bytes& bytes) {
    FILE* f = std::fopen(path.c_str(), "wb");
    if (f == nullptr) return;
    std::fwrite(bytes.data(), 1, bytes.size(), f);
    std::fclose(f);
}

std::string g_dir, g_source;

// Mean SSIM of a GIF against the animation's frames, from ssim_frames.py.
double Ssim(const std::string& anim, const std::string& gif) {
    const std::string command = "/usr/bin/python3 " + g_source + "/ssim_frames.py " + anim + " " + gif;
    FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr) return -1;
    double value = -1;
    if (std::fscanf(pipe, "%lf", &value) != 1) value = -1;
    pclose(pipe);
    return value;
}

// gifsicle's output bytes and time for `options` on `input`.
std::size_t Gifsicle(const std::string& options, const std::string& input, const std::string& output, double* seconds) {
    const std::string command = "gifsicle " + options + " " + input + " -o " + output + " 2>/dev/null";
    const auto start = Clock::now();
    const int status = std::system(command.c_str());
    *seconds = Seconds(start);
    return status == 0 ? FileSize(output) : 0;
}

}  // namespace

int main(int argc, char** argv) {
    const std::string data = argc > 1 ? argv[1] : BRISOLENT_BENCH_DATA;
    g_source = BRISOLENT_BENCH_SOURCE;
    char dir[] = "/tmp/brisolent-optimize-XXXXXX";
    if (mkdtemp(dir) == nullptr) return 1;
    g_dir = dir;
    const bool gifsicle = std::system("command -v gifsicle >/dev/null 2>&1") == 0;
    // Each mode keeps its best time of the rounds, taken in turns: at least
    // three, and more while a row has had under half a second, so that a
    // short animation's best is not left to three tries on a shared machine.
    constexpr int kLeastRounds = 3, kMostRounds = 100;
    constexpr double kRowSeconds = 0.5;

    std::printf("Inter-frame work (encoder object, default palette: exact colours, else the adaptive palette)\n\n");
    std::printf("%-9s %9s %6s | %10s %10s %7s | %10s %7s | %8s %8s %6s\n", "content", "size", "frames", "whole B",
                "ours B", "saved", "gifsicle B", "ours/gs", "whole ms", "ours ms", "time x");
    std::vector<Animation> all;
    // The screen and the slides again under error diffusion, whose pattern
    // at one pixel depends on every pixel before it.
    const struct {
        const char* name;
        int dither;
    } rows[] = {{"screen", 0}, {"chart", 0}, {"slides", 0}, {"sprites", 0}, {"video", 0},
                {"screen", BRISOLENT_DITHER_DIFFUSION}, {"slides", BRISOLENT_DITHER_DIFFUSION}};
    for (const auto& row : rows) {
        Animation a;
        if (!Load(data + "/" + row.name + ".anim", row.name, &a)) {
            std::printf("%-8s missing (run bench/make_animations.py %s)\n", row.name, data.c_str());
            continue;
        }
        if (row.dither != 0) a.name += "+fs";
        Bytes whole, ours;
        double wholeTime = 1e30, oursTime = 1e30, spent = 0;
        for (int r = 0; r < kMostRounds && (r < kLeastRounds || spent < kRowSeconds); ++r) {
            auto start = Clock::now();
            whole = Encode(a, -1, 0, row.dither);
            const double wholeSeconds = Seconds(start);
            start = Clock::now();
            ours = Encode(a, 0, 0, row.dither);
            const double oursSeconds = Seconds(start);
            wholeTime = std::min(wholeTime, wholeSeconds);
            oursTime = std::min(oursTime, oursSeconds);
            spent += wholeSeconds + oursSeconds;
        }
        const std::string wholePath = g_dir + "/" + a.name + "-whole.gif";
        WriteFile(wholePath, whole);
        WriteFile(g_dir + "/" + a.name + "-ours.gif", ours);
        double gsTime = 0;
        const std::size_t gs = gifsicle ? Gifsicle("-O3", wholePath, g_dir + "/" + a.name + "-gs.gif", &gsTime) : 0;
        char size[32];
        std::snprintf(size, sizeof size, "%ux%u", a.width, a.height);
        std::printf("%-9s %9s %6zu | %10zu %10zu %6.1f%% | %10zu %7.2f | %8.1f %8.1f %6.2f\n", a.name.c_str(), size,
                    a.frames.size(), whole.size(), ours.size(), 100.0 * (1.0 - double(ours.size()) / whole.size()),
                    gs, gs ? double(ours.size()) / gs : 0.0, wholeTime * 1e3, oursTime * 1e3, oursTime / wholeTime);
        if (row.dither == 0) all.push_back(std::move(a));
    }

    std::fflush(stdout);
    // What headless Chromium shows of each, screen by screen over time,
    // against the whole frames (not the diffusion rows, which differ by
    // design: still areas keep their pattern).
    {
        std::string pairs;
        for (const Animation& a : all) {
            pairs += " " + g_dir + "/" + a.name + "-whole.gif " + g_dir + "/" + a.name + "-ours.gif";
        }
        std::printf("\nChromium (ImageDecoder, composited frames):\n");
        std::fflush(stdout);
        const std::string command = "/usr/bin/python3 " + g_source + "/chromium_frames.py" + pairs;
        if (std::system(command.c_str()) != 0) std::printf("  a decoder disagrees or the timing differs: see above\n");
    }
    // BRISOLENT_BENCH_QUICK: the first table only.
    if (std::getenv("BRISOLENT_BENCH_QUICK") != nullptr) all.clear();
    if (!all.empty()) std::printf("\nLoss threshold against gifsicle --lossy (both from the same frames; SSIM against the frames given)\n\n");
    if (!all.empty()) std::printf("%-8s | %-14s %10s %7s | %-22s %10s %7s\n", "content", "ours", "bytes", "SSIM", "gifsicle -O3",
                "bytes", "SSIM");
    for (const Animation& a : all) {
        // The screen and the slides are dithered onto the cube, whose pattern
        // rules their SSIM against the frames given: no measure of a
        // threshold there.
        if (a.name == "screen" || a.name == "slides") continue;
        const std::string anim = data + "/" + a.name + ".anim";
        const std::string wholePath = g_dir + "/" + a.name + "-whole.gif";
        std::printf("%-8s | %-14s %10zu %7.4f |\n", a.name.c_str(), "max_error 0", FileSize(g_dir + "/" + a.name + "-ours.gif"),
                    Ssim(anim, g_dir + "/" + a.name + "-ours.gif"));
        for (int maxError : {4, 12}) {
            const Bytes lossy = Encode(a, 0, maxError, 0);
            const std::string path = g_dir + "/" + a.name + "-lossy" + std::to_string(maxError) + ".gif";
            WriteFile(path, lossy);
            const double ssim = Ssim(anim, path);
            char label[32];
            std::snprintf(label, sizeof label, "max_error %d", maxError);
            std::printf("%-8s | %-14s %10zu %7.4f |", "", label, lossy.size(), ssim);
            // gifsicle's strongest setting whose SSIM is at least ours.
            if (gifsicle) {
                std::size_t bestBytes = 0;
                double bestSsim = 0;
                int bestLevel = 0;
                for (int level : {20, 60, 120, 200}) {
                    double t = 0;
                    const std::string out = g_dir + "/" + a.name + "-gs-lossy.gif";
                    const std::size_t bytes =
                        Gifsicle("-O3 --lossy=" + std::to_string(level), wholePath, out, &t);
                    const double s = Ssim(anim, out);
                    if (bytes != 0 && s >= ssim && (bestBytes == 0 || bytes < bestBytes)) {
                        bestBytes = bytes;
                        bestSsim = s;
                        bestLevel = level;
                    }
                }
                if (bestLevel != 0) {
                    std::printf(" --lossy=%-13d %10zu %7.4f", bestLevel, bestBytes, bestSsim);
                } else {
                    std::printf(" %-22s", "no level as good");
                }
            }
            std::printf("\n");
            std::fflush(stdout);
        }
    }
    std::string cleanup = "rm -rf " + g_dir;
    if (std::getenv("BRISOLENT_KEEP") == nullptr) std::system(cleanup.c_str());
    else std::printf("\nfiles kept in %s\n", g_dir.c_str());
    return 0;
}
