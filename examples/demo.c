/* The calling order of the library, end to end: writes GIFs into the
   directory given as the first argument and prints their paths. */
#include <stdio.h>
#include <string.h>

#include "brisolent.h"

int main(int argc, char** argv) {
    const char* dir = argc > 1 ? argv[1] : ".";
    char path[4096];
    BITMAPINFOHEADER header;

    memset(&header, 0, sizeof header);
    header.biSize = sizeof header;
    header.biWidth = 320;
    header.biHeight = 240;
    header.biPlanes = 1;
    header.biBitCount = 24;

    snprintf(path, sizeof path, "%s/empty.gif", dir);
    if (!BeginStream(&header, 1) || !WriteLoopExtension() || !EndStream() || !SaveStream(path)) {
        fprintf(stderr, "brisolent_demo: %s\n", GetStreamError());
        return 1;
    }
    printf("%s\n", path);
    return 0;
}
