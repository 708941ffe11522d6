/*
 * Supplies the benchmark pictures at 1920x1080. Make reads NAME.bgr from the data directory and,
 * when that fails, fills the frame synthetically from a fixed seed, so every run sees the same
 * pixels. Pictures builds the four once and keeps them for the program's life, while LoadPicture
 * makes a new copy on each call. Indexed332 and Palette332Rgb are a matched pair: the first packs
 * each pixel into 3-3-2 bits, and the second expands each index back to RGB. WriteCubePpm emits
 * the 6x6x6 cube for other tools.
 */
#include "bench_content.h"

#include <cstdio>
#include <cstdlib>
#include <random>

namespace brisolent::bench {

namespace {

constexpr int kWidth = 1920, kHeight = 1080;

bool LoadRaw(const std::string& name, Picture* picture) {
    const char* dir = std::getenv("BRISOLENT_BENCH_DATA");
    // The environment variable, when set, overrides the directory compiled in as
    // BRISOLENT_BENCH_DATA. The file holds raw pixels with no header.
    std::string path = std::string(dir != nullptr ? dir : BRISOLENT_BENCH_DATA) + "/" + name + ".bgr";
    FILE* f = std::fopen(path.c_str(), "rb");
    if (f == nullptr) return false;
    picture->bgr.resize(static_cast<std::size_t>(kWidth) * kHeight * 3);
    // A file shorter than one full frame counts as missing, and Make then overwrites every byte
    // synthetically.
    bool whole = std::fread(picture->bgr.data(), 1, picture->bgr.size(), f) == picture->bgr.size();
    std::fclose(f);
    return whole;
}

Picture Make(const std::string& name) {
    Picture p;
    p.name = name;
    p.width = kWidth;
    p.height = kHeight;
    if (LoadRaw(name, &p)) return p;
    std::fprintf(stderr, "bench: no %s.bgr data, using a synthetic %s (run bench/make_content.py)\n", name.c_str(),
                 name.c_str());
    p.bgr.resize(static_cast<std::size_t>(kWidth) * kHeight * 3);
    // A fixed seed, restarted on every Make call, gives identical noise and render pictures on
    // every run.
    std::mt19937 random(1234);
    for (int y = 0; y < kHeight; ++y) {
        for (int x = 0; x < kWidth; ++x) {
            std::uint8_t* px = &p.bgr[(static_cast<std::size_t>(y) * kWidth + x) * 3];
            if (name == "noise") {
                std::uint32_t r = random();
                px[0] = r & 0xFF, px[1] = (r >> 8) & 0xFF, px[2] = (r >> 16) & 0xFF;
            } else if (name == "flat") {
                // bars of a chart on a white ground, with grid lines
                bool grid = (y % 120 == 0) || (x % 160 == 0);
                int bar = x / 160;
                // Each 160-column slot holds a bar in columns 31 to 129, and its height depends on
                // the slot. For slot 2, 2*83 % 900 + 100 = 266, so the bar fills rows 815 to 1079.
                bool inBar = (x % 160) > 30 && (x % 160) < 130 && y > kHeight - (bar * 83 % 900 + 100);
                std::uint8_t v = grid ? 200 : 255;
                px[0] = inBar ? static_cast<std::uint8_t>(40 * bar) : v;
                px[1] = inBar ? static_cast<std::uint8_t>(120 + bar * 9) : v;
                px[2] = inBar ? static_cast<std::uint8_t>(200 - bar * 15) : v;
            } else {
                // smooth shading with mild texture
                std::uint32_t r = random() & 15;
                px[0] = static_cast<std::uint8_t>((x * 255 / kWidth + r) & 0xFF);
                px[1] = static_cast<std::uint8_t>((y * 255 / kHeight + r) & 0xFF);
                px[2] = static_cast<std::uint8_t>(((x + y) * 255 / (kWidth + kHeight)) & 0xFF);
            }
        }
    }
    return p;
}

}  // namespace

Picture LoadPicture(const std::string& name) { return Make(name); }

const std::vector<Picture>& Pictures() {
    static const std::vector<Picture> pictures = {Make("photo"), Make("render"), Make("flat"), Make("noise")};
    return pictures;
}

std::vector<std::uint8_t> Indexed332(const Picture& picture) {
    std::vector<std::uint8_t> indices(static_cast<std::size_t>(picture.width) * picture.height);
    for (std::size_t i = 0; i < indices.size(); ++i) {
        const std::uint8_t* px = &picture.bgr[i * 3];
        // Red keeps its top 3 bits, green its top 3 and blue its top 2. For example, blue 255,
        // green 128 and red 200 give 0xC0 | 0x10 | 3 = 211.
        indices[i] = static_cast<std::uint8_t>((px[2] & 0xE0) | ((px[1] >> 3) & 0x1C) | (px[0] >> 6));
    }
    return indices;
}

std::vector<std::uint8_t> Palette332Rgb() {
    std::vector<std::uint8_t> rgb(768);
    for (int i = 0; i < 256; ++i) {
        // The inverse of Indexed332: index 211 expands to red 6*255/7 = 218, green 4*255/7 = 145
        // and blue 3*255/3 = 255.
        rgb[3 * i] = static_cast<std::uint8_t>((i >> 5) * 255 / 7);
        rgb[3 * i + 1] = static_cast<std::uint8_t>(((i >> 2) & 7) * 255 / 7);
        rgb[3 * i + 2] = static_cast<std::uint8_t>((i & 3) * 255 / 3);
    }
    return rgb;
}

bool WriteCubePpm(const std::string& path) {
    FILE* f = std::fopen(path.c_str(), "wb");
    if (f == nullptr) return false;
    std::fprintf(f, "P6\n216 1\n255\n");
    for (int n = 0; n < 216; ++n) {
        const std::uint8_t entry[3] = {static_cast<std::uint8_t>(51 * (n % 6)),
                                       static_cast<std::uint8_t>(51 * ((n / 6) % 6)),
                                       static_cast<std::uint8_t>(51 * (n / 36))};
        std::fwrite(entry, 1, 3, f);
    }
    return std::fclose(f) == 0;
}

}  // namespace brisolent::bench
