// EarlyLogo's bitmap reader: the input as a logo file (24-bit and RLE8
// Windows bitmaps, from a firmware volume or the BMC) drawn through the
// legacy VGA window. A bitmap the reader rejects must draw nothing; every
// pixel written must land in the window.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "EarlyLogoInternal.h"
#include "FuzzPlatform.h"

namespace {

size_t mWrites;

[[noreturn]] void Fail(const char *What) {
  std::fprintf(stderr, "fuzz(bitmap): %s\n", What);
  std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *Data, size_t Size) {
  kfuzz::Reset();
  mWrites = 0;
  kfuzz::SetMmio(nullptr, [](uint64_t Address, unsigned Width, uint64_t) {
    if (Address < EARLY_VGA_WINDOW_BASE || Address + Width > EARLY_VGA_WINDOW_BASE + EARLY_VGA_WINDOW_SIZE) {
      Fail("a pixel written outside the legacy window");
    }
    ++mWrites;
  });
  auto *bitmap = static_cast<UINT8 *>(std::malloc(Size == 0 ? 1 : Size));
  if (Size != 0) std::memcpy(bitmap, Data, Size);
  BOOLEAN center = (Size & 1) != 0;
  BOOLEAN drawn = EarlyDrawBitmap(bitmap, Size, static_cast<UINT32>(Size % 97), static_cast<UINT32>(Size % 89), center);
  if (!drawn && mWrites != 0) Fail("a rejected bitmap drew pixels");
  if (mWrites > EARLY_VGA_SCREEN_WIDTH * EARLY_VGA_SCREEN_HEIGHT) Fail("more pixels than the screen has");
  std::free(bitmap);
  return 0;
}
