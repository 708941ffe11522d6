// The headers the library takes from callers.
#pragma once

#include "brisolent.h"

namespace brisolent::gif {

// Returns nullptr when `header` describes a picture the stream can hold, else
// a short reason. `maxWidth` is 65535 for a stream's first header; frames of
// 8 bits or more are reduced to 8-bit rows whose stride must fit in 16 bits,
// so they pass 65532.
const char* CheckHeader(const BITMAPINFOHEADER* header, int maxWidth);

// The low 16 bits of |biHeight|: negative heights mark top-down rows.
inline unsigned AbsoluteHeight(const BITMAPINFOHEADER* header) {
    long long h = header->biHeight;
    return static_cast<unsigned>(h < 0 ? -h : h);
}

}  // namespace brisolent::gif
