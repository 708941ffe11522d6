/*
 * Drives two write paths of a library through the BrisolentApi table of function pointers and
 * writes one GIF per scenario into a directory. The stream path calls BeginStream, then
 * WriteLoopExtension if asked, AddFrame for each frame, then EndStream and SaveStream, fed with
 * pictures that MakePicture builds as a BITMAPINFOHEADER followed by its colour table and rows.
 * The encoder path calls brisolent_new, brisolent_add_frame for each frame, brisolent_finish and
 * brisolent_free, fed with packed buffers from MakeEncoderPixels. Both kinds of picture take their
 * colours from Channel, which hashes position and seed, so the same bytes come out on every
 * platform. Each Write function returns 1 on success, or prints the failing call with the
 * library's message and returns 0.
 */
#include "scenarios.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

/* Bounds the frames array in both scenario tables, so no frameCount may exceed it. */
enum { kMaxFrames = 4 };

typedef struct Frame {
    /* A negative height gives a top-down picture, as BITMAPINFOHEADER allows; seed picks the
       pattern, and a negative seed gives pure noise. */
    int bits, width, height, seed;
    /* localColorTable, interlace, center, transparent, userInput, disposal,
       delay (2 bytes), transparentIndex, dither */
    FrameOptions options;
} Frame;

typedef struct Scenario {
    const char* name;
    /* Passed unchanged as BeginStream's second argument. */
    int globalColorTable;
    /* Nonzero calls WriteLoopExtension straight after BeginStream. */
    int loop;
    /* BeginStream takes the first frame's header; a stream with no frame
       takes `frames[0]` for its header all the same. */
    int frameCount;
    Frame frames[kMaxFrames];
} Scenario;

/* Option shorthands, in FrameOptions order. */
#define PLAIN {0, 0, 0, 0, 0, 0, {0, 0}, 0, 0}
/* DITHER sets only the last field, dither; LOCAL_DITHER also sets the first, localColorTable. */
#define DITHER(d) {0, 0, 0, 0, 0, 0, {0, 0}, 0, d}
#define LOCAL_DITHER(d) {1, 0, 0, 0, 0, 0, {0, 0}, 0, d}

/* Delays are two bytes with the low one first, as {10, 0} for 10 shows, so {0x2C, 0x01} is 300
   hundredths. Seeds -1 and -2 give noise. */
static const Scenario kScenarios[] = {
    /* Indexed pictures are copied. Odd widths pad every row. */
    {"d1-global.gif", 1, 0, 1, {{1, 37, 23, 1, PLAIN}}},
    {"d2-local-interlace.gif", 0, 0, 2,
     {{2, 53, 29, 2, {1, 1, 0, 0, 0, 0, {0, 0}, 0, 0}}, {2, 53, 29, 3, {1, 0, 0, 0, 0, 1, {10, 0}, 0, 0}}}},
    {"d4-centre-transparent-loop.gif", 1, 1, 3,
     {{4, 64, 48, 4, {0, 0, 0, 0, 0, 1, {20, 0}, 0, 0}},
      {4, 31, 17, 5, {0, 0, 1, 1, 0, 2, {25, 0}, 3, 0}},
      {4, 31, 17, 6, {1, 1, 1, 0, 1, 3, {0x2C, 0x01}, 0, 2}}}},
    /* Noise: table clears and image data longer than one 32512-byte write. */
    {"d8-noise.gif", 1, 0, 1, {{8, 256, 160, -1, PLAIN}}},
    {"d8-topdown-local.gif", 0, 0, 1, {{8, 40, -30, 7, {1, 1, 0, 1, 0, 0, {0, 0}, 255, 0}}}},
    /* Deep pictures: ordered dither (bit 1), error diffusion (bit 0), or
       their own popularity palette (neither). */
    {"d16-ordered.gif", 1, 0, 1, {{16, 61, 47, 8, DITHER(2)}}},
    {"d16-diffusion-local.gif", 0, 0, 1, {{16, 61, 47, 9, LOCAL_DITHER(1)}}},
    {"d16-popularity.gif", 0, 0, 1, {{16, 61, 47, 10, LOCAL_DITHER(0)}}},
    {"d24-ordered-interlace.gif", 1, 0, 1, {{24, 101, 67, 11, {0, 1, 0, 0, 0, 0, {0, 0}, 0, 2}}}},
    {"d24-diffusion.gif", 1, 0, 1, {{24, 101, 67, 12, DITHER(1)}}},
    {"d24-popularity-growing-screen.gif", 0, 1, 3,
     {{24, 48, 32, 13, LOCAL_DITHER(0)},
      {24, 120, 90, 14, {1, 0, 0, 0, 0, 2, {5, 0}, 0, 0}},
      {24, 90, 120, 15, {1, 1, 1, 0, 0, 1, {5, 0}, 0, 0}}}},
    {"d24-popularity-noise.gif", 0, 0, 1, {{24, 160, 120, -2, LOCAL_DITHER(0)}}},
    {"d32-ordered.gif", 1, 0, 1, {{32, 77, 59, 16, DITHER(3)}}},
    {"d32-diffusion-topdown.gif", 1, 0, 1, {{32, 77, -59, 17, DITHER(1)}}},
    {"d32-popularity.gif", 0, 0, 1, {{32, 77, 59, 18, LOCAL_DITHER(0)}}},
    {"mixed-animation.gif", 1, 1, 4,
     {{8, 96, 64, 19, {0, 0, 0, 0, 0, 0, {8, 0}, 0, 0}},
      {1, 40, 20, 20, {1, 0, 1, 1, 0, 1, {8, 0}, 1, 0}},
      {24, 96, 64, 21, {0, 1, 0, 1, 1, 2, {8, 0}, 200, 1}},
      {32, 50, 50, 22, {1, 0, 1, 0, 0, 3, {0xFF, 0xFF}, 0, 0}}}},
    {"no-frames.gif", 1, 0, 0, {{24, 33, 21, 0, PLAIN}}},
};

