#include "readers.h"

namespace brisolent::tool {

ReadResult ReadImage(const std::uint8_t* data, std::size_t size, Color background) {
    if (size >= 2 && data[0] == 'B' && data[1] == 'M') return ReadBmp(data, size, background);
    if (size >= 4 && data[0] == 0x89 && data[1] == 'P' && data[2] == 'N' && data[3] == 'G') {
        return ReadPng(data, size, background);
    }
    ReadResult result;
    result.error = size == 0 ? "empty file, not a BMP or PNG picture" : "not a BMP or PNG picture";
    return result;
}

}  // namespace brisolent::tool
