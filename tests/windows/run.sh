#!/bin/bash
# Checks both DLLs that `make windows` built: their export tables and
# imports, then the check program under Wine, whose GIFs must equal those
# the Linux library in LINUX_BUILD writes, byte for byte.
#
#   tests/windows/run.sh LINUX_BUILD
#
# Wine runs in a prefix of its own inside each build directory, made once,
# with every command under a time limit.
set -euo pipefail
cd "$(dirname "$0")/../.."
linux=${1:?usage: $0 LINUX_BUILD}
reference=$linux/windows-reference

export WINEDEBUG=-all
# No Mono or Gecko installer prompts, no windows.
export WINEDLLOVERRIDES="mscoree,mshtml="
unset DISPLAY WAYLAND_DISPLAY

passed=0 failed=0 skipped=0
pass() { passed=$((passed + 1)); }
fail() { failed=$((failed + 1)); echo "FAIL $*"; }
skip() { skipped=$((skipped + 1)); echo "SKIP $*"; }

# The reference set, from the Linux library.
rm -rf "$reference" && mkdir -p "$reference/out"
cc -std=c11 -O2 -Wall -Wextra -Werror -Iinclude tests/windows/scenarios.c tests/windows/reference.c \
  -L"$linux" -lbrisolent -Wl,-rpath,"$PWD/$linux" -o "$reference/reference"
timeout 300 "$reference/reference" "$reference/out"
mapfile -t expected < <(cd "$reference/out" && printf "%s\n" *.gif)
[ "${#expected[@]}" -gt 0 ] || { echo "no reference files"; exit 1; }

# Exactly ordinals 1 to 12, names for the encoder object's six (7 to 12)
# only, and only system DLLs imported.
check_exports() {
  local dll=$1 objdump=$2 table ordinals names imports
  table=$("$objdump" -p "$dll")
  ordinals=$(sed -n '/^Export Address Table -- Ordinal Base/,/^$/p' <<<"$table" |
    grep -o '+base\[ *[0-9]*\]' | tr -dc '0-9\n' | paste -sd' ')
  names=$(grep -E '^\s*\[Name Pointer/Ordinal\] Table' <<<"$table" | awk '{print $NF}')
  imports=$(grep 'DLL Name:' <<<"$table" | awk '{print $NF}' | sort -f | paste -sd' ')
  echo "$dll: ordinals $ordinals; named exports $((16#${names:-ff})); imports $imports"
  [ "$ordinals" = "1 2 3 4 5 6 7 8 9 10 11 12" ] && pass || fail "$dll exports ordinals '$ordinals', not 1 to 12"
  [ "$names" = "00000006" ] && pass || fail "$dll exports $((16#${names:-ff})) names, not the encoder object's 6"
  [ "$(tr 'A-Z' 'a-z' <<<"$imports")" = "kernel32.dll msvcrt.dll" ] && pass ||
    fail "$dll imports more than system DLLs: $imports"
}

# The check program under Wine, then the byte comparison.
run_wine() {
  local dir=$1 wine=$2 arch=$3
  local prefix=$PWD/$dir/wineprefix
  if [ ! -f "$prefix/system.reg" ]; then
    rm -rf "$prefix"
    WINEPREFIX=$prefix WINEARCH=$arch timeout 300 "$wine" wineboot --init >/dev/null 2>&1 ||
      { fail "$dir: wineboot did not finish"; return; }
  fi
  rm -rf "$dir/check" && mkdir -p "$dir/check/out"
  if (cd "$dir/check" && WINEPREFIX=$prefix timeout 300 "$wine" ../brisolent_wincheck.exe ../Brisolent.dll out); then
    pass
  else
    fail "$dir: the check program under Wine"
  fi
  local differ=0 name
  for name in "${expected[@]}"; do
    if ! cmp -s "$reference/out/$name" "$dir/check/out/$name"; then
      fail "$dir: $name differs from the Linux library's"
      differ=1
    fi
  done
  [ $differ = 0 ] && pass && echo "$dir: ${#expected[@]} GIFs byte-identical to the Linux library's"
  WINEPREFIX=$prefix timeout 60 /usr/lib/wine/wineserver -k >/dev/null 2>&1 || true
}

check_exports build-win64/Brisolent.dll x86_64-w64-mingw32-objdump
check_exports build-win32/Brisolent.dll i686-w64-mingw32-objdump

run_wine build-win64 "$(command -v wine64 || echo /usr/lib/wine/wine64)" win64
if [ -x /usr/lib/wine/wine ] && [ -d /usr/lib/i386-linux-gnu/wine ]; then
  run_wine build-win32 /usr/lib/wine/wine win32
else
  skip "build-win32: wine32:i386 is not installed, so the 32-bit DLL was built and its exports" \
    "checked but it was not run (scripts/install-windows-deps.sh installs it as root)"
fi

echo "windows: $passed passed, $failed failed, $skipped skipped"
[ "$failed" = 0 ]
