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
// the same raw pixels and writing a GIF (one thread each, as ours). The
// encoder object runs in both groups, from brisolent_new to brisolent_finish
// with its bytes handed to a write function. Every
// figure is the best of several runs, and the implementations of a group
// take turns: the machine is shared.
#include <cgif.h>
#include <gif_lib.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <utility>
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

// One implementation under measurement: `run` does the job once and says
// whether it worked; `done`, if any, fills in the bytes after the last run.
struct Contender {
    Contender(Result first, int runs) : result(std::move(first)), runsPerRound(runs) {}
    Result result;
    int runsPerRound;
    std::function<bool()> run;
    std::function<void(Result&)> done;
};

// Times the contenders in turn, `rounds` rounds of each one's runs, so that
// a slow spell of the shared machine falls on all of them alike rather than
// on whichever ran then. Each keeps its best time.
std::vector<Result> Measure(const std::vector<Contender>& contenders, int rounds, const Picture& p) {
    std::vector<double> best(contenders.size(), 1e30);
    std::vector<bool> ok(contenders.size(), true);
    for (int round = 0; round < rounds; ++round) {
        for (std::size_t i = 0; i < contenders.size(); ++i) {
            for (int k = 0; k < contenders[i].runsPerRound && ok[i]; ++k) {
                const auto start = Clock::now();
                ok[i] = contenders[i].run();
                best[i] = std::min(best[i], Seconds(start));
            }
        }
    }
    std::vector<Result> results;
    for (std::size_t i = 0; i < contenders.size(); ++i) {
        Result r = contenders[i].result;
        r.ran = ok[i];
        r.mpixels = p.width * p.height / best[i] / 1e6;
        if (contenders[i].done) contenders[i].done(r);
        results.push_back(r);
    }
    return results;
}

// Indexed frames: AddFrame alone, into one stream open for the whole
// measurement; the bytes are those of a one-frame file.
Contender OursIndexed(const Picture& p, int runs) {
    auto dib = std::make_shared<Dib>(MakeDib(p, true));
    auto open = std::make_shared<bool>(false);
    const FrameOptions options = Options(0, false);
    Contender c({"ours: AddFrame", true}, runs);
    c.run = [dib, open, options] {
        if (!*open) *open = BeginStream(dib->info(), 1) != 0;
        return *open && AddFrame(dib->info(), dib->rows.data(), &options) != 0;
    };
    c.done = [dib, open, options](Result& r) {
        if (*open) SaveStream(nullptr);
        const std::string path = g_dir + "/ours-indexed.gif";
        r.ran = r.ran && BeginStream(dib->info(), 1) && AddFrame(dib->info(), dib->rows.data(), &options) &&
                EndStream() && SaveStream(path.c_str());
        r.bytes = FileSize(path);
    };
    return c;
}

int BRISOLENT_CALL CountBytes(void* user, const void*, std::size_t size) {
    *static_cast<std::size_t*>(user) += size;
    return 0;
}

// A frame for the encoder object, with the memory it points to.
struct EncoderInput {
    std::vector<std::uint8_t> pixels, palette;
    brisolent_frame frame{};
};

// The encoder object with `write` (bytes counted, not kept): the whole job,
// brisolent_new to brisolent_finish. `optimize` -1 writes whole frames, as
// the peers do; 0 the inter-frame work.
Contender OursEncoder(const std::string& name, std::int32_t palette, std::int32_t dither,
                      std::shared_ptr<const EncoderInput> input, int runs, std::int32_t optimize = 0) {
    auto bytes = std::make_shared<std::size_t>(0);
    Contender c({name, true}, runs);
    c.run = [=] {
        *bytes = 0;
        brisolent_config config{};
        config.size = sizeof config;
        config.write = CountBytes;
        config.user = bytes.get();
        config.palette = palette;
        config.dither = dither;
        config.optimize = optimize;
        brisolent_encoder* encoder = nullptr;
        const bool ok = brisolent_new(&config, &encoder) == BRISOLENT_OK &&
                        brisolent_add_frame(encoder, &input->frame) == BRISOLENT_OK &&
                        brisolent_finish(encoder) == BRISOLENT_OK;
        brisolent_free(encoder);
        return ok;
    };
    c.done = [bytes](Result& r) { r.bytes = *bytes; };
    return c;
}

