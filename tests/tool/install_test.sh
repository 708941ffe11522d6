#!/bin/sh
# Installs the build into a scratch prefix and builds a small C program
# against it twice, through pkg-config and through find_package, then runs
# both and the installed tool. The consumer is compiled with the build's own
# compiler and flags, so that an instrumented library gets an instrumented
# consumer.
set -eu
build=$1
compiler=${2:-cc}
cflags=${3:-}
ldflags=${4:-}
scratch=$(mktemp -d "${BRISOLENT_SCRATCH:-/tmp}/brisolent-install-XXXXXX")
trap 'rm -rf "$scratch"' EXIT
prefix=$scratch/prefix

cmake --install "$build" --prefix "$prefix" >"$scratch/install.log"

lib=$(ls "$prefix"/lib*/libbrisolent.so.1.* 2>/dev/null | head -n 1)
[ -n "$lib" ] || { echo "no versioned library installed"; cat "$scratch/install.log"; exit 1; }
libdir=$(dirname "$lib")
soname=$(objdump -p "$lib" | awk '/SONAME/ {print $2}')
[ "$soname" = libbrisolent.so.1 ] || { echo "SONAME is '$soname'"; exit 1; }
[ -L "$libdir/libbrisolent.so.1" ] && [ -L "$libdir/libbrisolent.so" ] || { echo "SONAME links missing"; exit 1; }
[ -f "$prefix/include/brisolent.h" ] && [ -f "$prefix/include/brisolent.hpp" ] || { echo "header missing"; exit 1; }
[ -f "$prefix/share/man/man1/brisolent.1" ] || { echo "manual page missing"; exit 1; }
"$prefix/bin/brisolent" --version | grep -q '^brisolent 1\.' || { echo "installed tool does not run"; exit 1; }
# The video module, when built, is installed where the installed tool finds
# it: a file that is not a picture is then probed as a video.
if [ -f "$build/brisolent-video.so" ]; then
    [ -f "$libdir/brisolent/brisolent-video.so" ] || { echo "video module not installed"; exit 1; }
    echo text >"$scratch/not-a-picture.txt"
    if "$prefix/bin/brisolent" -o "$scratch/video.gif" "$scratch/not-a-picture.txt" 2>"$scratch/video.err"; then
        echo "a text file was taken as a video"; exit 1
    fi
    grep -q "nor a video FFmpeg's libraries read" "$scratch/video.err" ||
        { echo "installed tool does not load its video module:"; cat "$scratch/video.err"; exit 1; }
fi

cat >"$scratch/consumer.c" <<'C'
#include <stdio.h>
#include <string.h>
#include "brisolent.h"

int main(int argc, char** argv) {
    BITMAPINFOHEADER header;
    memset(&header, 0, sizeof header);
    header.biSize = sizeof header;
    header.biWidth = 8;
    header.biHeight = 8;
    header.biPlanes = 1;
    header.biBitCount = 24;
    if (argc < 2 || !BeginStream(&header, 1) || !EndStream() || !SaveStream(argv[1])) {
        fprintf(stderr, "consumer: %s\n", GetStreamError());
        return 1;
    }
    return 0;
}
C
check_gif() {
    [ "$(head -c 6 "$1")" = GIF89a ] || { echo "$1 is not a GIF"; exit 1; }
}

# pkg-config, with the prefix given only through PKG_CONFIG_PATH.
flags=$(PKG_CONFIG_PATH="$libdir/pkgconfig" pkg-config --cflags --libs brisolent)
# shellcheck disable=SC2086
"$compiler" $cflags -o "$scratch/by-pkg-config" "$scratch/consumer.c" $flags $ldflags -Wl,-rpath,"$libdir"
"$scratch/by-pkg-config" "$scratch/pkg-config.gif"
check_gif "$scratch/pkg-config.gif"

# CMake, with a version requirement the package must meet.
mkdir "$scratch/project"
cp "$scratch/consumer.c" "$scratch/project/"
cat >"$scratch/project/CMakeLists.txt" <<'CMAKE'
cmake_minimum_required(VERSION 3.16)
project(Consumer C)
find_package(Brisolent 1.0 REQUIRED)
add_executable(consumer consumer.c)
target_link_libraries(consumer PRIVATE brisolent::brisolent)
CMAKE
cmake -S "$scratch/project" -B "$scratch/project-build" -DCMAKE_PREFIX_PATH="$prefix" -DCMAKE_C_COMPILER="$compiler" \
    -DCMAKE_C_FLAGS="$cflags" -DCMAKE_EXE_LINKER_FLAGS="$ldflags" >"$scratch/cmake.log" \
    || { cat "$scratch/cmake.log"; exit 1; }
cmake --build "$scratch/project-build" >>"$scratch/cmake.log" || { cat "$scratch/cmake.log"; exit 1; }
"$scratch/project-build/consumer" "$scratch/cmake.gif"
check_gif "$scratch/cmake.gif"

# A major version the package does not provide is refused.
sed -i 's/Brisolent 1.0/Brisolent 2.0/' "$scratch/project/CMakeLists.txt"
if cmake -S "$scratch/project" -B "$scratch/project-build-2" -DCMAKE_PREFIX_PATH="$prefix" >/dev/null 2>&1; then
    echo "find_package(Brisolent 2.0) accepted version 1"
    exit 1
fi
echo "installed, and built against with pkg-config and CMake"
