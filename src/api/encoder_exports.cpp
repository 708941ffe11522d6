// The encoder object's C boundary: each function forwards to api::Encoder,
// and no exception crosses it.
#include <cstdio>
#include <memory>
#include <new>

#include "api/encoder.h"
#include "brisolent.h"

// The handle the C caller holds wraps the encoder, so brisolent_new can allocate it before Create
// fills it in, and brisolent_free deletes the encoder along with it.
struct brisolent_encoder {
    std::unique_ptr<brisolent::api::Encoder> encoder;
};

namespace {

// The reason of the calling thread's last failed brisolent_new.
thread_local char t_newError[512] = "";

// Turns an exception escaping an encoder call into a status recorded on that encoder: bad_alloc
// becomes BRISOLENT_ERROR_MEMORY and anything else BRISOLENT_ERROR_INTERNAL, so brisolent_error
// then has the text. The handle must already hold an encoder.
template <typename Call>
int Guarded(brisolent_encoder* handle, Call call) {
    try {
        return call();
    } catch (const std::bad_alloc&) {
        return handle->encoder->Fail(BRISOLENT_ERROR_MEMORY, "out of memory");
    } catch (...) {
        return handle->encoder->Fail(BRISOLENT_ERROR_INTERNAL, "internal error");
    }
}

}  // namespace

extern "C" {

BRISOLENT_API int BRISOLENT_CALL brisolent_new(const brisolent_config* config, brisolent_encoder** encoder) {
    // With nowhere to put a handle there is no encoder to carry the reason, so it goes to the
    // calling thread's own text.
    if (encoder == nullptr) {
        std::snprintf(t_newError, sizeof t_newError, "the encoder pointer is NULL");
        return BRISOLENT_ERROR_ARGUMENT;
    }
    *encoder = nullptr;
    try {
        // On any failure below, the unique_ptr deletes the half-built handle; ownership passes to
        // the caller only on success.
        std::unique_ptr<brisolent_encoder> handle(new brisolent_encoder);
        const int code = brisolent::api::Encoder::Create(config, &handle->encoder, t_newError, sizeof t_newError);
        if (code != BRISOLENT_OK) return code;
        *encoder = handle.release();
        return BRISOLENT_OK;
    } catch (const std::bad_alloc&) {
        std::snprintf(t_newError, sizeof t_newError, "out of memory");
        return BRISOLENT_ERROR_MEMORY;
    } catch (...) {
        std::snprintf(t_newError, sizeof t_newError, "internal error");
        return BRISOLENT_ERROR_INTERNAL;
    }
}

// A NULL handle is refused without recording a reason anywhere, since neither an encoder nor the
// thread's brisolent_new text is the place for it.
BRISOLENT_API int BRISOLENT_CALL brisolent_add_frame(brisolent_encoder* encoder, const brisolent_frame* frame) {
    if (encoder == nullptr) return BRISOLENT_ERROR_ARGUMENT;
    return Guarded(encoder, [&] { return encoder->encoder->AddFrame(frame); });
}

BRISOLENT_API int BRISOLENT_CALL brisolent_finish(brisolent_encoder* encoder) {
    if (encoder == nullptr) return BRISOLENT_ERROR_ARGUMENT;
    return Guarded(encoder, [&] { return encoder->encoder->Finish(); });
}

BRISOLENT_API void BRISOLENT_CALL brisolent_free(brisolent_encoder* encoder) { delete encoder; }

// NULL reads the calling thread's last brisolent_new failure; a handle reads that encoder's own
// last failure, "" when there was none.
BRISOLENT_API const char* BRISOLENT_CALL brisolent_error(const brisolent_encoder* encoder) {
    return encoder == nullptr ? t_newError : encoder->encoder->error();
}

// Fixed text for each status, needing no encoder; a code not listed gives "unknown status code".
BRISOLENT_API const char* BRISOLENT_CALL brisolent_strerror(int code) {
    switch (code) {
        case BRISOLENT_OK: return "success";
        case BRISOLENT_ERROR_ARGUMENT: return "invalid argument";
        case BRISOLENT_ERROR_UNSUPPORTED: return "not supported by this version";
        case BRISOLENT_ERROR_MEMORY: return "out of memory";
        case BRISOLENT_ERROR_OUTPUT: return "output failed";
        case BRISOLENT_ERROR_STATE: return "call out of order";
        case BRISOLENT_ERROR_INTERNAL: return "internal error";
        default: return "unknown status code";
    }
}

}  // extern "C"