// Indexed: the 3-3-2 frame with its palette, as giflib and cgif get it;
// whole (optimize -1) or through the inter-frame work (0).
Contender OursEncoderIndexed(const Picture& p, int runs, std::int32_t optimize) {
    auto input = std::make_shared<EncoderInput>();
    input->pixels = Indexed332(p);
    const std::vector<std::uint8_t> rgb = Palette332Rgb();
    for (int i = 0; i < 256; ++i) input->palette.insert(input->palette.end(), {rgb[3 * i], rgb[3 * i + 1], rgb[3 * i + 2], 255});
    brisolent_frame& f = input->frame;
    f.size = sizeof f;
    f.pixels = input->pixels.data();
    f.width = static_cast<std::uint32_t>(p.width);
    f.height = static_cast<std::uint32_t>(p.height);
    f.format = BRISOLENT_INDEXED8;
    f.palette = input->palette.data();
    f.palette_size = 256;
    return OursEncoder(optimize == -1 ? "ours: encoder object, write, whole" : "ours: encoder object, write, optimised",
                       0, 0, input, runs, optimize);
}

// Whole job: the BGR8 picture itself.
Contender OursEncoderBgr(const Picture& p, std::int32_t palette, std::int32_t dither, int runs) {
    auto input = std::make_shared<EncoderInput>();
    input->pixels = p.bgr;
    brisolent_frame& f = input->frame;
    f.size = sizeof f;
    f.pixels = input->pixels.data();
    f.width = static_cast<std::uint32_t>(p.width);
    f.height = static_cast<std::uint32_t>(p.height);
    f.format = BRISOLENT_BGR8;
    return OursEncoder("ours: encoder object BGR8, write", palette, dither, input, runs);
}

int GiflibWrite(GifFileType* gif, const GifByteType*, int length) {
    *static_cast<std::size_t*>(gif->UserData) += static_cast<std::size_t>(length);
    return length;
}

Contender Giflib(const Picture& p, int runs) {
    const std::vector<std::uint8_t> rgb = Palette332Rgb();
    std::vector<GifColorType> colors(256);
    for (int i = 0; i < 256; ++i) colors[i] = {rgb[3 * i], rgb[3 * i + 1], rgb[3 * i + 2]};
    std::shared_ptr<ColorMapObject> map(GifMakeMapObject(256, colors.data()), GifFreeMapObject);
    auto indices = std::make_shared<std::vector<GifPixelType>>(Indexed332(p));
    auto bytes = std::make_shared<std::size_t>(0);
    Contender c({"giflib"}, runs);
    c.result.goal = true;
    c.run = [map, indices, bytes, width = p.width, height = p.height] {
        *bytes = 0;
        int error = 0;
        GifFileType* gif = EGifOpen(bytes.get(), GiflibWrite, &error);
        bool ok = gif != nullptr && EGifPutScreenDesc(gif, width, height, 8, 0, map.get()) == GIF_OK &&
                  EGifPutImageDesc(gif, 0, 0, width, height, false, nullptr) == GIF_OK;
        for (int y = 0; ok && y < height; ++y) {
            ok = EGifPutLine(gif, &(*indices)[static_cast<std::size_t>(y) * width], width) == GIF_OK;
        }
        if (gif != nullptr) ok = EGifCloseFile(gif, &error) == GIF_OK && ok;
        return ok;
    };
    c.done = [bytes](Result& r) { r.bytes = *bytes; };
    return c;
}

int CgifWrite(void* context, const std::uint8_t*, const std::size_t length) {
    *static_cast<std::size_t*>(context) += length;
    return 0;
}

