#!/usr/bin/env bash
# Builds the decoder and qmtarvo-mp3dec for 64-bit ARM with Debian's cross
# compiler and checks under qemu-user that its portable and NEON forms
# decode every stream to exactly the bytes this machine's build gives: the
# test MP3 files of the source tree and, when present, the conformance
# streams of the shared data.
#
# decoder_arm64_check.sh SOURCE_DIR HOST_MP3DEC [SHARED_DIR]
# Exits 77 (skipped) without the cross compiler or qemu-aarch64.
set -u
src=$1 host=$2 shared=${3:-}
cxx=$(command -v aarch64-linux-gnu-g++ || true)
qemu=$(command -v qemu-aarch64 || true)
if [ -z "$cxx" ] || [ -z "$qemu" ]; then
  echo "skipped: aarch64-linux-gnu-g++ (g++-aarch64-linux-gnu) or qemu-aarch64 (qemu-user) is not installed"
  exit 77
fi
dir=$(mktemp -d "${TMPDIR:-/tmp}/tarvo-arm64.XXXXXX") || exit 1
trap 'rm -rf "$dir"' EXIT

# The version header is made in the build tree, beside bin/.
generated=$(dirname "$(dirname "$host")")/generated
if ! "$cxx" -std=c++20 -O2 -Wall -Wextra -Werror -static -I"$src" -I"$generated" "$src"/player/decoder/*.cpp \
    "$src"/tools/qmtarvo-mp3dec.cpp "$src"/tools/tool_files.cpp "$src"/platform/kernel/program.cpp \
    -o "$dir/qmtarvo-mp3dec"; then
  echo "FAIL: the decoder does not build for 64-bit ARM"
  exit 1
fi

streams=("$src"/tests/decoder/data/*.mp3)
if [ -n "$shared" ] && [ -d "$shared/testdata/mp3-conformance" ]; then
  streams+=("$shared"/testdata/mp3-conformance/*.bit)
else
  echo "note: no shared conformance streams; checking the source tree's files only"
fi

failed=0
for stream in "${streams[@]}"; do
  name=$(basename "$stream")
  if ! "$host" "$stream" "$dir/host.pcm" >/dev/null 2>"$dir/messages"; then
    echo "FAIL: $name does not decode here: $(cat "$dir/messages")"
    failed=1
    continue
  fi
  for form in portable neon; do
    if ! QMTARVO_SIMD=$form "$qemu" "$dir/qmtarvo-mp3dec" "$stream" "$dir/arm.pcm" >/dev/null 2>"$dir/messages"; then
      echo "FAIL: $name does not decode on ARM ($form): $(cat "$dir/messages")"
      failed=1
    elif cmp -s "$dir/host.pcm" "$dir/arm.pcm"; then
      echo "same: $name ($form)"
    else
      echo "FAIL: $name decodes differently on ARM ($form)"
      failed=1
    fi
  done
done
exit $failed
