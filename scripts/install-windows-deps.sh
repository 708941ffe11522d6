#!/bin/sh
# Installs the Debian packages that `make windows` and `make test-windows`
# need: the MinGW-w64 cross compilers and Wine. The 32-bit Wine (wine32:i386)
# needs the i386 architecture; when it cannot be had, the 32-bit DLL is
# still built and checked, and only its run under Wine is skipped.
# As root it runs apt-get for whatever is missing; otherwise it names them.
set -eu
required="g++-mingw-w64-x86-64 g++-mingw-w64-i686 binutils-mingw-w64-x86-64 binutils-mingw-w64-i686 wine64"
installed() { dpkg-query -W -f='${Status}' "$1" 2>/dev/null | grep -q "install ok installed"; }
missing=""
for p in $required; do
  installed "$p" || missing="$missing $p"
done
need_wine32=0
installed wine32:i386 || need_wine32=1
[ -z "$missing" ] && [ $need_wine32 = 0 ] && exit 0

if [ "$(id -u)" != 0 ]; then
  [ $need_wine32 = 1 ] && echo "not installed: wine32:i386 (the 32-bit DLL's Wine run will be skipped)"
  [ -z "$missing" ] && exit 0
  echo "missing Debian packages:$missing"
  echo "install them with: sudo apt-get install$missing"
  exit 1
fi

export DEBIAN_FRONTEND=noninteractive
if [ $need_wine32 = 1 ] && ! dpkg --print-foreign-architectures | grep -qx i386; then
  dpkg --add-architecture i386
fi
apt-get update -qq
if [ -n "$missing" ]; then
  echo "installing:$missing"
  # shellcheck disable=SC2086
  apt-get install -y -qq --no-install-recommends $missing >/dev/null
fi
if [ $need_wine32 = 1 ]; then
  echo "installing: wine32:i386"
  apt-get install -y -qq --no-install-recommends wine32:i386 >/dev/null ||
    echo "wine32:i386 could not be installed; the 32-bit DLL's Wine run will be skipped"
fi
