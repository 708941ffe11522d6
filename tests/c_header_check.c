/* The public header as a C program sees it: a frameless stream, and a
   one-frame GIF through the encoder object, through the shared library. */
#include <stdio.h>
#include <string.h>

#include "brisolent.h"

struct Buffer {
    unsigned char bytes[256];
    size_t size;
};

/* Returns 1 instead of copying when the chunk would run past the 256-byte array, and returns 0
   once the chunk is appended. */
static int BRISOLENT_CALL Collect(void* user, const void* data, size_t size) {
    struct Buffer* buffer = (struct Buffer*)user;
    if (buffer->size + size > sizeof buffer->bytes) return 1;
    memcpy(buffer->bytes + buffer->size, data, size);
    buffer->size += size;
    return 0;
}

/* A 2x2 RGB frame of two colours: signature, screen 2x2, trailer. */
static int EncoderObject(void) {
    static const unsigned char pixels[12] = {255, 0, 0, 0, 0, 255, 0, 0, 255, 255, 0, 0};
    struct Buffer buffer = {{0}, 0};
    brisolent_config config = {0};
    config.size = sizeof config;
    brisolent_frame frame = {0};
    frame.size = sizeof frame;
    brisolent_encoder* encoder = NULL;
    int code;
    config.write = Collect;
    config.user = &buffer;
    frame.pixels = pixels;
    frame.width = 2;
    frame.height = 2;
    frame.format = BRISOLENT_RGB8;
    /* Each step runs only while the one before returned BRISOLENT_OK, so code holds the first
       failure and the message names it. */
    code = brisolent_new(&config, &encoder);
    if (code == BRISOLENT_OK) code = brisolent_add_frame(encoder, &frame);
    if (code == BRISOLENT_OK) code = brisolent_finish(encoder);
    if (code != BRISOLENT_OK) fprintf(stderr, "encoder: %s: %s\n", brisolent_strerror(code), brisolent_error(encoder));
    brisolent_free(encoder);
    /* With fewer than 14 bytes the check fails first, so the header and last-byte reads below stay
       within what was written. */
    if (code != BRISOLENT_OK || buffer.size < 14) return 0;
    /* Beyond the stream bytes, a NULL config must give an argument error, set encoder to NULL and
       leave its message readable with no encoder. */
    return memcmp(buffer.bytes, "GIF89a\2\0\2\0", 10) == 0 && buffer.bytes[buffer.size - 1] == 0x3B &&
           brisolent_new(NULL, &encoder) == BRISOLENT_ERROR_ARGUMENT && encoder == NULL &&
           strcmp(brisolent_error(NULL), "config is NULL") == 0;
}

int main(int argc, char** argv) {
    char path[4096];
    BITMAPINFOHEADER header;
    FILE* f;
    unsigned char bytes[64];
    size_t n;
    static const unsigned char expected[14] = {'G', 'I', 'F', '8', '9', 'a', 3, 0, 2, 0, 0x70, 0, 0, 0x3B};

    /* Without argv[1], the output directory, the program exits with 2. */
    if (argc < 2) return 2;
    snprintf(path, sizeof path, "%s/c_header_test.gif", argv[1]);
    memset(&header, 0, sizeof header);
    header.biSize = sizeof header;
    header.biWidth = 3;
    header.biHeight = 2;
    header.biPlanes = 1;
    header.biBitCount = 24;
    /* A stream with no frames: begun, ended and saved straight away. */
    if (!BeginStream(&header, 0) || !EndStream() || !SaveStream(path)) {
        fprintf(stderr, "stream failed: %s\n", GetStreamError());
        return 1;
    }
    if (strcmp(GetStreamError(), "") != 0) return 1;
    /* Once saved, no stream is open, so AddFrame must refuse even all-NULL arguments with that
       exact text. */
    if (AddFrame(NULL, NULL, NULL) != 0 || strcmp(GetStreamError(), "no stream is open") != 0) return 1;
    f = fopen(path, "rb");
    if (f == NULL) return 1;
    n = fread(bytes, 1, sizeof bytes, f);
    fclose(f);
    remove(path);
    /* One fread of up to 64 bytes must return exactly the 14 expected bytes, so a longer or
       shorter file fails. */
    if (n != sizeof expected || memcmp(bytes, expected, n) != 0) {
        fprintf(stderr, "unexpected file of %u bytes\n", (unsigned)n);
        return 1;
    }
    if (!EncoderObject()) return 1;
    puts("2 passed, 0 failed");
    return 0;
}
