/*
 * Brisolent: device-independent bitmaps in, one GIF89a file out.
 *
 * Calling order for one GIF:
 *
 *   BeginStream(header, globalColorTable)   once
 *   WriteLoopExtension()                    optional, before the first frame
 *   AddFrame(header, bits, &options)        once per frame, in display order
 *   EndStream()                             once
 *   SaveStream(path)                        once; NULL discards the stream
 *
 * Calls out of this order are refused with 0 and change nothing: after
 * EndStream only SaveStream; WriteLoopExtension once, before any frame;
 * SaveStream with a path only after EndStream (SaveStream(NULL) discards
 * the stream at any point).
 * Every function returns 1 on success and 0 on failure; after a 0,
 * GetStreamError() says why. The library keeps one stream at a time in one
 * global object, so the functions must be called from one thread at a time.
 *
 * The stream is built in a private temporary file that nothing else can
 * open and that disappears when the stream ends or the process dies.
 *
 * On Windows the functions are exported by ordinal only:
 *   1 BeginStream, 2 WriteLoopExtension, 3 AddFrame, 4 EndStream,
 *   5 SaveStream, 6 GetStreamError.
 * They take their arguments on the stack and remove them (__stdcall).
 */
#ifndef BRISOLENT_H
#define BRISOLENT_H

#include <stddef.h>
#include <stdint.h>

#if defined(_WIN32)
#define BRISOLENT_CALL __stdcall
#else
#define BRISOLENT_CALL
#endif

#if defined(BRISOLENT_BUILDING)
#if defined(_WIN32)
#define BRISOLENT_API __declspec(dllexport)
#else
#define BRISOLENT_API __attribute__((visibility("default")))
#endif
#else
#define BRISOLENT_API
#endif

#define BRISOLENT_VERSION_MAJOR 1
#define BRISOLENT_VERSION_MINOR 0
#define BRISOLENT_VERSION_PATCH 0

