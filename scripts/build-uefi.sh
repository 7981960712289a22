#!/usr/bin/env bash
# Builds every firmware image as a PE32+ UEFI image.
#
#   scripts/build-uefi.sh <builddir> [extra cmake arguments...]
#
# Fetches the third-party sources when missing (no network needed once they
# are there), configures <builddir> with cmake/UefiToolchain.cmake and builds
# it. The images end up in <builddir>/images/*.efi. Exits non-zero on any
# failure. Release (-O2) by default; the debug variant (-O0 -g):
#   CMAKE_BUILD_TYPE=Debug scripts/build-uefi.sh build-uefi-debug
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
reset=()
if [ ! -f "$BUILD/CMakeCache.txt" ]; then
  if command -v ninja >/dev/null; then generator=(-G Ninja); else generator=(-G "Unix Makefiles"); fi
elif grep -q '^CMAKE_CXX_FLAGS_RELEASE:STRING=$' "$BUILD/CMakeCache.txt"; then
  # Configured before the toolchain gave each build type its flags: let the
  # toolchain's values in.
  for type in RELEASE RELWITHDEBINFO MINSIZEREL DEBUG; do
    reset+=(-UCMAKE_C_FLAGS_$type -UCMAKE_CXX_FLAGS_$type)
  done
fi
cmake -S "$ROOT" -B "$BUILD" "${generator[@]}" "${reset[@]}" \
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
