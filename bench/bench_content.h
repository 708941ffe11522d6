// Benchmark pictures: 1920x1080 frames of real and synthetic content, as
// 24-bit bottom-up rows (blue, green, red) and reduced to 8-bit indices.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace brisolent::bench {

struct Picture {
    std::string name;
    int width = 0, height = 0;
    std::vector<std::uint8_t> bgr;  // width x height x 3, top row first, no padding
};

// "photo" (a photograph), "render" (a frame of a rendered animation), "flat"
// (chart-like graphics), "noise" (seeded random colours): from the data made
// by bench/make_content.py when present, else synthetic stand-ins.
const std::vector<Picture>& Pictures();
// One of them alone.
Picture LoadPicture(const std::string& name);

// The picture as 8-bit indices, top row first: each pixel mapped onto a
// 256-colour palette (3-3-2 bits), and the palette in RGB order.
std::vector<std::uint8_t> Indexed332(const Picture& picture);
std::vector<std::uint8_t> Palette332Rgb();

// Writes the 216 colours of the 6x6x6 cube as a 216x1 PPM, for peers that
// remap onto a palette picture. False when the file cannot be written.
bool WriteCubePpm(const std::string& path);

}  // namespace brisolent::bench