#ifdef __cplusplus
extern "C" {
#endif

#if defined(_WIN32) && defined(_INC_WINDOWS)
/* <windows.h> already defines BITMAPINFOHEADER and RGBQUAD. */
#else
#ifndef BRISOLENT_BITMAP_TYPES_DEFINED
#define BRISOLENT_BITMAP_TYPES_DEFINED
/*
 * The published device-independent bitmap header, 40 bytes, little-endian.
 * The header is followed directly by its colour table. Pixel rows are
 * stored bottom row first (top row first when biHeight is negative), each
 * padded to a multiple of 4 bytes.
 */
typedef struct tagBITMAPINFOHEADER {
    uint32_t biSize;         /* 40 */
    int32_t biWidth;         /* pixels */
    int32_t biHeight;        /* rows; negative: rows stored top-down */
    uint16_t biPlanes;       /* 1 */
    uint16_t biBitCount;     /* 1, 2, 4, 8 (indexed) or 16, 24, 32 */
    uint32_t biCompression;  /* not examined: rows are always uncompressed */
    uint32_t biSizeImage;
    int32_t biXPelsPerMeter;
    int32_t biYPelsPerMeter;
    uint32_t biClrUsed;      /* colour-table entries; 0: 2^biBitCount */
    uint32_t biClrImportant;
} BITMAPINFOHEADER;

/* One colour-table entry, in memory order blue, green, red, reserved. */
typedef struct tagRGBQUAD {
    uint8_t rgbBlue;
    uint8_t rgbGreen;
    uint8_t rgbRed;
    uint8_t rgbReserved;
} RGBQUAD;
#endif
#endif

/*
 * Per-frame options, 10 bytes. Every value is accepted.
 *   localColorTable  non-zero: write a local colour table for this frame
 *   interlace        non-zero: store the frame interlaced
 *   center           bit 0: centre the frame on the logical screen
 *   transparent      non-zero: set the transparent colour flag
 *   userInput        non-zero: set the user input flag
 *   disposal         disposal method, low 3 bits
 *   delay            hundredths of a second, little-endian
 *   transparentIndex transparent colour index
 *   dither           frames deeper than 8 bits: bit 1 ordered dither onto
 *                    the 6x6x6 cube, else bit 0 error diffusion onto the
 *                    cube, else a 256-colour popularity palette
 */
typedef struct FrameOptions {
    uint8_t localColorTable;
    uint8_t interlace;
    uint8_t center;
    uint8_t transparent;
    uint8_t userInput;
    uint8_t disposal;
    uint8_t delay[2];
    uint8_t transparentIndex;
    uint8_t dither;
} FrameOptions;

/*
 * Starts a stream. `header` is a BITMAPINFOHEADER followed by its colour
 * table (for 8 bits or fewer, biClrUsed entries, or 2^biBitCount when
 * biClrUsed is 0; only those are read, and the table is padded to
 * 2^biBitCount with black entries); it sets the logical
 * screen size and, with a non-zero `globalColorTable`, the global colour
 * table (the caller's table, or the 6x6x6 cube for deeper headers).
 * Fails when a stream is already open, the header is refused, or the
 * temporary file cannot be made.
 */
BRISOLENT_API int32_t BRISOLENT_CALL BeginStream(const BITMAPINFOHEADER* header,
                                                 int32_t globalColorTable);

/* Makes the animation loop without end. Call once, before the first frame. */
BRISOLENT_API int32_t BRISOLENT_CALL WriteLoopExtension(void);

/*
 * Appends one frame. `header` as for BeginStream; `bits` points to the
 * pixel rows; `options` to a FrameOptions record. On 0 nothing was written.
 */
BRISOLENT_API int32_t BRISOLENT_CALL AddFrame(const BITMAPINFOHEADER* header,
                                              const void* bits,
                                              const FrameOptions* options);

/* Writes the trailer and the final logical screen size. */
BRISOLENT_API int32_t BRISOLENT_CALL EndStream(void);

/*
 * Copies the finished stream to `path` (created or replaced, and on the
 * device before the call returns), or discards it when `path` is NULL.
 * The stream ends either way, except when a path is given before
 * EndStream: that call is refused and the stream stays open. Returns 0 when any byte of the stream could
 * not be written or copied: a truncated file is never reported as saved.
 * The new file is built beside `path` and renamed over it when whole, so
 * an existing file is replaced entirely or, after a failure or a crash,
 * left as it was. A link at `path` is replaced, not followed; a device or
 * pipe at `path` is written to directly.
 */
BRISOLENT_API int32_t BRISOLENT_CALL SaveStream(const char* path);

/*
 * A short English text for the most recent 0 returned by a function above,
 * or "" after a success. Valid until the next call into the library.
 */
BRISOLENT_API const char* BRISOLENT_CALL GetStreamError(void);

#ifdef __cplusplus
}
#endif

#if defined(__cplusplus)
#define BRISOLENT_STATIC_CHECK(c, m) static_assert(c, m)
#elif defined(__STDC_VERSION__) && __STDC_VERSION__ >= 201112L
#define BRISOLENT_STATIC_CHECK(c, m) _Static_assert(c, m)
#endif
#ifdef BRISOLENT_STATIC_CHECK
BRISOLENT_STATIC_CHECK(sizeof(RGBQUAD) == 4, "RGBQUAD is 4 bytes");
BRISOLENT_STATIC_CHECK(sizeof(BITMAPINFOHEADER) == 40, "BITMAPINFOHEADER is 40 bytes");
BRISOLENT_STATIC_CHECK(offsetof(BITMAPINFOHEADER, biPlanes) == 12, "biPlanes at 12");
BRISOLENT_STATIC_CHECK(offsetof(BITMAPINFOHEADER, biBitCount) == 14, "biBitCount at 14");
BRISOLENT_STATIC_CHECK(offsetof(BITMAPINFOHEADER, biClrUsed) == 32, "biClrUsed at 32");
BRISOLENT_STATIC_CHECK(sizeof(FrameOptions) == 10, "FrameOptions is 10 bytes");
BRISOLENT_STATIC_CHECK(offsetof(FrameOptions, disposal) == 5, "disposal at 5");
BRISOLENT_STATIC_CHECK(offsetof(FrameOptions, delay) == 6, "delay at 6");
BRISOLENT_STATIC_CHECK(offsetof(FrameOptions, transparentIndex) == 8, "transparentIndex at 8");
BRISOLENT_STATIC_CHECK(offsetof(FrameOptions, dither) == 9, "dither at 9");
#undef BRISOLENT_STATIC_CHECK
#endif

#endif /* BRISOLENT_H */
