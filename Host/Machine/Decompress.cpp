/*
 * Exposes the firmware decompression library as EFI_DECOMPRESS_PROTOCOL through one static
 * interface. Every InstallDecompressProtocol call puts that same instance on a new handle.
 */
#include "Machine/Decompress.h"

#include <Library/KroEfiCompressLib.h>

#include "Core/DxeCore.h"

namespace krosim {

namespace {

EFI_STATUS EFIAPI GetInfo(EFI_DECOMPRESS_PROTOCOL* This, VOID* Source, UINT32 SourceSize,
                          UINT32* DestinationSize, UINT32* ScratchSize) {
  // Only This and Source are checked here; all other arguments go to the library unchanged.
  if (This == nullptr || Source == nullptr) return EFI_INVALID_PARAMETER;
  return KroEfiDecompressGetInfo(Source, SourceSize, DestinationSize, ScratchSize);
}

// The protocol knows one failure for bad data: EFI_INVALID_PARAMETER.
EFI_STATUS EFIAPI Decompress(EFI_DECOMPRESS_PROTOCOL* This, VOID* Source, UINT32 SourceSize,
                             VOID* Destination, UINT32 DestinationSize, VOID* Scratch,
                             UINT32 ScratchSize) {
  if (This == nullptr || Source == nullptr) return EFI_INVALID_PARAMETER;
  EFI_STATUS status =
      KroEfiDecompress(Source, SourceSize, Destination, DestinationSize, Scratch, ScratchSize);
  // The library reports corrupt input as EFI_VOLUME_CORRUPTED, which this protocol turns into
  // EFI_INVALID_PARAMETER.
  return status == EFI_VOLUME_CORRUPTED ? EFI_INVALID_PARAMETER : status;
}

EFI_DECOMPRESS_PROTOCOL gDecompress = {GetInfo, Decompress};

}  // namespace

EFI_DECOMPRESS_PROTOCOL* DecompressProtocol() { return &gDecompress; }

void InstallDecompressProtocol(DxeCore& core) {
  EFI_HANDLE handle = nullptr;
  core.InstallProtocol(&handle, gEfiDecompressProtocolGuid, &gDecompress);
}

}  // namespace krosim
