// The C boundary: each export forwards to the one AnimationWriter, and no
// exception crosses it.
#include "api/animation_writer.h"
#include "brisolent.h"

namespace {

brisolent::api::AnimationWriter g_writer;

template <typename Call>
int32_t Guarded(Call call) {
    try {
        return call();
    } catch (...) {
        return g_writer.Fail("internal error");
    }
}

}  // namespace

extern "C" {

BRISOLENT_API int32_t BRISOLENT_CALL BeginStream(const BITMAPINFOHEADER* header, int32_t globalColorTable) {
    return Guarded([&] { return g_writer.BeginStream(header, globalColorTable); });
}

BRISOLENT_API int32_t BRISOLENT_CALL WriteLoopExtension(void) {
    return Guarded([] { return g_writer.WriteLoopExtension(); });
}

BRISOLENT_API int32_t BRISOLENT_CALL AddFrame(const BITMAPINFOHEADER* header, const void* bits,
                                              const FrameOptions* options) {
    return Guarded([&] { return g_writer.AddFrame(header, bits, options); });
}

BRISOLENT_API int32_t BRISOLENT_CALL EndStream(void) {
    return Guarded([] { return g_writer.EndStream(); });
}

BRISOLENT_API int32_t BRISOLENT_CALL SaveStream(const char* path) {
    return Guarded([&] { return g_writer.SaveStream(path); });
}

BRISOLENT_API const char* BRISOLENT_CALL GetStreamError(void) { return g_writer.LastError(); }

}  // extern "C"