/* The count comes from the array's size. Valid indexes for ScenarioName and WriteScenario are 0 to
   this minus one. */
int ScenarioCount(void) { return (int)(sizeof kScenarios / sizeof kScenarios[0]); }

const char* ScenarioName(int index) { return kScenarios[index].name; }

/* Scrambles a position into 32 bits, so noise is the same on every platform. */
static uint32_t Hash(uint32_t x, uint32_t y, uint32_t seed) {
    /* All the arithmetic is on uint32_t, so the products wrap modulo 2^32 the same way on every
       compiler. */
    uint32_t h = x * 73856093u ^ y * 19349663u ^ seed * 83492791u;
    h ^= h >> 13;
    h *= 0x5BD1E995u;
    h ^= h >> 15;
    return h;
}

/* One channel of a deep picture: smooth ramps with a little grain, or pure
   noise for a negative seed. */
static uint8_t Channel(int channel, int x, int y, int width, int height, int seed) {
    /* Mixing the channel into the seed gives red, green and blue their own grain. */
    uint32_t noise = Hash((uint32_t)x, (uint32_t)y, (uint32_t)(seed * 3 + channel));
    /* For noise the result is the hash's low byte. */
    if (seed < 0) return (uint8_t)noise;
    int value;
    switch (channel) {
        case 0: value = x * 255 / width + seed * 29; break;
        case 1: value = y * 255 / height + seed * 7; break;
        default: value = (x + y) * 255 / (width + height) + 64; break;
    }
    /* The cast wraps the sum. For example, red at x 36 of width 37 with seed 1 is 36*255/37 + 29 =
       277, and 277 plus grain g (0 to 15) becomes 21 + g. */
    return (uint8_t)(value + (int)(noise & 15));
}

/* Puts the header, the table and the rows in one calloc block, so freeing the returned header
   frees everything. *rows points into that block. */
