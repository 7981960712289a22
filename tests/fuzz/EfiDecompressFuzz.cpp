// UEFI decompression (KroEfiCompressLib): the input as a compressed
// stream into exact-size buffers, and the input compressed and
// decompressed again, which must give it back.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include <Library/KroEfiCompressLib.h>

#include "FuzzPlatform.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *Data, size_t Size) {
  kfuzz::Reset();
  UINT32 dstSize = 0, scratchSize = 0;
  if (KroEfiDecompressGetInfo(Data, static_cast<UINT32>(Size), &dstSize, &scratchSize) == EFI_SUCCESS &&
      dstSize <= (16u << 20) && scratchSize <= (16u << 20)) {
    void *dst = std::malloc(dstSize == 0 ? 1 : dstSize);
    void *scratch = std::malloc(scratchSize == 0 ? 1 : scratchSize);
    KroEfiDecompress(Data, static_cast<UINT32>(Size), dstSize == 0 ? nullptr : dst, dstSize, scratch, scratchSize);
    std::free(dst);
    std::free(scratch);
  }

  // The round trip is slow next to a decompression: one input in eight.
  if (Size > 0x10000 || (Size > 0 && (Data[Size - 1] & 7) != 0)) return 0;
  UINT64 packedSize = 0;
  KroEfiCompress(Data, Size, nullptr, &packedSize);
  std::vector<uint8_t> packed(packedSize + 1);
  if (KroEfiCompress(Data, Size, packed.data(), &packedSize) != EFI_SUCCESS) {
    std::fprintf(stderr, "fuzz(efi_decompress): compression failed\n");
    std::abort();
  }
  if (KroEfiDecompressGetInfo(packed.data(), static_cast<UINT32>(packedSize), &dstSize, &scratchSize) != EFI_SUCCESS ||
      dstSize != Size) {
    std::fprintf(stderr, "fuzz(efi_decompress): the compressed stream's header is wrong\n");
    std::abort();
  }
  std::vector<uint8_t> back(Size + 1), scratch(scratchSize + 1);
  if (KroEfiDecompress(packed.data(), static_cast<UINT32>(packedSize), back.data(), dstSize, scratch.data(),
                       scratchSize) != EFI_SUCCESS ||
      std::memcmp(back.data(), Data, Size) != 0) {
    std::fprintf(stderr, "fuzz(efi_decompress): compress then decompress does not give the input back\n");
    std::abort();
  }
  return 0;
}
