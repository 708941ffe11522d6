// The command-line tool's readers on untrusted bytes; a frame they accept is
// handed to the library, as the tool would.
#include <cstddef>
#include <cstdint>

#include "brisolent.h"
#include "fuzz_input.h"
#include "readers.h"

namespace {

void Encode(const brisolent::tool::ReadResult& result) {
    if (!result.ok()) {
        if (result.error.empty()) __builtin_trap();
        return;
    }
    const brisolent::tool::Dib& dib = result.dib;
    if (dib.bits.size() < dib.stride() * dib.height()) __builtin_trap();  // the reader lied about its rows
    // Huge pictures are the readers' to size-check; encoding them under the
    // sanitizers would only time out.
    if (std::uint64_t{dib.width()} * dib.height() > (1u << 20)) return;
    FrameOptions options{};
    options.dither = 2;
    if (BeginStream(&dib.info.header, 1)) {
        AddFrame(&dib.info.header, dib.bits.data(), &options);
        EndStream();
        SaveStream(nullptr);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    brisolent::tool::Color background{255, 255, 255};
#if defined(BRISOLENT_FUZZ_BMP)
    Encode(brisolent::tool::ReadBmp(data, size, &background));
    Encode(brisolent::tool::ReadBmp(data, size, nullptr));  // alpha kept
#elif defined(BRISOLENT_FUZZ_PNG)
    Encode(brisolent::tool::ReadPng(data, size, &background));
    Encode(brisolent::tool::ReadPng(data, size, nullptr));
#elif defined(BRISOLENT_FUZZ_JPEG)
    Encode(brisolent::tool::ReadJpeg(data, size));
#else
    // Raw: a small size and a pixel format from the first bytes.
    brisolent::fuzz::Input in(data, size);
    std::uint32_t width = in.Byte() % 65, height = in.Byte() % 65;
    auto format = static_cast<brisolent::tool::PixelFormat>(in.Byte() % 4);
    std::size_t skip = size < 3 ? size : 3;
    Encode(brisolent::tool::ReadRaw(data + skip, size - skip, width, height, format, &background));
#endif
    return 0;
}