BITMAPINFOHEADER* MakePicture(int bits, int width, int height, int seed, const void** rows) {
    int rowsAbs = height < 0 ? -height : height;
    /* Only depths of 8 or fewer get a table, of 2^bits entries. */
    int entries = bits <= 8 ? 1 << bits : 0;
    /* Rows pad to four bytes. Width 37 at 1 bit gives (37 + 31) / 32 * 4 = 8 bytes; width 101 at
       24 bits gives 304 bytes for 303 bytes of pixels. */
    size_t stride = ((size_t)width * (size_t)bits + 31) / 32 * 4;
    size_t tableBytes = 4 * (size_t)entries;
    /* The zeroed block leaves padding and unset header fields at 0, including compression, and the
       |= packing below needs rows that start at zero. */
    unsigned char* block = calloc(1, 40 + tableBytes + stride * (size_t)rowsAbs);
    if (block == NULL) return NULL;

    BITMAPINFOHEADER* header = (BITMAPINFOHEADER*)block;
    header->biSize = 40;
    header->biWidth = width;
    header->biHeight = height;
    header->biPlanes = 1;
    header->biBitCount = (uint16_t)bits;
    RGBQUAD* table = (RGBQUAD*)(block + 40);
    for (int i = 0; i < entries; ++i) {
        table[i].rgbRed = (uint8_t)(i * 37 + seed * 11);
        table[i].rgbGreen = (uint8_t)(i * 91);
        table[i].rgbBlue = (uint8_t)(i * 53 + 17);
        table[i].rgbReserved = (uint8_t)i;
    }

    unsigned char* pixels = block + 40 + tableBytes;
    /* Rows are filled in memory order whatever the sign of the height, so a top-down picture holds
       the same bytes as its bottom-up twin. */
    for (int y = 0; y < rowsAbs; ++y) {
        unsigned char* row = pixels + (size_t)y * stride;
        for (int x = 0; x < width; ++x) {
            uint8_t r = Channel(0, x, y, width, rowsAbs, seed);
            uint8_t g = Channel(1, x, y, width, rowsAbs, seed);
            uint8_t b = Channel(2, x, y, width, rowsAbs, seed);
            if (bits <= 8) {
                /* Noise takes the red byte as its index; otherwise a diagonal pattern plus green's
                   low bit is used. The mask keeps the index inside the table, which works because
                   entries is a power of two. */
                unsigned index = seed < 0 ? r : (unsigned)((x * 7 + y * 3) / 5 + seed) + (g & 1);
                index &= (unsigned)entries - 1;
                /* Pixels pack most significant bits first. At 4 bits, x 3 lands in byte 12/8 = 1
                   with shift 8 - 4 - 4 = 0, the low nibble. */
                int shift = 8 - bits - (x * bits) % 8;
                row[x * bits / 8] |= (unsigned char)(index << shift);
            } else if (bits == 16) {
                /* Five bits each of red, green and blue, stored low byte first. */
                unsigned word = (unsigned)(r >> 3) << 10 | (unsigned)(g >> 3) << 5 | (unsigned)(b >> 3);
                word |= (unsigned)(x & 1) << 15; /* the ignored top bit */
                row[x * 2] = (unsigned char)word;
                row[x * 2 + 1] = (unsigned char)(word >> 8);
            } else {
                unsigned char* px = row + (size_t)x * (size_t)(bits / 8);
                /* Deep pixels are stored blue, green, red. */
                px[0] = b;
                px[1] = g;
                px[2] = r;
                if (bits == 32) px[3] = 0x5A; /* the ignored fourth byte */
            }
        }
    }
    *rows = pixels;
    return header;
}

/* Reports the refused call with GetStreamError's text, then calls SaveStream with NULL. The 0 it
   returns becomes ok and stops the remaining calls. */
static int Refused(const BrisolentApi* api, const char* name, const char* call) {
    fprintf(stderr, "%s: %s returned 0: %s\n", name, call, api->GetStreamError());
    api->SaveStream(NULL);
    return 0;
}

int WriteScenario(const BrisolentApi* api, int index, const char* directory) {
    const Scenario* scenario = &kScenarios[index];
    BITMAPINFOHEADER* headers[kMaxFrames] = {0};
    const void* rows[kMaxFrames] = {0};
    /* At least one picture is built, so a scenario with no frames still hands frames[0] to
       BeginStream. */
    int frames = scenario->frameCount > 0 ? scenario->frameCount : 1;
    int ok = 1;
    /* Stops at the first allocation failure; the headers left NULL are fine to pass to free. */
    for (int i = 0; i < frames && ok; ++i) {
        const Frame* f = &scenario->frames[i];
        headers[i] = MakePicture(f->bits, f->width, f->height, f->seed, &rows[i]);
        if (headers[i] == NULL) {
            fprintf(stderr, "%s: out of memory\n", scenario->name);
            ok = 0;
        }
    }

    char path[1024];
    /* snprintf cuts a path longer than 1023 characters. */
    snprintf(path, sizeof path, "%s/%s", directory, scenario->name);
    if (ok && !api->BeginStream(headers[0], scenario->globalColorTable)) {
        ok = Refused(api, scenario->name, "BeginStream");
    }
    if (ok && scenario->loop && !api->WriteLoopExtension()) ok = Refused(api, scenario->name, "WriteLoopExtension");
    /* Uses frameCount, not frames, so a frameless scenario adds nothing. */
    for (int i = 0; i < scenario->frameCount && ok; ++i) {
        if (!api->AddFrame(headers[i], rows[i], &scenario->frames[i].options)) {
            ok = Refused(api, scenario->name, "AddFrame");
        }
    }
    if (ok && !api->EndStream()) ok = Refused(api, scenario->name, "EndStream");
    if (ok && !api->SaveStream(path)) {
        fprintf(stderr, "%s: SaveStream returned 0: %s\n", scenario->name, api->GetStreamError());
        ok = 0;
    }
    /* Frees every picture built, on success or failure. */
    for (int i = 0; i < frames; ++i) free(headers[i]);
    return ok;
}

