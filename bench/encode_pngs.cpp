// Writes PNG frames as one GIF through the encoder object, as a program
// using the library would: each PNG read and decoded (libspng) to RGBA and
// handed to brisolent_add_frame, the GIF written to a file. For
// bench/quality.py, which times the whole run beside ffmpeg's and gifski's
// on the same PNG files and scores what each GIF decodes to. Prints the
// seconds spent in the encoder (add_frame and finish) and the GIF's bytes,
// one key=value per field.
//
// brisolent_encode_pngs OUT.gif FRAME.png... [--palette adaptive|cube|popularity]
//     [--dither default|none|ordered|diffusion] [--colors N] [--quality N] [--optimize 0|-1] [--delay N]
#include <spng.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "brisolent.h"

namespace {

int Fail(const std::string& message) {
    std::fprintf(stderr, "brisolent_encode_pngs: %s\n", message.c_str());
    return 1;
}

// Appends to bytes rather than replacing them, so main clears file before each frame.
bool ReadFile(const char* path, std::vector<unsigned char>* bytes) {
    FILE* f = std::fopen(path, "rb");
    if (f == nullptr) return false;
    unsigned char chunk[1 << 16];
    std::size_t n;
    while ((n = std::fread(chunk, 1, sizeof chunk, f)) > 0) bytes->insert(bytes->end(), chunk, chunk + n);
    std::fclose(f);
    return true;
}

bool DecodePng(const std::vector<unsigned char>& file, std::vector<unsigned char>* rgba, std::uint32_t* width,
               std::uint32_t* height) {
    // Each call creates and frees its own context, while the rgba vector is reused from frame to
    // frame.
    spng_ctx* ctx = spng_ctx_new(0);
    if (ctx == nullptr) return false;
    spng_ihdr ihdr;
    std::size_t size = 0;
    bool ok = spng_set_png_buffer(ctx, file.data(), file.size()) == 0 && spng_get_ihdr(ctx, &ihdr) == 0 &&
              spng_decoded_image_size(ctx, SPNG_FMT_RGBA8, &size) == 0;
    if (ok) {
        rgba->resize(size);
        ok = spng_decode_image(ctx, rgba->data(), size, SPNG_FMT_RGBA8, 0) == 0;
        *width = ihdr.width;
        *height = ihdr.height;
    }
    spng_ctx_free(ctx);
    return ok;
}

// Returns the position of value in names, or -1 for an unknown word; main stores the result in
// config unchanged.
int Mode(const std::string& value, const char* const* names, int count) {
    for (int i = 0; i < count; ++i) {
        if (value == names[i]) return i;
    }
    return -1;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) return Fail("usage: OUT.gif FRAME.png... [options]");
    brisolent_config config{};
    // config{} zeroes every field not set below, and size records sizeof config for the library.
    config.size = sizeof config;
    config.path = argv[1];
    std::uint32_t delay = 4;
    std::vector<const char*> pngs;
    // The position of each word is the number stored in config: "default" stores 0 in both lists,
    // and "adaptive" stores 3 for the palette.
    static const char* const kPalettes[] = {"default", "cube", "popularity", "adaptive"};
    static const char* const kDithers[] = {"default", "none", "ordered", "diffusion"};
    for (int i = 2; i < argc; ++i) {
        const std::string arg = argv[i];
        // Any argument that does not start with -- is taken as a frame, so options and frames may
        // be given in any order.
        if (arg.rfind("--", 0) != 0) {
            pngs.push_back(argv[i]);
            continue;
        }
        // Every option takes a value, and i is advanced past that value on the next line.
        if (i + 1 == argc) return Fail(arg + " needs a value");
        const std::string value = argv[++i];
        if (arg == "--palette") {
            config.palette = Mode(value, kPalettes, 4);
        } else if (arg == "--dither") {
            config.dither = Mode(value, kDithers, 4);
        } else if (arg == "--colors") {
            config.colors = std::atoi(value.c_str());
        } else if (arg == "--quality") {
            config.quality = std::atoi(value.c_str());
        } else if (arg == "--optimize") {
            config.optimize = std::atoi(value.c_str());
        } else if (arg == "--delay") {
            delay = static_cast<std::uint32_t>(std::atoi(value.c_str()));
        } else {
            return Fail("unknown option " + arg);
        }
    }

    brisolent_encoder* encoder = nullptr;
    // No encoder exists yet, so the message is requested with a null handle.
    if (brisolent_new(&config, &encoder) != BRISOLENT_OK) return Fail(brisolent_error(nullptr));
    double encoding = 0;
    std::vector<unsigned char> file, rgba;
    for (const char* png : pngs) {
        file.clear();
        std::uint32_t width = 0, height = 0;
        if (!ReadFile(png, &file) || !DecodePng(file, &rgba, &width, &height)) {
            brisolent_free(encoder);
            return Fail(std::string("cannot read ") + png);
        }
        brisolent_frame frame{};
        frame.size = sizeof frame;
        frame.pixels = rgba.data();
        frame.width = width;
        frame.height = height;
        frame.format = BRISOLENT_RGBA8;
        frame.delay = delay;
        // Only add_frame and finish fall inside the timing; reading and decoding the PNGs are left
        // out.
        const auto start = std::chrono::steady_clock::now();
        const int code = brisolent_add_frame(encoder, &frame);
        encoding += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        if (code != BRISOLENT_OK) {
            // The message is copied into a string before brisolent_free, so it outlives the
            // encoder.
            const std::string reason = brisolent_error(encoder);
            brisolent_free(encoder);
            return Fail(reason);
        }
    }
    const auto start = std::chrono::steady_clock::now();
    const int code = brisolent_finish(encoder);
    encoding += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (code != BRISOLENT_OK) {
        const std::string reason = brisolent_error(encoder);
        brisolent_free(encoder);
        return Fail(reason);
    }
    brisolent_free(encoder);
    std::vector<unsigned char> gif;
    // The byte count comes from the file as written after brisolent_free. If the file cannot be
    // read, gif stays empty and 0 bytes are printed.
    ReadFile(argv[1], &gif);
    std::printf("encode_s=%.4f bytes=%zu\n", encoding, gif.size());
    return 0;
}