Contender Cgif(const Picture& p, int runs) {
    auto palette = std::make_shared<std::vector<std::uint8_t>>(Palette332Rgb());
    auto indices = std::make_shared<std::vector<std::uint8_t>>(Indexed332(p));
    auto bytes = std::make_shared<std::size_t>(0);
    Contender c({"cgif"}, runs);
    c.result.goal = true;
    c.run = [palette, indices, bytes, width = p.width, height = p.height] {
        *bytes = 0;
        CGIF_Config config = {};
        config.pGlobalPalette = palette->data();
        config.numGlobalPaletteEntries = 256;
        config.width = static_cast<std::uint16_t>(width);
        config.height = static_cast<std::uint16_t>(height);
        config.pWriteFn = CgifWrite;
        config.pContext = bytes.get();
        CGIF* gif = cgif_newgif(&config);
        if (gif == nullptr) return false;
        CGIF_FrameConfig frame = {};
        frame.pImageData = indices->data();
        bool ok = cgif_addframe(gif, &frame) == CGIF_OK;
        return cgif_close(gif) == CGIF_OK && ok;
    };
    c.done = [bytes](Result& r) { r.bytes = *bytes; };
    return c;
}

// Pillow times its encoder inside its own process, best of `runs`; it
// cannot take turns with the others.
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
Contender OursWhole(const Picture& p, int dither, int runs) {
    auto dib = std::make_shared<Dib>(MakeDib(p, false));
    const FrameOptions options = Options(dither, dither == 0);
    const std::string path = g_dir + "/ours-whole.gif";
    Contender c({"ours: BeginStream..SaveStream", true}, runs);
    c.run = [dib, options, dither, path] {
        return BeginStream(dib->info(), dither != 0) && AddFrame(dib->info(), dib->rows.data(), &options) &&
               EndStream() && SaveStream(path.c_str());
    };
    c.done = [path](Result& r) { r.bytes = FileSize(path); };
    return c;
}

// A whole process writing `output`, once a round.
Contender Process(const std::string& name, const std::string& command, const std::string& output,
                  bool ours = false) {
    Contender c({name, ours}, 1);
    c.run = [command, output] {
        std::remove(output.c_str());
        return std::system(("{ " + command + "; } >/dev/null 2>&1").c_str()) == 0;
    };
    c.done = [output](Result& r) {
        r.bytes = FileSize(output);
        r.ran = r.ran && r.bytes > 0;
    };
    return c;
}

std::string Raw(const Picture& p) { return g_data + "/" + p.name + ".bgr"; }
std::string Size(const Picture& p) { return std::to_string(p.width) + "x" + std::to_string(p.height); }

Contender Tool(const Picture& p, const char* mode) {
    const std::string out = g_dir + "/tool.gif";
    return Process("ours: brisolent tool (process)",
                   g_tool + " --raw " + Size(p) + " --dither " + mode + " -o " + out + " < " + Raw(p), out, true);
}

// With `discard`, the picture goes to ImageMagick's null: output, and a
// marker file stands for the output.
Contender Magick(const Picture& p, const std::string& operation, const std::string& name, bool discard = false) {
    const std::string out = g_dir + (discard ? "/magick.marker" : "/magick.gif");
    const std::string command = "MAGICK_THREAD_LIMIT=1 convert-im6.q16 -size " + Size(p) + " -depth 8 bgr:" +
                                Raw(p) + " " + operation + " " + (discard ? "null: && printf x > " : "") + out;
    Contender c = Process(name, command, out);
    if (discard) {
        c.done = [out](Result& r) { r.ran = r.ran && FileSize(out) > 0; };
    }
    c.result.goal = !discard;
    return c;
}

Contender Ffmpeg(const Picture& p) {
    const std::string out = g_dir + "/ffmpeg.gif";
    Contender c = Process("ffmpeg palettegen+paletteuse",
                          "ffmpeg -v error -y -threads 1 -filter_threads 1 -f rawvideo -pix_fmt bgr24 -s " + Size(p) +
                              " -i " + Raw(p) +
                              " -filter_complex \"split[a][b];[a]palettegen[p];[b][p]paletteuse\" " + out,
                          out);
    c.result.goal = true;
    return c;
}

