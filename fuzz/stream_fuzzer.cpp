// Drives whole streams through the exported functions: headers, colour
// tables, rows and options from the input, every depth and path, several
// frames, and calls in any order.
#include <unistd.h>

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

struct HeaderBlock {
    BITMAPINFOHEADER header;
    RGBQUAD table[256];
};

void MakeHeader(Input& in, HeaderBlock* block) {
    static const std::uint16_t kDepths[] = {1, 2, 4, 8, 16, 24, 32};
    static const std::int32_t kOdd[] = {0, -1, 65535, 65536, INT_MIN, INT_MAX, -65535, -65536, 65532, 65533};
    std::memset(block, 0, sizeof *block);
    BITMAPINFOHEADER& h = block->header;
    std::uint8_t shape = in.Byte();
    h.biSize = (shape & 0x80) ? in.U32() : 40;
    h.biBitCount = (shape & 0x40) ? in.U16() : kDepths[in.Byte() % 7];
    h.biPlanes = (shape & 0x20) ? in.U16() : 1;
    h.biWidth = (shape & 0x10) ? kOdd[in.Byte() % 10] : 1 + in.Byte() % 70;
    h.biHeight = (shape & 0x08) ? kOdd[in.Byte() % 10] : (1 + in.Byte() % 50) * ((shape & 0x04) ? -1 : 1);
    h.biClrUsed = (shape & 0x02) ? in.U32() : ((shape & 0x01) ? in.Byte() : 0);
    h.biCompression = in.Byte() & 3;
    in.Fill(reinterpret_cast<std::uint8_t*>(block->table), sizeof block->table);
}

std::uint64_t RowsSize(const BITMAPINFOHEADER& h) {
    std::uint64_t stride = ((static_cast<std::uint64_t>(h.biBitCount) * h.biPlanes *
                                 static_cast<std::uint64_t>(static_cast<std::uint32_t>(h.biWidth)) +
                             31) >> 3) & ~std::uint64_t{3};
    std::int64_t height = h.biHeight;
    return stride * static_cast<std::uint64_t>(height < 0 ? -height : height);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const std::string path = "/tmp/brisolent-fuzz-" + std::to_string(getpid()) + ".gif";
    Input in(data, size);
    HeaderBlock block;
    std::vector<std::uint8_t> rows;
    for (int step = 0; step < 16 && !in.empty(); ++step) {
        switch (in.Byte() % 8) {
            case 0:
            case 1:
                MakeHeader(in, &block);
                BeginStream(&block.header, in.Byte() & 1);
                break;
            case 2:
                WriteLoopExtension();
                break;
            case 3:
            case 4:
            case 5: {
                MakeHeader(in, &block);
                FrameOptions options;
                in.Fill(reinterpret_cast<std::uint8_t*>(&options), sizeof options);
                std::uint64_t length = RowsSize(block.header);
                if (length > kMaxRows) break;
                rows.resize(length);
                in.Fill(rows.data(), rows.size());
                std::uint8_t nulls = in.Byte();
                AddFrame((nulls & 0x30) == 0x30 ? nullptr : &block.header,
                         (nulls & 0x0C) == 0x0C ? nullptr : (rows.empty() ? data : rows.data()),
                         (nulls & 0x03) == 0x03 ? nullptr : &options);
                break;
            }
            case 6:
                EndStream();
                break;
            case 7:
                // Saving to a file syncs it to the device: keep it rare.
                SaveStream((in.Byte() & 15) == 1 ? path.c_str() : nullptr);
                break;
        }
        // Every failure leaves a reason.
        if (GetStreamError() == nullptr) __builtin_trap();
    }
    SaveStream(nullptr);
    unlink(path.c_str());
    return 0;
}
