/** @file
  Boot logos from the BMC: downloaded by name, unpacked (plain bitmap, gzip
  or UEFI compression) and kept so they are still served after the channel
  closes.
**/
#include "VgaBridgeInternal.h"

STATIC CONST CHAR8 *CONST  mLogoFileName[VGA_LOGO_COUNT] = {
  "bios_logo_early.bmp",
  "bios_logo_post.bmp",
  "bios_logo_quiet.bmp",
};

/// OEM builds from this flag on show the POST or quiet logo in legacy boot.
#define VGA_LOGO_PREFETCH_MIN_OEM_FLAG  41

/**
  Keeps a copy of a logo; an entry, once filled, stays.
**/
STATIC
VOID
CacheLogo (
  IN UINTN        Index,
  IN CONST UINT8  *Data,
  IN UINTN        Size
  )
{
  UINT8  *Copy;

  if ((mLogoCache[Index].Data != NULL) || (Size == 0)) {
    return;
  }

  Copy = (UINT8 *)AllocateCopyPool (Size, Data);
  if (Copy == NULL) {
    DEBUG ((DEBUG_ERROR, "Logo(%lu) not cached %lu\n", (UINT64)Index, (UINT64)Size));
    return;
  }

  mLogoCache[Index].Data = Copy;
  mLogoCache[Index].Size = Size;
}

/**
  Returns a boot logo as a bitmap. The buffer is a fresh pool copy that the
  caller frees.

  @param[in]  Index  0 early, 1 POST, 2 quiet-boot logo.
  @param[out] Data   The logo.
  @param[out] Size   Its size in bytes.

  @retval EFI_SUCCESS            The logo (unpacked when it could be, else
                                 as downloaded).
  @retval EFI_INVALID_PARAMETER  Index above 2 or a NULL pointer.
  @retval EFI_BUFFER_TOO_SMALL   The cached logo could not be copied.
  @retval EFI_NOT_READY          Not cached and the channel is closed.
  @retval other                  The download failed (see VgaDownloadFile).
**/
EFI_STATUS
EFIAPI
VgaGetLogo (
  IN  UINTN  Index,
  OUT UINT8  **Data,
  OUT UINTN  *Size
  )
{
  EFI_STATUS  Status;
  UINT8       *File;
  UINT32      FileSize;
  VOID        *Unpacked;
  UINTN       UnpackedSize;

  if ((Index >= VGA_LOGO_COUNT) || (Data == NULL) || (Size == NULL)) {
    return EFI_INVALID_PARAMETER;
  }

  if (mLogoCache[Index].Data != NULL) {
    DEBUG ((DEBUG_INFO, "Logo(%lu) use last data %lu\n", (UINT64)Index, (UINT64)mLogoCache[Index].Size));
    *Data = (UINT8 *)AllocateCopyPool (mLogoCache[Index].Size, mLogoCache[Index].Data);
    if (*Data == NULL) {
      return EFI_BUFFER_TOO_SMALL;
    }

    *Size = mLogoCache[Index].Size;
    return EFI_SUCCESS;
  }

  if (!VgaChannelIsReady ()) {
    return EFI_NOT_READY;
  }

  *Data    = NULL;
  *Size    = 0;
  File     = NULL;
  FileSize = 0;
  Status   = VgaDownloadFile ((CHAR8 *)mLogoFileName[Index], &FileSize, &File, NULL);
  if (EFI_ERROR (Status)) {
    return Status;
  }

  //
  // The download always leaves a NUL after the file, so two bytes exist.
  //
  DEBUG ((DEBUG_INFO, "Logo(%lu) ID: 0x%X 0x%X \n", (UINT64)Index, File[0], (FileSize > 1) ? File[1] : 0));

  if ((FileSize >= 2) && (File[0] == 'B') && (File[1] == 'M')) {
    CacheLogo (Index, File, FileSize);
    *Data = File;
    *Size = FileSize;
    return EFI_SUCCESS;
  }

  Unpacked     = NULL;
  UnpackedSize = 0;
  if ((FileSize >= 2) && (File[0] == 0x1F) && (File[1] == 0x8B)) {
    Status = mPlatformHubData->Services.GzipDecompress (File, FileSize, 0, &Unpacked, &UnpackedSize);
  } else {
    Status = mPlatformHubData->Services.EfiDecompress (File, FileSize, &Unpacked, &UnpackedSize);
  }

  if (EFI_ERROR (Status) || (Unpacked == NULL)) {
    //
    // Hand back what came; the caller's bitmap check rejects it.
    //
    DEBUG ((DEBUG_ERROR, "Logo(%lu) unpack %r\n", (UINT64)Index, Status));
    *Data = File;
    *Size = FileSize;
    return EFI_SUCCESS;
  }

  FreePool (File);
  CacheLogo (Index, (UINT8 *)Unpacked, UnpackedSize);
  *Data = (UINT8 *)Unpacked;
  *Size = UnpackedSize;
  return EFI_SUCCESS;
}

/**
  Before the channel closes at the hand-back: in legacy boot with a recent
  OEM build, fetch the POST (or quiet-boot) logo into the cache.
**/
VOID
VgaPreDownloadLogo (
  VOID
  )
{
  EFI_STATUS  Status;
  UINTN       Index;
  UINT8       *Data;
  UINTN       Size;

  DEBUG ((DEBUG_INFO, "KroPreDownloadLogo ---start\n"));

  if ((PcdGet8 (PcdKroBootMode) != 0) || (mPlatformHubData->OemFlag < VGA_LOGO_PREFETCH_MIN_OEM_FLAG)) {
    return;
  }

  Index  = (mPlatformHubData->SetupInfo.QuietBoot != 0) ? 2 : 1;
  Data   = NULL;
  Size   = 0;
  Status = VgaGetLogo (Index, &Data, &Size);
  if (!EFI_ERROR (Status) && (Data != NULL)) {
    FreePool (Data);
  } else {
    DEBUG ((DEBUG_ERROR, "KroPreDownloadLogo %lu %r\n", (UINT64)Index, Status));
  }
}
