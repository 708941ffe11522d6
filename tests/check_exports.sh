#!/bin/sh
# Fails unless the shared library's dynamic symbol table defines exactly the
# public functions, and the library carries a SONAME.
set -eu
lib=$1
expected="AddFrame BeginStream EndStream GetStreamError SaveStream WriteLoopExtension brisolent_add_frame brisolent_error brisolent_finish brisolent_free brisolent_new brisolent_strerror"
actual=$(nm -D --defined-only "$lib" | awk '$2 ~ /^[TtDdBbRrVvWwiu]$/ {print $3}' | LC_ALL=C sort | tr '\n' ' ' | sed 's/ $//')
if [ "$actual" != "$expected" ]; then
  echo "exported: $actual"
  echo "expected: $expected"
  exit 1
fi
soname=$(objdump -p "$lib" | awk '/SONAME/ {print $2}')
case "$soname" in
  libbrisolent.so.[0-9]*) ;;
  *) echo "bad SONAME: '$soname'"; exit 1 ;;
esac
echo "exports: $actual; SONAME $soname"
