/* The calling order of the library, end to end: renders a looping animation
   and an indexed still, writes them into the directory given as the first
   argument, and prints their paths. */
#include <math.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "brisolent.h"

enum { kWidth = 320, kHeight = 240, kFrames = 48 };

static int Fail(void) {
    fprintf(stderr, "brisolent_demo: %s\n", GetStreamError());
    SaveStream(NULL);
    return 1;
}

/* A 24-bit frame: a colour wheel turning behind a bouncing ball. Rows are
   stored bottom row first, each padded to a multiple of 4 bytes. */
static void RenderFrame(unsigned char* rows, int stride, int frame) {
    const double pi = 3.14159265358979;
    double turn = 2 * pi * frame / kFrames;
    double ballX = kWidth / 2 + 100 * cos(turn), ballY = kHeight / 2 + 70 * sin(2 * turn);
    for (int y = 0; y < kHeight; ++y) {
        unsigned char* px = rows + (size_t)(kHeight - 1 - y) * stride;
        for (int x = 0; x < kWidth; ++x, px += 3) {
            double dx = x - kWidth / 2.0, dy = y - kHeight / 2.0;
            double angle = atan2(dy, dx) + turn;
            double d = hypot(x - ballX, y - ballY);
            if (d < 24) {
                double shade = 1 - d / 30;
                px[0] = px[1] = px[2] = (unsigned char)(255 * shade);
            } else {
                px[2] = (unsigned char)(127 + 127 * cos(angle));
                px[1] = (unsigned char)(127 + 127 * cos(angle - 2 * pi / 3));
                px[0] = (unsigned char)(127 + 127 * cos(angle + 2 * pi / 3));
            }
        }
    }
}

static int WriteAnimation(const char* path) {
    BITMAPINFOHEADER header;
    FrameOptions options;
    int stride = (kWidth * 24 + 31) / 32 * 4;
    unsigned char* rows = malloc((size_t)stride * kHeight);
    if (rows == NULL) return 1;

    memset(&header, 0, sizeof header);
    header.biSize = sizeof header;
    header.biWidth = kWidth;
    header.biHeight = kHeight;
    header.biPlanes = 1;
    header.biBitCount = 24;
    memset(&options, 0, sizeof options);
    options.delay[0] = 4; /* hundredths of a second */
    options.dither = 2;   /* ordered dither onto the colour cube, the global table */

    if (!BeginStream(&header, 1) || !WriteLoopExtension()) {
        free(rows);
        return Fail();
    }
    for (int frame = 0; frame < kFrames; ++frame) {
        RenderFrame(rows, stride, frame);
        if (!AddFrame(&header, rows, &options)) {
            free(rows);
            return Fail();
        }
    }
    free(rows);
    if (!EndStream() || !SaveStream(path)) return Fail();
    return 0;
}

/* An 8-bit indexed still with its own 256-grey palette: copied unchanged. */
static int WriteStill(const char* path) {
    struct {
        BITMAPINFOHEADER header;
        RGBQUAD colors[256];
    } dib;
    static unsigned char rows[kHeight][kWidth]; /* 320 is a multiple of 4: no padding */
    FrameOptions options;

    memset(&dib, 0, sizeof dib);
    dib.header.biSize = sizeof dib.header;
    dib.header.biWidth = kWidth;
    dib.header.biHeight = kHeight;
    dib.header.biPlanes = 1;
    dib.header.biBitCount = 8;
    for (int i = 0; i < 256; ++i) {
        dib.colors[i].rgbBlue = dib.colors[i].rgbGreen = dib.colors[i].rgbRed = (unsigned char)i;
    }
    for (int y = 0; y < kHeight; ++y) {
        for (int x = 0; x < kWidth; ++x) rows[y][x] = (unsigned char)((x ^ y) + y / 2);
    }
    memset(&options, 0, sizeof options);
    if (!BeginStream(&dib.header, 1) || !AddFrame(&dib.header, rows, &options) || !EndStream() ||
        !SaveStream(path)) {
        return Fail();
    }
    return 0;
}

int main(int argc, char** argv) {
    const char* dir = argc > 1 ? argv[1] : ".";
    char animation[4096], still[4096];
    snprintf(animation, sizeof animation, "%s/animation.gif", dir);
    snprintf(still, sizeof still, "%s/still.gif", dir);
    if (WriteAnimation(animation) != 0 || WriteStill(still) != 0) return 1;
    printf("%s\n%s\n", animation, still);
    return 0;
}
