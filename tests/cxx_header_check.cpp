// The public header as a C++ program sees it.
#include "brisolent.h"
#include "brisolent.hpp"

#include <cstdio>
#include <cstring>
#include <type_traits>

static_assert(std::is_same<decltype(&BeginStream), int32_t (*)(const BITMAPINFOHEADER*, int32_t)>::value,
              "BeginStream signature");
static_assert(std::is_same<decltype(&AddFrame),
                           int32_t (*)(const BITMAPINFOHEADER*, const void*, const FrameOptions*)>::value,
              "AddFrame signature");

int main() {
    // Out of order: no stream has begun.
    if (EndStream() != 0 || std::strcmp(GetStreamError(), "no stream is open") != 0) return 1;
    if (SaveStream(nullptr) != 0) return 1;
    std::puts("1 passed, 0 failed");
    return 0;
}
