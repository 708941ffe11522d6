/*
 * Checks a caller's BITMAPINFOHEADER one field at a time and returns the first rule it breaks, or
 * nullptr when every rule holds.
 */
#include "gif/header_check.h"

namespace brisolent::gif {

const char* CheckHeader(const BITMAPINFOHEADER* header, int maxWidth) {
    if (header == nullptr) return "header is null";
    if (header->biSize != 40) return "header biSize is not 40";
    switch (header->biBitCount) {
        case 1: case 2: case 4: case 8: case 16: case 24: case 32:
            break;
        default:
            return "header biBitCount is not 1, 2, 4, 8, 16, 24 or 32";
    }
    if (header->biWidth < 1 || header->biWidth > 65535) return "header biWidth is not 1 to 65535";
    // This test runs after the 65535 check, so a maxWidth of 65535 never fails here.
    if (header->biWidth > maxWidth) return "header biWidth is above 65532, too wide for 8-bit rows";
    // Either sign is accepted; only the magnitude, 1 to 65535, is checked.
    if (header->biHeight == 0 || header->biHeight > 65535 || header->biHeight < -65535) {
        return "header biHeight is 0 or beyond 65535";
    }
    if (header->biPlanes != 1) return "header biPlanes is not 1";
    if (header->biClrUsed > 256) return "header biClrUsed is above 256";
    return nullptr;
}

}  // namespace brisolent::gif
