/* The public header as a C program sees it: a frameless stream through the
   shared library. */
#include <stdio.h>
#include <string.h>

#include "brisolent.h"

int main(int argc, char** argv) {
    char path[4096];
    BITMAPINFOHEADER header;
    FILE* f;
    unsigned char bytes[64];
    size_t n;
    static const unsigned char expected[14] = {'G', 'I', 'F', '8', '9', 'a', 3, 0, 2, 0, 0x70, 0, 0, 0x3B};

    if (argc < 2) return 2;
    snprintf(path, sizeof path, "%s/c_header_test.gif", argv[1]);
    memset(&header, 0, sizeof header);
    header.biSize = sizeof header;
    header.biWidth = 3;
    header.biHeight = 2;
    header.biPlanes = 1;
    header.biBitCount = 24;
    if (!BeginStream(&header, 0) || !EndStream() || !SaveStream(path)) {
        fprintf(stderr, "stream failed: %s\n", GetStreamError());
        return 1;
    }
    if (strcmp(GetStreamError(), "") != 0) return 1;
    if (AddFrame(NULL, NULL, NULL) != 0 || strcmp(GetStreamError(), "no stream is open") != 0) return 1;
    f = fopen(path, "rb");
    if (f == NULL) return 1;
    n = fread(bytes, 1, sizeof bytes, f);
    fclose(f);
    remove(path);
    if (n != sizeof expected || memcmp(bytes, expected, n) != 0) {
        fprintf(stderr, "unexpected file of %u bytes\n", (unsigned)n);
        return 1;
    }
    puts("1 passed, 0 failed");
    return 0;
}