Contender PillowQuantize(const Picture& p) {
    const std::string out = g_dir + "/pillow.gif";
    return Process("Pillow quantize (process)",
                   "/usr/bin/python3 " BRISOLENT_BENCH_SOURCE "/pillow_peer.py quantize " + Raw(p) + " " +
                       std::to_string(p.width) + " " + std::to_string(p.height) + " " + out,
                   out);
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

// An animation for the threads table: `frames` windows of 1600x900 moving
// across a picture, as 3-3-2 indices with their palette or as BGR8.
struct Animation {
    std::string name;
    int width = 1600, height = 900;
    bool indexed = false;
    std::vector<std::vector<std::uint8_t>> frames;
    std::vector<std::uint8_t> palette;  // RGBA, indexed only
};

Animation MakeAnimation(const Picture& p, bool indexed, int frames) {
    Animation a;
    a.name = p.name;
    a.indexed = indexed;
    const std::vector<std::uint8_t> indices = indexed ? Indexed332(p) : std::vector<std::uint8_t>();
    const int bytes = indexed ? 1 : 3;
    for (int f = 0; f < frames; ++f) {
        const int dx = (f * 13) % (p.width - a.width), dy = (f * 5) % (p.height - a.height);
        std::vector<std::uint8_t> frame(static_cast<std::size_t>(a.width) * a.height * bytes);
        for (int y = 0; y < a.height; ++y) {
            const std::size_t from = (static_cast<std::size_t>(y + dy) * p.width + dx) * bytes;
            std::memcpy(&frame[static_cast<std::size_t>(y) * a.width * bytes],
                        indexed ? &indices[from] : &p.bgr[from], static_cast<std::size_t>(a.width) * bytes);
        }
        a.frames.push_back(std::move(frame));
    }
    if (indexed) {
        const std::vector<std::uint8_t> rgb = Palette332Rgb();
        for (int i = 0; i < 256; ++i) a.palette.insert(a.palette.end(), {rgb[3 * i], rgb[3 * i + 1], rgb[3 * i + 2], 255});
    }
    return a;
}

double CpuSeconds(clockid_t clock) {
    timespec t{};
    clock_gettime(clock, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

// The whole animation through the encoder object with `write`; the bytes
// (their count and a checksum) in *bytes and *sum, the processor time of the
// calling thread and of the whole process in *callerCpu and *allCpu. False
// on failure.
bool EncodeAnimation(const Animation& a, std::int32_t threads, std::int32_t optimize, std::size_t* bytes,
                     std::uint64_t* sum, double* callerCpu, double* allCpu) {
    const double caller0 = CpuSeconds(CLOCK_THREAD_CPUTIME_ID), all0 = CpuSeconds(CLOCK_PROCESS_CPUTIME_ID);
    // The checksum takes the bytes eight at a time, whatever pieces they
    // come in: a step a byte (a chain of multiplications) took a third of
    // one thread's time on noise, on the caller's thread, which made the
    // caller's share and the ratio of two threads to one the benchmark's.
    struct Out {
        std::size_t bytes = 0;
        std::uint64_t sum = 0;
        std::uint8_t pending[8] = {};
        void Mix(std::uint64_t word) { sum = (sum ^ word) * 1099511628211u; }
    } out;
    brisolent_config config{};
    config.size = sizeof config;
    config.write = [](void* user, const void* data, std::size_t size) {
        auto* o = static_cast<Out*>(user);
        const auto* b = static_cast<const std::uint8_t*>(data);
        std::size_t i = 0;
        for (; i < size && o->bytes % 8 != 0; ++i, ++o->bytes) {
            o->pending[o->bytes % 8] = b[i];
            if (o->bytes % 8 == 7) {
                std::uint64_t word;
                std::memcpy(&word, o->pending, 8);
                o->Mix(word);
            }
        }
        for (; i + 8 <= size; i += 8, o->bytes += 8) {
            std::uint64_t word;
            std::memcpy(&word, b + i, 8);
            o->Mix(word);
        }
        for (; i < size; ++i, ++o->bytes) o->pending[o->bytes % 8] = b[i];
        return 0;
    };
    config.user = &out;
    config.threads = threads;
    config.optimize = optimize;
    brisolent_encoder* encoder = nullptr;
    int code = brisolent_new(&config, &encoder);
    brisolent_frame frame{};
    frame.size = sizeof frame;
    frame.width = static_cast<std::uint32_t>(a.width);
    frame.height = static_cast<std::uint32_t>(a.height);
    frame.format = a.indexed ? BRISOLENT_INDEXED8 : BRISOLENT_BGR8;
    frame.palette = a.indexed ? a.palette.data() : nullptr;
    frame.palette_size = a.indexed ? 256 : 0;
    frame.delay = 4;
    for (std::size_t f = 0; f < a.frames.size() && code == BRISOLENT_OK; ++f) {
        frame.pixels = a.frames[f].data();
        code = brisolent_add_frame(encoder, &frame);
    }
    if (code == BRISOLENT_OK) code = brisolent_finish(encoder);
    brisolent_free(encoder);
    *callerCpu = CpuSeconds(CLOCK_THREAD_CPUTIME_ID) - caller0;
    *allCpu = CpuSeconds(CLOCK_PROCESS_CPUTIME_ID) - all0;
    std::uint64_t tail = 0;
    std::memcpy(&tail, out.pending, out.bytes % 8);
    out.Mix(tail);
    *bytes = out.bytes;
    *sum = out.sum;
    return code == BRISOLENT_OK;
}

// One thread against two on each content kind, 24 frames each: indexed
// frames and BGR8 (ordered dither onto the cube), whole and optimised. The
// checksum of the bytes must be the same with either. Taken in turns, best of
// `rounds`; the load average shows how busy the shared machine was. Beside
// the wall-time ratio, the processor times: with two threads, the caller's
// share of the process's time, and the bound that the times set on two idle
// cores (one thread's time over the larger of the caller's time and half the
// process's), which a busy machine does not show in wall time.
void ThreadsTable(int rounds) {
    constexpr int kFrames = 24;
    double load = 0;
    if (FILE* f = std::fopen("/proc/loadavg", "r")) {
        if (std::fscanf(f, "%lf", &load) != 1) load = 0;
        std::fclose(f);
    }
    std::printf("\nThe encoder object with write, %d frames of 1600x900 moving across each picture: one thread against "
                "two (threads = 2), best of %d taken in turns; load average %.1f at the start.\n",
                kFrames, rounds, load);
    std::printf("| content | frames  | optimize | 1 thread Mpixel/s | 2 threads Mpixel/s | x one thread | caller CPU | x bound, idle |      bytes | same bytes |\n");
    std::printf("|---------|---------|----------|-------------------|--------------------|--------------|------------|---------------|------------|------------|\n");
    for (const Picture& p : Pictures()) {
        for (bool indexed : {true, false}) {
            const Animation a = MakeAnimation(p, indexed, kFrames);
            const double megapixels = static_cast<double>(a.width) * a.height * kFrames / 1e6;
            for (std::int32_t optimize : {-1, 0}) {
                double best[2] = {1e30, 1e30}, caller[2] = {1e30, 1e30}, all[2] = {1e30, 1e30};
                std::size_t bytes[2] = {};
                std::uint64_t sum[2] = {};
                bool ok = true;
                for (int round = 0; round < rounds && ok; ++round) {
                    for (int t = 0; t < 2 && ok; ++t) {
                        const auto start = Clock::now();
                        double callerCpu = 0, allCpu = 0;
                        ok = EncodeAnimation(a, t == 0 ? 1 : 2, optimize, &bytes[t], &sum[t], &callerCpu, &allCpu);
                        best[t] = std::min(best[t], Seconds(start));
                        caller[t] = std::min(caller[t], callerCpu);
                        all[t] = std::min(all[t], allCpu);
                    }
                }
                if (!ok) {
                    std::printf("| %-7s | %-7s | %8d | failed |\n", p.name.c_str(), indexed ? "indexed" : "BGR8", optimize);
                    continue;
                }
                std::printf("| %-7s | %-7s | %8s | %17.1f | %18.1f | %11.2fx | %9.0f%% | %12.2fx | %10zu | %-10s |\n",
                            p.name.c_str(), indexed ? "indexed" : "BGR8", optimize == -1 ? "whole" : "0",
                            megapixels / best[0], megapixels / best[1], best[0] / best[1], 100 * caller[1] / all[1],
                            all[0] / std::max(caller[1], all[1] / 2), bytes[0],
                            bytes[0] == bytes[1] && sum[0] == sum[1] ? "yes" : "NO");
                std::fflush(stdout);
            }
        }
    }
}

// Writes `frames` 1280x720 frames (ordered dither of a picture moving
// across the screen) and discards the stream. Exit status 0 on success.
int WriteAnimation(int frames) {
    const Picture p = LoadPicture("photo");
    constexpr int kWidth = 1280, kHeight = 720;
    Picture frame;
    frame.width = kWidth;
    frame.height = kHeight;
    frame.bgr.resize(static_cast<std::size_t>(kWidth) * kHeight * 3);
    Dib dib = MakeDib(frame, false);
    const FrameOptions options = Options(2, false);
    if (!BeginStream(dib.info(), 1)) return 1;
    WriteLoopExtension();
    const std::size_t stride = ((kWidth * 24 + 31) / 32) * 4;
    for (int f = 0; f < frames; ++f) {
        const int shift = (f * 7) % (p.width - kWidth);
        for (int y = 0; y < kHeight; ++y) {
            std::memcpy(&dib.rows[stride * y], &p.bgr[(static_cast<std::size_t>(y) * p.width + shift) * 3],
                        kWidth * 3);
        }
        if (!AddFrame(dib.info(), dib.rows.data(), &options)) return 1;
    }
    EndStream();
    return SaveStream(nullptr) ? 0 : 1;
}

// The same animation through the encoder object, its bytes handed to a
// write function that only counts them.
int WriteEncoderAnimation(int frames, std::int32_t threads) {
    const Picture p = LoadPicture("photo");
    constexpr int kWidth = 1280, kHeight = 720;
    std::vector<std::uint8_t> pixels(static_cast<std::size_t>(kWidth) * kHeight * 3);
    std::size_t bytes = 0;
    brisolent_config config{};
    config.size = sizeof config;
    config.write = CountBytes;
    config.user = &bytes;
    config.threads = threads;
    brisolent_encoder* encoder = nullptr;
    if (brisolent_new(&config, &encoder) != BRISOLENT_OK) return 1;
    brisolent_frame frame{};
    frame.size = sizeof frame;
    frame.pixels = pixels.data();
    frame.width = kWidth;
    frame.height = kHeight;
    frame.format = BRISOLENT_BGR8;
    int code = BRISOLENT_OK;
    for (int f = 0; f < frames && code == BRISOLENT_OK; ++f) {
        const int shift = (f * 7) % (p.width - kWidth);
        for (int y = 0; y < kHeight; ++y) {
            std::memcpy(&pixels[static_cast<std::size_t>(y) * kWidth * 3],
                        &p.bgr[(static_cast<std::size_t>(y) * p.width + shift) * 3], kWidth * 3);
        }
        code = brisolent_add_frame(encoder, &frame);
    }
    if (code == BRISOLENT_OK) code = brisolent_finish(encoder);
    brisolent_free(encoder);
    return code == BRISOLENT_OK ? 0 : 1;
}

// The peak resident size of this process, in KiB (VmHWM), or -1.
long OwnPeakKilobytes() {
    FILE* status = std::fopen("/proc/self/status", "r");
    if (status == nullptr) return -1;
    long kilobytes = -1;
    char line[256];
    while (std::fgets(line, sizeof line, status) != nullptr) {
        if (std::sscanf(line, "VmHWM: %ld kB", &kilobytes) == 1) break;
    }
    std::fclose(status);
    return kilobytes;
}

// Peak resident size of a fresh process of this program that runs
// WriteAnimation and prints its own peak: a fresh process, so that none of
// this one's pictures and buffers count (a forked child's high-water mark
// would include them, even across exec).
long PeakKilobytes(const char* mode, int frames) {
    char self[4096];
    const ssize_t length = readlink("/proc/self/exe", self, sizeof self - 1);
    if (length <= 0) return -1;
    self[length] = '\0';
    FILE* child = popen(("'" + std::string(self) + "' " + mode + " " + std::to_string(frames)).c_str(), "r");
    if (child == nullptr) return -1;
    long kilobytes = -1;
    if (std::fscanf(child, "%ld", &kilobytes) != 1) kilobytes = -1;
    return pclose(child) == 0 ? kilobytes : -1;
}

// Every path of ours and every peer on each picture, then each path over
// all of them.
void MainTable(int inRuns, int rounds, bool magick, bool ffmpeg, bool indexedOnly) {
    std::printf("1920x1080 frames, each implementation's best of %d runs in process or %d as processes, taken in "
                "turns; Mpixel/s = megapixels per second of wall time.\n",
                inRuns * rounds, rounds);
    if (g_tool.empty()) std::printf("(command-line tool not built: no process figure of ours)\n");
    std::printf("| content | path       | implementation                         |  Mpixel/s |      bytes | x goal  | x fastest |\n");
    std::printf("|---------|------------|----------------------------------------|-----------|------------|---------|-----------|\n");
    for (const Picture& p : Pictures()) {
        const double megapixels = p.width * p.height / 1e6;
        std::vector<Result> indexed = Measure(
            {OursIndexed(p, inRuns), OursEncoderIndexed(p, inRuns, -1), OursEncoderIndexed(p, inRuns, 0),
             Giflib(p, inRuns), Cgif(p, inRuns)},
            rounds, p);
        indexed.push_back(PillowEncode(p, inRuns));
        PrintGroup(p.name, "indexed", indexed);
        AddToTotals("indexed", indexed, megapixels);
        if (indexedOnly) {
            std::fflush(stdout);
            continue;
        }
        struct WholePath {
            const char* path;
            int dither;
            const char* toolMode;
        };
        for (const WholePath& w : {WholePath{"ordered", 2, "ordered"}, WholePath{"diffusion", 1, "diffusion"},
                                   WholePath{"popularity", 0, "palette"}}) {
            const std::int32_t palette = w.dither == 0 ? BRISOLENT_PALETTE_POPULARITY : BRISOLENT_PALETTE_CUBE;
            const std::int32_t dither = w.dither == 2   ? BRISOLENT_DITHER_ORDERED
                                        : w.dither == 1 ? BRISOLENT_DITHER_DIFFUSION
                                                        : BRISOLENT_DITHER_NONE;
            std::vector<Contender> contenders = {OursWhole(p, w.dither, inRuns),
                                                 OursEncoderBgr(p, palette, dither, inRuns)};
            if (!g_tool.empty()) contenders.push_back(Tool(p, w.toolMode));
            // ImageMagick writing the GIF (the whole job, as the goal
            // counts it), and also dithering only: its GIF writer quantises
            // again, which takes most of its time.
            if (w.dither != 0 && magick) {
                const std::string op = w.dither == 2 ? "-ordered-dither o4x4,6"
                                                     : "-dither FloydSteinberg -remap " + g_dir + "/cube.ppm";
                const std::string name = w.dither == 2 ? "ImageMagick o4x4,6" : "ImageMagick Floyd-Steinberg";
                contenders.push_back(Magick(p, op, name + " to GIF"));
                contenders.push_back(Magick(p, op, name + ", no output", true));
            }
            if (w.dither == 0) {
                if (ffmpeg) contenders.push_back(Ffmpeg(p));
                contenders.push_back(PillowQuantize(p));
            }
            const std::vector<Result> results = Measure(contenders, rounds, p);
            PrintGroup(p.name, w.path, results);
            AddToTotals(w.path, results, megapixels);
        }
        std::fflush(stdout);
    }

    for (const auto& [path, totals] : g_totals) PrintGroup("all", path, Totals(totals, Pictures().size()));
}

}  // namespace
}  // namespace brisolent::bench

int main(int argc, char** argv) {
    using namespace brisolent::bench;
    // `brisolent_bench animation N` is the child of PeakKilobytes.
    if (argc > 2 && (std::strcmp(argv[1], "animation") == 0 || std::strncmp(argv[1], "encoder-animation", 17) == 0)) {
        const int frames = std::atoi(argv[2]);
        const std::int32_t threads = std::strcmp(argv[1], "encoder-animation-threads") == 0 ? 2 : 0;
        if ((argv[1][0] == 'a' ? WriteAnimation(frames) : WriteEncoderAnimation(frames, threads)) != 0) return 1;
        std::printf("%ld\n", OwnPeakKilobytes());
        return 0;
    }
    // `brisolent_bench indexed-job KIND [N [OPTIMIZE]]` writes picture KIND
    // as one indexed frame through the encoder object, N times (once if not
    // given), whole or with the given `optimize`, for counting instructions
    // under callgrind or page faults.
    if (argc > 2 && std::strcmp(argv[1], "indexed-job") == 0) {
        Contender job = OursEncoderIndexed(LoadPicture(argv[2]), 1, argc > 4 ? std::atoi(argv[4]) : -1);
        for (int i = 0; i < (argc > 3 ? std::atoi(argv[3]) : 1); ++i) {
            if (!job.run()) return 1;
        }
        return 0;
    }
    // `brisolent_bench threads-job KIND indexed|bgr THREADS [N [OPTIMIZE]]`
    // writes the threads table's animation of picture KIND N times (whole
    // frames, or with OPTIMIZE 0 only what changed), for perf by thread; it
    // prints the caller's and the process's processor seconds.
    if (argc > 4 && std::strcmp(argv[1], "threads-job") == 0) {
        const Animation a = MakeAnimation(LoadPicture(argv[2]), std::strcmp(argv[3], "indexed") == 0, 24);
        double caller = 0, all = 0;
        for (int i = 0; i < (argc > 5 ? std::atoi(argv[5]) : 1); ++i) {
            std::size_t bytes = 0;
            std::uint64_t sum = 0;
            double callerCpu = 0, allCpu = 0;
            const std::int32_t optimize = argc > 6 ? std::atoi(argv[6]) : -1;
            if (!EncodeAnimation(a, std::atoi(argv[4]), optimize, &bytes, &sum, &callerCpu, &allCpu)) return 1;
            caller += callerCpu;
            all += allCpu;
        }
        std::printf("caller %.3f s, process %.3f s\n", caller, all);
        return 0;
    }
    // `brisolent_bench quick` runs each figure fewer times; `brisolent_bench
    // threads` only the threads table and the peak resident sizes;
    // `brisolent_bench indexed` only the indexed frames of the main table.
    const bool quick = argc > 1 && std::strcmp(argv[1], "quick") == 0;
    const bool threadsOnly = argc > 1 && std::strcmp(argv[1], "threads") == 0;
    const bool indexedOnly = argc > 1 && std::strcmp(argv[1], "indexed") == 0;
    // Rounds of turns; in each, our in-process figures and the in-process
    // peers run inRuns times, processes once.
    const int inRuns = quick ? 2 : 5;
    const int rounds = quick ? 1 : 3;
    const char* data = std::getenv("BRISOLENT_BENCH_DATA");
    g_data = data != nullptr ? data : BRISOLENT_BENCH_DATA;
    char pattern[] = "/tmp/brisolent-bench-XXXXXX";
    if (mkdtemp(pattern) == nullptr) return 1;
    g_dir = pattern;
    WriteCubePpm(g_dir + "/cube.ppm");
    const std::string tool = BRISOLENT_TOOL_PATH;
    g_tool = access(tool.c_str(), X_OK) == 0 ? tool : "";
    const bool magick = Have("convert-im6.q16"), ffmpeg = Have("ffmpeg");

    if (!threadsOnly) MainTable(inRuns, rounds, magick, ffmpeg, indexedOnly);
    if (!indexedOnly) {
        ThreadsTable(quick ? 1 : 3);

        // Peak resident size against the number of frames.
        std::printf("\nPeak resident size of a process writing a 1280x720 ordered-dithered animation (with its "
                    "1920x1080 picture):\n");
        for (const char* mode : {"animation", "encoder-animation", "encoder-animation-threads"}) {
            std::printf("  %s:", mode[0] == 'a'                ? "the five functions, discarded"
                                 : std::strlen(mode) > 17 ? "the encoder object, write, threads = 2"
                                                          : "the encoder object, write");
            for (int frames : {5, quick ? 50 : 200, quick ? 100 : 1000}) {
                std::printf("  %d frames %ld KiB;", frames, PeakKilobytes(mode, frames));
            }
            std::printf("\n");
        }
    }

    for (const char* name : {"/ours-indexed.gif", "/ours-whole.gif", "/tool.gif", "/magick.gif", "/magick.marker", "/ffmpeg.gif",
                             "/pillow.gif", "/cube.ppm"}) {
        std::remove((g_dir + name).c_str());
    }
    rmdir(g_dir.c_str());
    return 0;
}