/* The encoder object: every pixel layout, each reduction, transparency,
   frames smaller than the screen, and both outputs. */
typedef struct EncoderFrame {
    /* x and y place the frame on the screen. */
    int format, width, height, seed, x, y;
    int holes; /* every n-th pixel transparent; 0: none */
} EncoderFrame;

typedef struct EncoderScenario {
    const char* name;
    /* usePath picks between config.path and the WriteToFile callback on a file opened here. */
    int usePath, loop, palette, dither, screenWidth, screenHeight;
    int frameCount;
    EncoderFrame frames[kMaxFrames];
} EncoderScenario;

static const EncoderScenario kEncoderScenarios[] = {
    {"enc-rgba-ordered.gif", 0, 0, 0, 0, 0, 0, 2,
     {{BRISOLENT_RGBA8, 61, 47, 30, 0, 0, 7}, {BRISOLENT_RGBA8, 61, 47, 31, 0, 0, 0}}},
    {"enc-bgra-diffusion-path.gif", 1, 3, BRISOLENT_PALETTE_CUBE, BRISOLENT_DITHER_DIFFUSION, 0, 0, 1,
     {{BRISOLENT_BGRA8, 77, 59, 32, 0, 0, 5}}},
    {"enc-rgb-popularity.gif", 0, -1, BRISOLENT_PALETTE_POPULARITY, 0, 0, 0, 1,
     {{BRISOLENT_RGB8, 101, 67, 33, 0, 0, 0}}},
    {"enc-bgr-nearest-screen.gif", 0, 0, BRISOLENT_PALETTE_CUBE, BRISOLENT_DITHER_NONE, 120, 90, 3,
     {{BRISOLENT_BGR8, 120, 90, 34, 0, 0, 0},
      {BRISOLENT_RGBA8, 40, 30, 35, 70, 50, 3},
      {BRISOLENT_RGBA8, 120, 90, 36, 0, 0, 4}}},
    {"enc-indexed-path.gif", 1, 0, 0, 0, 0, 0, 2,
     {{BRISOLENT_INDEXED8, 53, 29, 37, 0, 0, 0}, {BRISOLENT_INDEXED8, 53, 29, 38, 0, 0, 0}}},
};

int EncoderScenarioCount(void) { return (int)(sizeof kEncoderScenarios / sizeof kEncoderScenarios[0]); }

const char* EncoderScenarioName(int index) { return kEncoderScenarios[index].name; }

/* Returns 0 only when fwrite took every byte. */
static int BRISOLENT_CALL WriteToFile(void* user, const void* data, size_t size) {
    return fwrite(data, 1, size, (FILE*)user) == size ? 0 : 1;
}

/* A frame's pixels in its format, top row first and packed; indexed frames
   use a few colours of `palette`, one of them transparent. */
