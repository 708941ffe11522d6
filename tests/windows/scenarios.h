/* A fixed set of GIFs that covers every depth, reduction path and frame
   option. The Windows check writes it through Brisolent.dll and the
   reference program through the Linux library; the two sets must match
   byte for byte. */
#ifndef BRISOLENT_WINDOWS_SCENARIOS_H
#define BRISOLENT_WINDOWS_SCENARIOS_H

#if defined(_WIN32)
#include <windows.h>
#endif
#include "brisolent.h"

/* The library's functions as the caller reached them: linked directly, or
   looked up by ordinal in the DLL. */
typedef struct BrisolentApi {
    int32_t(BRISOLENT_CALL* BeginStream)(const BITMAPINFOHEADER* header, int32_t globalColorTable);
    int32_t(BRISOLENT_CALL* WriteLoopExtension)(void);
    int32_t(BRISOLENT_CALL* AddFrame)(const BITMAPINFOHEADER* header, const void* bits,
                                      const FrameOptions* options);
    int32_t(BRISOLENT_CALL* EndStream)(void);
    int32_t(BRISOLENT_CALL* SaveStream)(const char* path);
    const char*(BRISOLENT_CALL* GetStreamError)(void);
    /* The encoder object, which the DLL also exports by name. */
    int(BRISOLENT_CALL* brisolent_new)(const brisolent_config* config, brisolent_encoder** encoder);
    int(BRISOLENT_CALL* brisolent_add_frame)(brisolent_encoder* encoder, const brisolent_frame* frame);
    int(BRISOLENT_CALL* brisolent_finish)(brisolent_encoder* encoder);
    void(BRISOLENT_CALL* brisolent_free)(brisolent_encoder* encoder);
    const char*(BRISOLENT_CALL* brisolent_error)(const brisolent_encoder* encoder);
    const char*(BRISOLENT_CALL* brisolent_strerror)(int code);
} BrisolentApi;

/* The number of files in the set; ScenarioName(i) is the i-th file's name. */
int ScenarioCount(void);
const char* ScenarioName(int index);

/* Writes the i-th file into `directory` (which must exist). Returns 1 when
   every call succeeded; otherwise prints the reason and returns 0. */
int WriteScenario(const BrisolentApi* api, int index, const char* directory);

/* The same for GIFs written through the encoder object, to a path or
   through a write function. */
int EncoderScenarioCount(void);
const char* EncoderScenarioName(int index);
int WriteEncoderScenario(const BrisolentApi* api, int index, const char* directory);

/* A packed picture of the test's pattern: header, colour table and rows in
   one block, freed with free(); *rows points to the rows inside it. A
   negative `height` stores the rows top row first. NULL when out of memory. */
BITMAPINFOHEADER* MakePicture(int bits, int width, int height, int seed, const void** rows);

#endif
