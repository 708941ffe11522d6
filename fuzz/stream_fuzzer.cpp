// Drives whole streams through the exported functions: headers, colour
// tables, rows and options from the input, every depth and path, several
// frames, and calls in any order. Every file saved is decoded by giflib and
// must show the screen and the frames the accepted calls made.
#include <gif_lib.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "brisolent.h"
#include "fuzz_input.h"

namespace {

using brisolent::fuzz::Input;

// Rows bigger than this are not handed in: long frames spend the time in the
// encoder's inner loop, which the small ones already cover.
constexpr std::uint64_t kMaxRows = 128u << 10;

// A header with the colour table it announces and nothing after it, so that
// the sanitizers see any read past the table.
std::vector<std::uint8_t> MakeHeader(Input& in) {
    static const std::uint16_t kDepths[] = {1, 2, 4, 8, 16, 24, 32};
    static const std::int32_t kOdd[] = {0, -1, 65535, 65536, INT_MIN, INT_MAX, -65535, -65536, 65532, 65533};
    BITMAPINFOHEADER h{};
    std::uint8_t shape = in.Byte();
    h.biSize = (shape & 0x80) ? in.U32() : 40;
    h.biBitCount = (shape & 0x40) ? in.U16() : kDepths[in.Byte() % 7];
    h.biPlanes = (shape & 0x20) ? in.U16() : 1;
    h.biWidth = (shape & 0x10) ? kOdd[in.Byte() % 10] : 1 + in.Byte() % 70;
    h.biHeight = (shape & 0x08) ? kOdd[in.Byte() % 10] : (1 + in.Byte() % 50) * ((shape & 0x04) ? -1 : 1);
    h.biClrUsed = (shape & 0x02) ? in.U32() : ((shape & 0x01) ? in.Byte() : 0);
    h.biCompression = in.Byte() & 3;
    // biClrUsed entries, or 2^biBitCount for an indexed header that says 0;
    // past 256 (which is refused) one more than the library may ever read.
    std::uint32_t entries = h.biClrUsed != 0 ? h.biClrUsed : (h.biBitCount <= 8 ? 1u << h.biBitCount : 0);
    if (entries > 257) entries = 257;
    std::vector<std::uint8_t> block(sizeof h + 4 * entries);
    std::memcpy(block.data(), &h, sizeof h);
    in.Fill(block.data() + sizeof h, 4 * entries);
    return block;
}

std::uint64_t RowsSize(const BITMAPINFOHEADER& h) {
    std::uint64_t stride = ((static_cast<std::uint64_t>(h.biBitCount) * h.biPlanes *
                                 static_cast<std::uint64_t>(static_cast<std::uint32_t>(h.biWidth)) +
                             31) >> 3) & ~std::uint64_t{3};
    std::int64_t height = h.biHeight;
    return stride * static_cast<std::uint64_t>(height < 0 ? -height : height);
}

// What the calls that succeeded promise the saved file holds.
struct Expected {
    bool open = false;
    bool ended = false;
    int width = 0, height = 0;
    int frames = 0;
};

int AbsoluteHeight(const BITMAPINFOHEADER& h) {
    long long height = h.biHeight;
    return static_cast<int>((height < 0 ? -height : height) & 0xFFFF);
}

// Fails the run when the saved file does not decode, or decodes to another
// screen size or frame count than the accepted calls made.
void CheckSaved(const std::string& path, const Expected& expected) {
    int error = 0;
    GifFileType* gif = DGifOpenFileName(path.c_str(), &error);
    if (gif == nullptr) {
        std::fprintf(stderr, "saved file does not open in giflib: %s\n", GifErrorString(error));
        __builtin_trap();
    }
    // giflib reports a file without frames as an error, having read it whole.
    bool decoded = DGifSlurp(gif) == GIF_OK || (gif->Error == D_GIF_ERR_NO_IMAG_DSCR && gif->ImageCount == 0);
    if (!decoded) std::fprintf(stderr, "saved file does not decode: %s\n", GifErrorString(gif->Error));
    bool same = decoded && gif->SWidth == expected.width && gif->SHeight == expected.height &&
                gif->ImageCount == expected.frames;
    if (decoded && !same) {
        std::fprintf(stderr, "saved file is %dx%d with %d frames, expected %dx%d with %d\n", gif->SWidth,
                     gif->SHeight, gif->ImageCount, expected.width, expected.height, expected.frames);
    }
    DGifCloseFile(gif, &error);
    if (!same) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const std::string path = "/tmp/brisolent-fuzz-" + std::to_string(getpid()) + ".gif";
    Input in(data, size);
    Expected expected;
    for (int step = 0; step < 16 && !in.empty(); ++step) {
        switch (in.Byte() % 8) {
            case 0:
            case 1: {
                std::vector<std::uint8_t> block = MakeHeader(in);
                const auto* header = reinterpret_cast<const BITMAPINFOHEADER*>(block.data());
                if (BeginStream(header, in.Byte() & 1) == 1) {
                    expected = Expected{true, false, header->biWidth & 0xFFFF, AbsoluteHeight(*header), 0};
                }
                break;
            }
            case 2:
                WriteLoopExtension();
                break;
            case 3:
            case 4:
            case 5: {
                std::vector<std::uint8_t> block = MakeHeader(in);
                const auto* header = reinterpret_cast<const BITMAPINFOHEADER*>(block.data());
                FrameOptions options;
                in.Fill(reinterpret_cast<std::uint8_t*>(&options), sizeof options);
                std::uint64_t length = RowsSize(*header);
                if (length > kMaxRows) break;
                // Each frame's rows in a block of exactly their size.
                std::vector<std::uint8_t> rows(length);
                in.Fill(rows.data(), rows.size());
                std::uint8_t nulls = in.Byte();
                int added = AddFrame((nulls & 0x30) == 0x30 ? nullptr : header,
                                     (nulls & 0x0C) == 0x0C ? nullptr : (rows.empty() ? data : rows.data()),
                                     (nulls & 0x03) == 0x03 ? nullptr : &options);
                if (added == 1) {
                    ++expected.frames;
                    expected.width = std::max(expected.width, header->biWidth & 0xFFFF);
                    expected.height = std::max(expected.height, AbsoluteHeight(*header));
                }
                break;
            }
            case 6:
                if (EndStream() == 1) expected.ended = true;
                break;
            case 7: {
                // Saving to a file syncs it to the device: keep it rare.
                bool toFile = (in.Byte() & 15) == 1;
                int saved = SaveStream(toFile ? path.c_str() : nullptr);
                if (saved == 1 && toFile) {
                    if (!expected.open || !expected.ended) {
                        std::fprintf(stderr, "a stream that was not ended was saved\n");
                        __builtin_trap();
                    }
                    CheckSaved(path, expected);
                }
                // A refused save of a stream that was not ended leaves it open;
                // any other save ends it.
                if (saved == 1 || (toFile && expected.ended)) expected = Expected{};
                break;
            }
        }
        // Every failure leaves a reason.
        if (GetStreamError() == nullptr) __builtin_trap();
    }
    SaveStream(nullptr);
    unlink(path.c_str());
    return 0;
}
