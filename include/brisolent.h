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
 * A call that comes while another thread's call is still inside is refused
 * (0, and GetStreamError() on the refused thread says so) and changes
 * nothing.
 *
 * The stream is built in a private temporary file that nothing else can
 * open and that disappears when the stream ends or the process dies.
 *
 * On Windows the five functions and GetStreamError are exported by ordinal
 * only: 1 BeginStream, 2 WriteLoopExtension, 3 AddFrame, 4 EndStream,
 * 5 SaveStream, 6 GetStreamError; the encoder object's functions below by
 * name and by ordinal from 7 (brisolent_new 7, brisolent_add_frame 8,
 * brisolent_finish 9, brisolent_free 10, brisolent_error 11,
 * brisolent_strerror 12).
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
 *                    (a frame on its own popularity palette always has one)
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

/*
 * The encoder object: any number of GIFs at once, each written to a file or
 * handed piece by piece to a function of the caller's, from frames in the
 * layouts programs hold.
 *
 *   brisolent_config config = {0};
 *   config.size = sizeof config;
 *   config.write = my_write;  (or config.path = "out.gif")
 *   brisolent_new(&config, &encoder);
 *   brisolent_add_frame(encoder, &frame);   once per frame, in display order
 *   brisolent_finish(encoder);              the GIF is complete
 *   brisolent_free(encoder);                always; without finish it abandons
 *
 * Each encoder is used from one thread at a time; different encoders run at
 * once on different threads and write exactly the bytes that they write one
 * after the other. Every int result is BRISOLENT_OK (0) or one of the
 * positive codes below; brisolent_error says what went wrong in particular.
 * A refused frame writes nothing and leaves the encoder usable. After an
 * output failure (the write function returned non-zero, the disk is full)
 * every later call fails with that reason.
 */
typedef enum brisolent_status {
    BRISOLENT_OK = 0,
    BRISOLENT_ERROR_ARGUMENT = 1,    /* a NULL pointer, an unknown size, a value out of range */
    BRISOLENT_ERROR_UNSUPPORTED = 2, /* a field this version does not support yet */
    BRISOLENT_ERROR_MEMORY = 3,      /* working memory could not be obtained */
    BRISOLENT_ERROR_OUTPUT = 4,      /* the output could not be created or written */
    BRISOLENT_ERROR_STATE = 5,       /* a call out of order: a frame after finish, finish twice */
    BRISOLENT_ERROR_INTERNAL = 6     /* a fault inside the library */
} brisolent_status;

typedef struct brisolent_encoder brisolent_encoder;

/* Receives each piece of the GIF, in order; returns 0 when it was written. */
typedef int(BRISOLENT_CALL* brisolent_write_fn)(void* user, const void* data, size_t size);

/* Pixel layouts, one byte per component; INDEXED8 is one palette index per pixel. */
enum { BRISOLENT_RGBA8, BRISOLENT_BGRA8, BRISOLENT_RGB8, BRISOLENT_BGR8, BRISOLENT_INDEXED8 };
/* How a frame with more colours than a table holds is given a palette (DEFAULT: ADAPTIVE). */
enum { BRISOLENT_PALETTE_DEFAULT, BRISOLENT_PALETTE_CUBE, BRISOLENT_PALETTE_POPULARITY, BRISOLENT_PALETTE_ADAPTIVE };
/* How its pixels are mapped onto that palette. */
enum { BRISOLENT_DITHER_DEFAULT, BRISOLENT_DITHER_NONE, BRISOLENT_DITHER_ORDERED, BRISOLENT_DITHER_DIFFUSION };

/*
 * A zeroed config with `size` and either `path` or `write` set makes a
 * looping GIF whose screen is the first frame's size. Fields are only ever
 * added at the end; `size` says which are there.
 *
 *   path      the file to write: it appears whole at brisolent_finish (built
 *             beside it and renamed into place, on the device before the
 *             call returns); a file already there is untouched until then
 *             and after any failure. NULL when `write` is given.
 *   write     receives the GIF piece by piece, in order; no working file
 *             is made and memory stays a few frames' worth. `user` is
 *             handed to it.
 *   width, height  the logical screen; 0, 0: the first frame's size.
 *   loop      0: loop forever; -1: play once; n > 0: n repeats after the
 *             first showing (at most 65535).
 *   palette, dither  how frames with more colours than a table holds lose
 *             colours. DEFAULT and ADAPTIVE: a palette made for the
 *             frame's colours (a variance split refined by k-means), kept
 *             for the frames after it while it still serves them about as
 *             well (a still scene keeps one table and the same indices;
 *             the first frame's palette is the global table), with dither
 *             DEFAULT or NONE (each pixel its nearest entry: the best PSNR,
 *             SSIM and bytes measured), ORDERED (an 8x8 threshold matrix,
 *             stable from frame to frame) or DIFFUSION (Floyd-Steinberg,
 *             serpentine). CUBE: the 6x6x6 cube with ORDERED (DEFAULT),
 *             DIFFUSION or NONE. POPULARITY (DEFAULT or NONE) maps each
 *             pixel to the nearest of the frame's 256 most used colour
 *             bins. A frame with at most 256 colours (under the adaptive
 *             palette, at most `colors`), transparency counted as one, is
 *             always written with exactly its colours.
 *   colors    adaptive palette: entries a table may have, transparency
 *             included, 2 to 256; 0: 256.
 *   quality   adaptive palette: effort, 1 to 100; 0: 80. Higher reads more
 *             pixels, refines the palette longer and diffuses more of the
 *             error. colors and quality must be 0 with CUBE or POPULARITY.
 *   optimize  0 (the default): each frame is compared with what the screen
 *             shows after the frame before, and only what changed is
 *             written: the box around the changed pixels, unchanged pixels
 *             inside it transparent where that compresses better, a frame
 *             that changes nothing added to the delay of the one before
 *             (split at 65535), each frame's disposal chosen so that the
 *             viewer sees exactly the frames given. -1: every frame is
 *             written whole (as the whole screen).
 *   max_error 0 (the default): lossless. 1 to 255 (with optimize 0): a
 *             pixel whose colour is within this distance of what the screen
 *             shows there is left as it is. The distance is a weighted RGB
 *             distance ("redmean") scaled so that a step of n in each of
 *             red, green and blue is n; it is measured against what is
 *             shown, so errors never add up from frame to frame. For
 *             frames of more than 256 colours it compares the colours
 *             before reduction. Clear and opaque never match.
 *   threads   0 or 1: everything on the caller's thread. n > 1: the encoder
 *             starts up to n worker threads (at most 64), which compress
 *             frames while the caller's thread goes on; brisolent_finish and
 *             brisolent_free join them. The bytes are exactly those of one
 *             thread; at most n frames wait at the workers. Threads the
 *             system does not give leave their work to the others.
 */
