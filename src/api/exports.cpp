// The C boundary: each export forwards to the one AnimationWriter, and no
// exception crosses it.
//
// Calls must come from one thread at a time. A call that enters while
// another is still inside is refused, cheaply, with one atomic flag; the
// refused thread's GetStreamError says why without reading the writer the
// other thread is using.
#include <atomic>

#include "api/animation_writer.h"
#include "brisolent.h"

namespace {

constexpr const char* kBusy =
    "another call into the library is in progress (calls must come from one thread at a time)";

brisolent::api::AnimationWriter g_writer;
std::atomic_flag g_inside = ATOMIC_FLAG_INIT;
// Whether this thread's latest call was refused for entering beside another.
thread_local bool t_refused = false;

template <typename Call>
int32_t Guarded(Call call) {
    if (g_inside.test_and_set(std::memory_order_acquire)) {
        t_refused = true;
        return 0;
    }
    t_refused = false;
    int32_t result;
    try {
        result = call();
    } catch (...) {
        result = g_writer.Fail("internal error");
    }
    g_inside.clear(std::memory_order_release);
    return result;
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

BRISOLENT_API const char* BRISOLENT_CALL GetStreamError(void) {
    if (t_refused) return kBusy;
    // The writer's text is read only while no call is inside.
    if (g_inside.test_and_set(std::memory_order_acquire)) return kBusy;
    const char* text = g_writer.LastError();
    g_inside.clear(std::memory_order_release);
    return text;
}

}  // extern "C"