static unsigned char* MakeEncoderPixels(const EncoderFrame* f, unsigned char* palette) {
    /* Treats every format numbered at or below BRISOLENT_BGRA8 as four bytes, other non-indexed
       formats as three. */
    int pixelBytes = f->format == BRISOLENT_INDEXED8 ? 1 : f->format <= BRISOLENT_BGRA8 ? 4 : 3;
    unsigned char* pixels = malloc((size_t)f->width * (size_t)f->height * (size_t)pixelBytes);
    if (pixels == NULL) return NULL;
    /* Sixteen RGBA entries, filled for every format; entry 5 has alpha 0. */
    for (int i = 0; i < 16; ++i) {
        palette[4 * i] = (unsigned char)(i * 16 + f->seed);
        palette[4 * i + 1] = (unsigned char)(255 - i * 9);
        palette[4 * i + 2] = (unsigned char)(i * 41);
        palette[4 * i + 3] = i == 5 ? 0 : 255;
    }
    for (int y = 0; y < f->height; ++y) {
        for (int x = 0; x < f->width; ++x) {
            unsigned char* px = pixels + ((size_t)y * (size_t)f->width + (size_t)x) * (size_t)pixelBytes;
            uint8_t r = Channel(0, x, y, f->width, f->height, f->seed);
            uint8_t g = Channel(1, x, y, f->width, f->height, f->seed);
            uint8_t b = Channel(2, x, y, f->width, f->height, f->seed);
            int bgr = f->format == BRISOLENT_BGRA8 || f->format == BRISOLENT_BGR8;
            if (f->format == BRISOLENT_INDEXED8) {
                /* Steps every 4 columns and 3 rows; the modulo keeps the index within the 16
                   entries, so entry 5 appears. */
                px[0] = (unsigned char)((x / 4 + y / 3 + f->seed) % 16);
                continue;
            }
            px[0] = bgr ? b : r;
            px[1] = g;
            px[2] = bgr ? r : b;
            /* x + y*width is the pixel's row-major position. With holes 7, positions 0, 7, 14 and
               so on get alpha 0. */
            if (pixelBytes == 4) px[3] = f->holes != 0 && (x + y * f->width) % f->holes == 0 ? 0 : 255;
        }
    }
    return pixels;
}

int WriteEncoderScenario(const BrisolentApi* api, int index, const char* directory) {
    const EncoderScenario* scenario = &kEncoderScenarios[index];
    char path[1024];
    snprintf(path, sizeof path, "%s/%s", directory, scenario->name);
    FILE* file = NULL;
    brisolent_config config;
    /* Zeroing leaves unset options at 0, and size records the struct's size. */
    memset(&config, 0, sizeof config);
    config.size = sizeof config;
    config.loop = scenario->loop;
    config.palette = scenario->palette;
    config.dither = scenario->dither;
    config.width = (uint32_t)scenario->screenWidth;
    config.height = (uint32_t)scenario->screenHeight;
    if (scenario->usePath) {
        config.path = path;
    } else {
        file = fopen(path, "wb");
        /* Returns 0 without a message. */
        if (file == NULL) return 0;
        config.write = WriteToFile;
        config.user = file;
    }
    brisolent_encoder* encoder = NULL;
    int code = api->brisolent_new(&config, &encoder);
    /* Frames are added only while every earlier call returned BRISOLENT_OK. */
    for (int i = 0; i < scenario->frameCount && code == BRISOLENT_OK; ++i) {
        const EncoderFrame* f = &scenario->frames[i];
        unsigned char palette[16 * 4];
        unsigned char* pixels = MakeEncoderPixels(f, palette);
        brisolent_frame frame;
        memset(&frame, 0, sizeof frame);
        frame.size = sizeof frame;
        frame.pixels = pixels;
        frame.width = (uint32_t)f->width;
        frame.height = (uint32_t)f->height;
        frame.format = f->format;
        frame.palette = palette;
        frame.palette_size = 16;
        frame.x = (uint32_t)f->x;
        frame.y = (uint32_t)f->y;
        /* Delays run 3, 13, 23, 33. */
        frame.delay = (uint32_t)(10 * i + 3);
        /* A failed allocation becomes BRISOLENT_ERROR_MEMORY without calling add_frame; the buffer
           is freed right after either way. */
        code = pixels == NULL ? BRISOLENT_ERROR_MEMORY : api->brisolent_add_frame(encoder, &frame);
        free(pixels);
    }
    if (code == BRISOLENT_OK) code = api->brisolent_finish(encoder);
    if (code != BRISOLENT_OK) {
        /* encoder stays NULL when brisolent_new fails, so NULL goes to brisolent_error. */
        fprintf(stderr, "%s: %s: %s\n", scenario->name, api->brisolent_strerror(code),
                encoder != NULL ? api->brisolent_error(encoder) : api->brisolent_error(NULL));
    }
    /* Called even when encoder is NULL. */
    api->brisolent_free(encoder);
    /* The file closes after brisolent_free; a failed close turns success into
       BRISOLENT_ERROR_OUTPUT. */
    if (file != NULL && fclose(file) != 0) code = BRISOLENT_ERROR_OUTPUT;
    return code == BRISOLENT_OK;
}
