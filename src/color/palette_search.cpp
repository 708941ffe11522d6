#include "color/palette_search.h"

namespace brisolent::color {
namespace {

struct Table {
    RGBQUAD entries[256];
};

Table ToTable(const Palette& palette) {
    Table table{};
    for (std::uint32_t i = 0; i < palette.count && i < 256; ++i) {
        table.entries[i] = RGBQUAD{palette.colors[i].r, palette.colors[i].g, palette.colors[i].b, 0};
    }
    return table;
}

}  // namespace

PaletteSearch::PaletteSearch(const Palette& palette)
    : nearest_(ToTable(palette).entries, palette.count == 0 ? 1 : palette.count) {}

void PaletteSearch::Reset(const Palette& palette) {
    nearest_.Reset(ToTable(palette).entries, palette.count == 0 ? 1 : palette.count);
}

}  // namespace brisolent::color
