// The hub's gzip service (logos, uploads of the debug log): the input as a
// gzip stream, and the input compressed and decompressed again, which must
// give it back. Also the hub's UEFI decompression service over a stand-in
// EFI_DECOMPRESS_PROTOCOL that runs the firmware decompressor.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <Library/KroEfiCompressLib.h>
#include <Library/MemoryAllocationLib.h>
#include <Protocol/Decompress.h>

#include "FuzzPlatform.h"
#include "PlatformHubInternal.h"


namespace {

EFI_STATUS EFIAPI GetInfo(EFI_DECOMPRESS_PROTOCOL *, VOID *Src, UINT32 SrcSize, UINT32 *DstSize, UINT32 *ScratchSize) {
  return KroEfiDecompressGetInfo(Src, SrcSize, DstSize, ScratchSize);
}
EFI_STATUS EFIAPI Decompress(EFI_DECOMPRESS_PROTOCOL *, VOID *Src, UINT32 SrcSize, VOID *Dst, UINT32 DstSize,
                             VOID *Scratch, UINT32 ScratchSize) {
  return KroEfiDecompress(Src, SrcSize, Dst, DstSize, Scratch, ScratchSize);
}
EFI_DECOMPRESS_PROTOCOL mDecompress = {GetInfo, Decompress};

[[noreturn]] void Fail(const char *What) {
  std::fprintf(stderr, "fuzz(gzip): %s\n", What);
  std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *Data, size_t Size) {
  kfuzz::Reset();
  kfuzz::InstallProtocol(gEfiDecompressProtocolGuid, &mDecompress);
  static PLATFORM_HUB_DATA *hub = [] {
    auto *d = static_cast<PLATFORM_HUB_DATA *>(std::calloc(1, sizeof(PLATFORM_HUB_DATA)));
    PlatformHubInitServices(d);
    return d;
  }();
  PLATFORM_HUB_SERVICES &hs = hub->Services;
  if (Size == 0) return 0;
  void *src = std::malloc(Size);
  std::memcpy(src, Data, Size);

  VOID *out = nullptr;
  UINTN outLen = 0;
  if (hs.GzipDecompress(src, Size, 0, &out, &outLen) == EFI_SUCCESS) FreePool(out);
  out = nullptr;
  if (hs.EfiDecompress(src, Size, &out, &outLen) == EFI_SUCCESS) FreePool(out);

  // The round trip is slow next to a decompression: one input in eight.
  if (Size <= 0x10000 && (Data[Size - 1] & 7) == 0) {
    VOID *packed = nullptr;
    UINTN packedLen = 0;
    CHAR8 name[] = "fuzz.bin";
    if (hs.GzipCompress(name, src, Size, &packed, &packedLen) != EFI_SUCCESS) Fail("compression failed");
    VOID *back = nullptr;
    UINTN backLen = 0;
    if (hs.GzipDecompress(packed, packedLen, 0, &back, &backLen) != EFI_SUCCESS || backLen != Size ||
        std::memcmp(back, Data, Size) != 0) {
      Fail("compress then decompress does not give the input back");
    }
    FreePool(back);
    FreePool(packed);
  }
  std::free(src);
  return 0;
}
