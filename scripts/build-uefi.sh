#!/usr/bin/env bash
# Builds every firmware image as a PE32+ UEFI image.
#
#   scripts/build-uefi.sh <builddir> [extra cmake arguments...]
#
# Fetches the third-party sources when missing (no network needed once they
# are there), configures <builddir> with cmake/UefiToolchain.cmake and builds
# it. The images end up in <builddir>/images/*.efi. Exits non-zero on any
# failure.
set -euo pipefail
if (($# < 1)); then
  echo "usage: $0 <builddir> [cmake args...]" >&2
  exit 2
fi
ROOT=$(cd "$(dirname "$0")/.." && pwd)
BUILD=$1; shift
JOBS=${JOBS:-$(nproc)}

"$ROOT/scripts/fetch-third-party.sh"

generator=()
if [ ! -f "$BUILD/CMakeCache.txt" ]; then
  if command -v ninja >/dev/null; then generator=(-G Ninja); else generator=(-G "Unix Makefiles"); fi
fi
cmake -S "$ROOT" -B "$BUILD" "${generator[@]}" \
  -DCMAKE_TOOLCHAIN_FILE="$ROOT/cmake/UefiToolchain.cmake" \
  -DKRO_UEFI_TARGET=ON -DCMAKE_BUILD_TYPE="${CMAKE_BUILD_TYPE:-Release}" "$@" >/dev/null
cmake --build "$BUILD" -j "$JOBS"

shopt -s nullglob
images=("$BUILD"/images/*.efi)
if ((${#images[@]} == 0)); then
  echo "no .efi image was produced in $BUILD/images" >&2
  exit 1
fi
printf '%s\n' "${images[@]}"
