/** @file
  DimmErrorUploader: the results of the DIMM tests run by the memory
  initialisation (Hynix, Samsung and Micron vendor tests, SPD error
  records) as one JSON document, pushed to the BMC as
  "push_MemoryErrorInfo.json".

  Consumes: the memory-map HOB, the Hynix, platform-information (Samsung)
  and Micron result HOBs; variables "STEP_RESULT" and "SpdDataConfig"; the
  platform's JSON processing protocol; the push-file protocol.

  Every HOB byte is read through a view that knows the HOB's data size: a
  field that lies past the end of a short HOB reads as zero.
**/
#ifndef DIMM_ERROR_UPLOADER_H_
#define DIMM_ERROR_UPLOADER_H_

#include <Uefi.h>

#define DIMM_UPLOAD_ENTRY_COUNT   4
#define DIMM_UPLOAD_BUFFER_SIZE   SIZE_1MB

#define DIMM_SOCKETS              4
#define DIMM_CHANNELS             6
#define DIMM_SLOTS                2

typedef struct _DIMM_UPLOAD_ENTRY DIMM_UPLOAD_ENTRY;

typedef EFI_STATUS (*DIMM_UPLOAD_FILL)(IN OUT DIMM_UPLOAD_ENTRY *Entry);

/// One vendor's fragment of the document.
struct _DIMM_UPLOAD_ENTRY {
  CONST CHAR8         *Name;
  UINTN               BufferSize;
  DIMM_UPLOAD_FILL    Fill;
  BOOLEAN             Filled;
  CHAR8               *Buffer;
  UINTN               Length;
  UINTN               Index;
};

/// The data of one GUID-extension HOB, with its size.
typedef struct {
  CONST UINT8    *Data;
  UINTN          Size;
} DIMM_HOB_VIEW;

extern DIMM_UPLOAD_ENTRY  gBiosUploadDimmErrorInfo[DIMM_UPLOAD_ENTRY_COUNT];
extern EFI_GUID           gKroMemoryMapHobGuid;

/**
  Finds the first GUID-extension HOB named Guid.

  @retval TRUE   Found; View describes its data.
  @retval FALSE  None (View is empty).
**/
BOOLEAN
DimmFindGuidHob (
  IN  CONST EFI_GUID  *Guid,
  OUT DIMM_HOB_VIEW   *View
  );

/** Little-endian field of Width bytes at Offset; 0 when it lies outside the data. */
UINT32
DimmHobRead (
  IN CONST DIMM_HOB_VIEW  *View,
  IN UINTN                Offset,
  IN UINTN                Width
  );

/** TRUE when Width bytes at Offset lie inside the data. */
BOOLEAN
DimmHobHas (
  IN CONST DIMM_HOB_VIEW  *View,
  IN UINTN                Offset,
  IN UINTN                Width
  );

/** Appends formatted text to the entry's fragment, bounded by its buffer. */
VOID
EFIAPI
DimmAppend (
  IN OUT DIMM_UPLOAD_ENTRY  *Entry,
  IN     CONST CHAR8        *Format,
  ...
  );

/** Removes a comma that ends the fragment. */
VOID
DimmDropComma (
  IN OUT DIMM_UPLOAD_ENTRY  *Entry
  );

/** Offset of the DIMM record of socket S, channel C, DIMM M in the memory-map HOB. */
#define DIMM_RECORD(S, C, M)  (0x158F + (S) * 6501 + (C) * 625 + (M) * 217)
#define MMAP_HYNIX_ENABLE     0x62C
#define MMAP_HYNIX_REPAIR     0x62F
#define MMAP_SAMSUNG_ENABLE   0xC1F
#define MMAP_MICRON_ENABLE    0xC25
#define MMAP_SPD_ENABLE       0xC37
#define MMAP_SOCKET_ENABLE(S) (0xC51 + (S) * 6501)

#define DIMM_MAKER_HYNIX      0xAD00
#define DIMM_MAKER_SAMSUNG    0xCE00
#define DIMM_MAKER_MICRON     0x2C00

EFI_STATUS KroFillDimmErrorInfoHynix (IN OUT DIMM_UPLOAD_ENTRY *Entry);
EFI_STATUS KroFillDimmErrorInfoSamsung (IN OUT DIMM_UPLOAD_ENTRY *Entry);
EFI_STATUS KroFillDimmErrorInfoMicron (IN OUT DIMM_UPLOAD_ENTRY *Entry);
EFI_STATUS KroFillDimmErrorInfoSPD (IN OUT DIMM_UPLOAD_ENTRY *Entry);

/**
  Collects the four fragments, joins, validates and formats them, and pushes
  the document. TotalSize is the sum of the fragment buffers.
**/
EFI_STATUS
KroUploadInfoData (
  IN UINTN  TotalSize
  );

#endif
