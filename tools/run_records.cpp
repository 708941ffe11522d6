// The five stream functions: every frame record as the options set it, and
// the colour tables planned over all frames before the stream begins.
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <map>

#include "brisolent.h"
#include "readers.h"
#include "resample.h"
#include "run.h"

namespace brisolent::tool {

namespace {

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

std::string LibraryError(const char* what) { return std::string(what) + ": " + GetStreamError(); }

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
    // The stream functions reduce onto the cube (ordered unless diffusion is
    // asked for) or each frame's popularity palette; they have no adaptive
    // palette, so the cube stands in for it.
    f.dither = o.palette == Palette::kPopularity ? 0 : o.dither == Dither::kDiffusion ? 1 : 2;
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

}  // namespace

int RunFilesWithRecords(const ToolOptions& o, const std::vector<std::string>& files) {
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
        } else if (o.palette != Palette::kPopularity) {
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

int RunRawWithRecords(const ToolOptions& o) {
    if (std::string why = CheckRaw(o); !why.empty()) return Fail(nullptr, kStandardInput, why);
    DibInfo screen{};
    screen.header.biSize = sizeof(BITMAPINFOHEADER);
    std::uint32_t screenWidth = 0, screenHeight = 0;
    TargetSize(o.rawWidth, o.rawHeight, o.width, o.height, &screenWidth, &screenHeight);
    screen.header.biWidth = static_cast<std::int32_t>(screenWidth);
    screen.header.biHeight = static_cast<std::int32_t>(screenHeight);
    screen.header.biPlanes = 1;
    screen.header.biBitCount = 24;
    const bool localTable = o.localPalette || o.palette == Palette::kPopularity;

    OpenStream stream;
    Progress progress(!o.quiet && isatty(STDERR_FILENO) == 1, 0);
    if (int status = Begin(o, screen, !localTable, &stream)) return status;
    Timeline timeline;
    auto add = [&](const ReadResult& frame, std::size_t number, unsigned delay) {
        const FrameOptions frameOptions = MakeFrameOptions(o, localTable, delay);
        if (AddFrame(&frame.dib.info.header, frame.dib.bits.data(), &frameOptions)) return 0;
        char text[64];
        std::snprintf(text, sizeof text, "%s, frame %zu", kStandardInput, number);
        return Fail(&progress, text, LibraryError("the library refused the frame"));
    };
    if (int status = ReadRawFrames(o, &progress, &timeline, add)) return status;
    int status = Save(o, &stream, &progress);
    if (status == 0) NoteDropped(o, timeline, o.fps);
    return status;
}

}  // namespace brisolent::tool