typedef struct brisolent_config {
    uint32_t size;               /* sizeof(brisolent_config) */
    const char* path;            /* the file to write, or NULL and: */
    brisolent_write_fn write;    /* each piece of the GIF, in order */
    void* user;                  /* handed to write */
    uint32_t width, height;      /* logical screen; 0, 0: the first frame's size */
    int32_t loop;                /* 0: loop forever; -1: play once; n > 0: n repeats */
    int32_t palette, dither;     /* how frames with more than 256 colours lose colours */
    int32_t colors, quality;     /* adaptive palette: colours per table (0: 256), effort 1..100 (0: default) */
    int32_t optimize, max_error; /* inter-frame: 0 on, -1 every frame whole; loss threshold (0: lossless) */
    int32_t threads;             /* worker threads (0 or 1: the caller's thread only; n > 1: up to n) */
} brisolent_config;

/*
 * One frame. Pixels with alpha below 128 are transparent (GIF has one bit
 * of alpha): a frame that covers the whole screen shows what is behind the
 * GIF through them, never the previous frame; a smaller frame is drawn over
 * what the screen shows. Row y starts at pixels + y * stride.
 */
typedef struct brisolent_frame {
    uint32_t size;               /* sizeof(brisolent_frame) */
    const void* pixels;          /* the top row's first byte */
    uint32_t width, height;      /* 1..65535 each */
    ptrdiff_t stride;            /* bytes from one row to the next; negative: rows stored bottom-up; 0: packed */
    int32_t format;              /* BRISOLENT_RGBA8 ... BRISOLENT_INDEXED8 */
    const uint8_t* palette;      /* INDEXED8: palette_size entries of R, G, B, A; A == 0 marks transparency */
    uint32_t palette_size;       /* 1..256; every index in the frame is below it */
    uint32_t x, y;               /* position on the logical screen; the frame must fit it */
    uint32_t delay;              /* hundredths of a second, at most 65535 */
} brisolent_frame;

/* Makes an encoder. On failure *encoder is NULL and brisolent_error(NULL)
   gives the reason (the calling thread's last failed brisolent_new). */
BRISOLENT_API int BRISOLENT_CALL brisolent_new(const brisolent_config* config, brisolent_encoder** encoder);
/* Adds a frame; the frame's memory can be reused as soon as the call returns. */
BRISOLENT_API int BRISOLENT_CALL brisolent_add_frame(brisolent_encoder* encoder, const brisolent_frame* frame);
/* Writes the rest of the GIF (at least one frame must have been added);
   for `path`, puts the file in place. */
BRISOLENT_API int BRISOLENT_CALL brisolent_finish(brisolent_encoder* encoder);
/* Frees the encoder; without a successful finish the GIF is abandoned: no
   file appears and `write` gets no more bytes. NULL is ignored. */
BRISOLENT_API void BRISOLENT_CALL brisolent_free(brisolent_encoder* encoder);
/* The encoder's last failure with its particulars, "" when none; for NULL,
   the calling thread's last failed brisolent_new. Valid until the next call
   with the same encoder (or, for NULL, the next brisolent_new on the thread). */
BRISOLENT_API const char* BRISOLENT_CALL brisolent_error(const brisolent_encoder* encoder);
/* The name of a status code, e.g. "output failed". */
BRISOLENT_API const char* BRISOLENT_CALL brisolent_strerror(int code);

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
BRISOLENT_STATIC_CHECK(sizeof(void*) != 8 || sizeof(brisolent_config) == 72, "brisolent_config is 72 bytes");
BRISOLENT_STATIC_CHECK(sizeof(void*) != 8 || sizeof(brisolent_frame) == 64, "brisolent_frame is 64 bytes");
#undef BRISOLENT_STATIC_CHECK
#endif

#endif /* BRISOLENT_H */
