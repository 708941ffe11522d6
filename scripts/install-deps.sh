#!/bin/sh
# Installs the Debian packages the build, tests, demo, benchmarks and gallery need.
# As root it runs apt-get for whatever is missing; otherwise it names them.
set -eu
packages="build-essential cmake pkg-config libgtest-dev libgmock-dev libbenchmark-dev libgif-dev \
libcgif-dev libspng-dev libpng-dev libturbojpeg0-dev libavformat-dev libavcodec-dev libswscale-dev libavutil-dev \
ffmpeg python3 python3-pil gifsicle clang libclang-rt-14-dev \
python3-numpy python3-pytest python3-matplotlib python3-venv python3-setuptools"
[ "${1:-}" = "--bench" ] && packages="$packages imagemagick python3-skimage chromium npm"
[ "${1:-}" = "--gallery" ] && packages="$packages imagemagick python3-skimage chromium"
missing=""
for p in $packages; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing="$missing $p"
done
[ -z "$missing" ] && exit 0
if [ "$(id -u)" = 0 ]; then
  echo "installing:$missing"
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq
  # shellcheck disable=SC2086
  apt-get install -y -qq --no-install-recommends $missing
else
  echo "missing Debian packages:$missing"
  echo "install them with: sudo apt-get install$missing"
  exit 1
fi
