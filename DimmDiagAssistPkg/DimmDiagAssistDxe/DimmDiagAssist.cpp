/** @file
  DimmDiagAssist: entry point, the MuDTData copy and the driver binding
  that never binds. Sizes read from variables and HOBs are checked before
  any byte is used.
**/
#include "DimmDiagAssist.h"

#include <Library/BaseMemoryLib.h>
#include <Library/DebugLib.h>
#include <Library/HobLib.h>
#include <Library/MemoryAllocationLib.h>
#include <Library/UefiBootServicesTableLib.h>
#include <Library/UefiLib.h>
#include <Library/UefiRuntimeServicesTableLib.h>
#include <Protocol/ComponentName.h>
#include <Protocol/DriverBinding.h>

// Non-volatile, boot-service and runtime access, so MuDTData survives resets and can still be read
// after ExitBootServices.
#define MU_DT_DATA_ATTRIBUTES  (EFI_VARIABLE_NON_VOLATILE | EFI_VARIABLE_BOOTSERVICE_ACCESS | EFI_VARIABLE_RUNTIME_ACCESS)

// Identifies the GUID HOB that GetMicronDiagHob copies the diagnostic block from.
STATIC EFI_GUID  mMicronDiagnosticGuid = {
  0x0B72308B, 0x387B, 0x47EB, { 0xB5, 0x9D, 0xA8, 0x0E, 0x60, 0xB9, 0x4F, 0xE8 }
};
// Vendor GUID of MuDTData; every read and write of that variable in this file pairs the name with
// this GUID.
STATIC EFI_GUID  mMuDtDataGuid = {
  0xE96F3D97, 0x2384, 0x4400, { 0xA2, 0x0D, 0xB4, 0x06, 0x08, 0x74, 0xE7, 0xEE }
};
STATIC EFI_GUID  mSocketMemoryConfigGuid = {
  0x98CF19ED, 0x4109, 0x4681, { 0xB7, 0x9D, 0x91, 0x96, 0x75, 0x7C, 0x78, 0x24 }
};

// Returned by DimmDiagGetDriverName for both component name protocols, so "eng" and "en" get the
// same string.
STATIC CHAR16  mDriverName[] = u"DimmDiagAssist";

// ---------------------------------------------------------------- binding

STATIC
EFI_STATUS
EFIAPI
DimmDiagSupported (
  IN EFI_DRIVER_BINDING_PROTOCOL  *This,
  IN EFI_HANDLE                   ControllerHandle,
  IN EFI_DEVICE_PATH_PROTOCOL     *RemainingDevicePath OPTIONAL
  )
{
  // Rejecting every controller means a normal connect never goes on to DimmDiagStart or
  // DimmDiagStop; the binding is installed alongside the name protocols but manages nothing.
  return EFI_UNSUPPORTED;
}

STATIC
EFI_STATUS
EFIAPI
DimmDiagStart (
  IN EFI_DRIVER_BINDING_PROTOCOL  *This,
  IN EFI_HANDLE                   ControllerHandle,
  IN EFI_DEVICE_PATH_PROTOCOL     *RemainingDevicePath OPTIONAL
  )
{
  return EFI_ALREADY_STARTED;
}

STATIC
EFI_STATUS
EFIAPI
DimmDiagStop (
  IN EFI_DRIVER_BINDING_PROTOCOL  *This,
  IN EFI_HANDLE                   ControllerHandle,
  IN UINTN                        NumberOfChildren,
  IN EFI_HANDLE                   *ChildHandleBuffer OPTIONAL
  )
{
  return EFI_SUCCESS;
}

// Version 0x10; ImageHandle and DriverBindingHandle start NULL and are filled by the entry point
// before installation.
STATIC EFI_DRIVER_BINDING_PROTOCOL  mDimmDiagDriverBinding = {
  DimmDiagSupported, DimmDiagStart, DimmDiagStop, 0x10, NULL, NULL
};

/** Exact match of Language against one code of a ';'-separated list. */
STATIC
BOOLEAN
DimmDiagLanguageIn (
  IN CONST CHAR8  *Language,
  IN CONST CHAR8  *Supported
  )
{
  UINTN  Index;

  // Walks the list one code at a time. Example: Language "en" against "eng": indices 0 and 1
  // match, at index 2 Supported holds 'g' and Language its terminator, so the loop breaks, the
  // test below fails, the scan skips past "eng" and FALSE is returned.
  while (*Supported != '\0') {
    for (Index = 0; Supported[Index] != '\0' && Supported[Index] != ';'; Index++) {
      // Language's terminator differs from every non-separator character of Supported, so a
      // shorter Language stops the loop here and is never read past its end.
      if (Language[Index] != Supported[Index]) {
        break;
      }
    }

    // Both must end together: the code ends at ';' or the terminator and Language at its
    // terminator, so a mere prefix does not count as a match.
    if (((Supported[Index] == '\0') || (Supported[Index] == ';')) && (Language[Index] == '\0')) {
      return TRUE;
    }

    // Skip the rest of the current code and then its separator, so the next pass starts at the
    // next code.
    while (*Supported != '\0' && *Supported != ';') {
      Supported++;
    }

    if (*Supported == ';') {
      Supported++;
    }
  }

  return FALSE;
}

STATIC
EFI_STATUS
EFIAPI
DimmDiagGetDriverName (
  IN  EFI_COMPONENT_NAME_PROTOCOL  *This,
  IN  CHAR8                        *Language,
  OUT CHAR16                       **DriverName
  )
{
  if ((This == NULL) || (Language == NULL) || (DriverName == NULL)) {
    return EFI_INVALID_PARAMETER;
  }

  // SupportedLanguages is "eng" in the ISO 639-2 instance and "en" in the RFC 4646 instance, so
  // this one function checks each caller against its own list.
  if (!DimmDiagLanguageIn (Language, This->SupportedLanguages)) {
    return EFI_UNSUPPORTED;
  }

  *DriverName = mDriverName;
  return EFI_SUCCESS;
}

STATIC
EFI_STATUS
EFIAPI
DimmDiagGetControllerName (
  IN  EFI_COMPONENT_NAME_PROTOCOL  *This,
  IN  EFI_HANDLE                   ControllerHandle,
  IN  EFI_HANDLE                   ChildHandle OPTIONAL,
  IN  CHAR8                        *Language,
  OUT CHAR16                       **ControllerName
  )
{
  return EFI_UNSUPPORTED;
}

STATIC EFI_COMPONENT_NAME_PROTOCOL   mDimmDiagComponentName = {
  DimmDiagGetDriverName, DimmDiagGetControllerName, (CHAR8 *)"eng"
};
STATIC EFI_COMPONENT_NAME2_PROTOCOL  mDimmDiagComponentName2 = {
  DimmDiagGetDriverName, DimmDiagGetControllerName, (CHAR8 *)"en"
};

// ---------------------------------------------------------------- MuDTData

EFI_STATUS
GetMicronDiagHob (
  OUT UINT8  **Block
  )
{
  VOID   *Hob;
  UINTN  Size;

  *Block = NULL;
  // Only the first HOB with this GUID is read; any later ones are ignored.
  Hob    = GetFirstGuidHob (&mMicronDiagnosticGuid);
  if (Hob == NULL) {
    DEBUG ((DEBUG_ERROR, "Failed to get HOB - gEfiMicronDiagnosticGuid\n"));
    return EFI_NOT_FOUND;
  }

  // Subtracts the GUID HOB header to get the payload size; a length not larger than the header
  // gives 0 rather than wrapping around as an unsigned value.
  Size = (GET_HOB_LENGTH (Hob) > sizeof (EFI_HOB_GUID_TYPE)) ? GET_HOB_LENGTH (Hob) - sizeof (EFI_HOB_GUID_TYPE) : 0;
  // A payload longer than one block is accepted, and only its first MICRON_DIAG_BLOCK_SIZE bytes
  // are copied.
  if (Size < MICRON_DIAG_BLOCK_SIZE) {
    DEBUG ((DEBUG_ERROR, "gEfiMicronDiagnosticGuid HOB holds %d bytes, a block is %d\n", (UINT32)Size, MICRON_DIAG_BLOCK_SIZE));
    return EFI_BAD_BUFFER_SIZE;
  }

  *Block = (UINT8 *)AllocateCopyPool (MICRON_DIAG_BLOCK_SIZE, GET_GUID_HOB_DATA (Hob));
  // On success the caller owns the copy and must release it with FreePool.
  return (*Block == NULL) ? EFI_OUT_OF_RESOURCES : EFI_SUCCESS;
}

EFI_STATUS
SyncMicronDiagVariable (
  IN CONST UINT8  *SocketMemoryConfig,
  IN UINTN        SocketMemoryConfigSize
  )
{
  EFI_STATUS  Status;
  UINT8       Probe[4];
  UINT8       *Stored;
  UINT8       *Block;
  UINTN       StoredSize;
  UINT32      DiagStatus;

  // The first read uses a 4-byte buffer. A larger variable returns EFI_BUFFER_TOO_SMALL and sets
  // StoredSize to its real size, which then sizes the second read.
  StoredSize = sizeof (Probe);
  Status     = gRT->GetVariable ((CHAR16 *)u"MuDTData", &mMuDtDataGuid, NULL, &StoredSize, Probe);
  if (Status == EFI_BUFFER_TOO_SMALL) {
    Stored = (UINT8 *)AllocateZeroPool (StoredSize);
    if (Stored == NULL) {
      DEBUG ((DEBUG_ERROR, "GetMicronDiagVariable memory allocation failed for %d bytes\n", (UINT32)StoredSize));
      DEBUG ((DEBUG_ERROR, "Failed getting MicronDiagnostic variable\n"));
      return EFI_OUT_OF_RESOURCES;
    }

    // Second read into a buffer of the reported size; on failure the buffer is released before
    // returning.
    Status = gRT->GetVariable ((CHAR16 *)u"MuDTData", &mMuDtDataGuid, NULL, &StoredSize, Stored);
    if (EFI_ERROR (Status)) {
      DEBUG ((DEBUG_ERROR, "Failed getting MicronDiagnostic variable\n"));
      FreePool (Stored);
      return EFI_OUT_OF_RESOURCES;
    }
  } else if (!EFI_ERROR (Status)) {
    //
    // Four bytes or fewer: kept as they are, to be compared like any other.
    //
    Stored = (UINT8 *)AllocateCopyPool (sizeof (Probe), Probe);
    if (Stored == NULL) {
      DEBUG ((DEBUG_ERROR, "Failed getting MicronDiagnostic variable\n"));
      return EFI_OUT_OF_RESOURCES;
    }
  } else {
    // Any other error, including EFI_NOT_FOUND, is handled as an absent variable. A zeroed buffer
    // of block size is then compared against the HOB block.
    DEBUG ((DEBUG_ERROR, "Variable doesn't exist, allocate memory\n"));
    StoredSize = MICRON_DIAG_BLOCK_SIZE;
    Stored     = (UINT8 *)AllocateZeroPool (StoredSize);
    if (Stored == NULL) {
      DEBUG ((DEBUG_ERROR, "Failed to get MicronDiagnostic Memory\n"));
      DEBUG ((DEBUG_ERROR, "Failed getting MicronDiagnostic variable\n"));
      return EFI_OUT_OF_RESOURCES;
    }
  }

  DiagStatus = 0;
  // The status word at offset 22 is read only when the stored data reaches offset 26; shorter data
  // logs 0.
  if (StoredSize >= MICRON_DIAG_STATUS_OFFSET + sizeof (UINT32)) {
    CopyMem (&DiagStatus, Stored + MICRON_DIAG_STATUS_OFFSET, sizeof (UINT32));
  }

  // SocketMemoryConfig is indexed only when it is longer than the enable byte's offset, so short
  // data logs 0.
  DEBUG ((
    DEBUG_INFO,
    "MicronDiagnostic: %x, DiagTestStatus: 0x%x\n",
    (SocketMemoryConfigSize > SOCKET_MEM_DIAG_ENABLE) ? SocketMemoryConfig[SOCKET_MEM_DIAG_ENABLE] : 0,
    DiagStatus
    ));

  // The stored copy is read before the HOB, so its status is logged even when the HOB is missing.
  // Any HOB failure releases Stored and returns EFI_NOT_FOUND, whatever GetMicronDiagHob returned.
  Status = GetMicronDiagHob (&Block);
  if (EFI_ERROR (Status)) {
    DEBUG ((DEBUG_ERROR, "Failed to get MicronDiagnostic HOB\n"));
    FreePool (Stored);
    return EFI_NOT_FOUND;
  }

  Status = EFI_SUCCESS;
  // Short-circuit: CompareMem runs only when the stored data is exactly one block long, so it
  // never reads past Stored. A different size alone forces the write, and equal contents skip it.
  if ((StoredSize != MICRON_DIAG_BLOCK_SIZE) || (CompareMem (Stored, Block, MICRON_DIAG_BLOCK_SIZE) != 0)) {
    Status = gRT->SetVariable ((CHAR16 *)u"MuDTData", &mMuDtDataGuid, MU_DT_DATA_ATTRIBUTES, MICRON_DIAG_BLOCK_SIZE, Block);
    if (EFI_ERROR (Status)) {
      DEBUG ((DEBUG_ERROR, "Error setting the MicronDiagVariable variable: %r\n", Status));
      Print (u"Error setting the MicronDiagVariable variable: %r\n", Status);
    }
  }

  // Both buffers are freed on every path that gets here, whether or not the write succeeded.
  FreePool (Stored);
  FreePool (Block);
  return Status;
}

// ---------------------------------------------------------------- entry

/**
  Entry point.

  @retval 0  Done (failures are logged).
  @retval 1  No memory for SocketMemoryConfig.
**/
EFI_STATUS
EFIAPI
DimmDiagAssistEntryPoint (
  IN EFI_HANDLE        ImageHandle,
  IN EFI_SYSTEM_TABLE  *SystemTable
  )
{
  EFI_STATUS  Status;
  UINT8       Probe[4];
  UINT8       *Config;
  UINTN       Size;
  UINT32      Attributes;

  // Both handles are set before installation; the binding and both name protocols go onto the
  // image handle in one call.
  mDimmDiagDriverBinding.ImageHandle         = ImageHandle;
  mDimmDiagDriverBinding.DriverBindingHandle = ImageHandle;
  Status                                     = gBS->InstallMultipleProtocolInterfaces (
                                                      &ImageHandle,
                                                      &gEfiDriverBindingProtocolGuid,
                                                      &mDimmDiagDriverBinding,
                                                      &gEfiComponentNameProtocolGuid,
                                                      &mDimmDiagComponentName,
                                                      &gEfiComponentName2ProtocolGuid,
                                                      &mDimmDiagComponentName2,
                                                      NULL
                                                      );
  // ASSERT_EFI_ERROR only acts in debug builds; in other builds an install failure goes unnoticed
  // and the settings are still processed.
  ASSERT_EFI_ERROR (Status);

  DEBUG ((DEBUG_ERROR, "Micron Diagnostic Assist\n"));
  // Same 4-byte probe as in SyncMicronDiagVariable. Attributes are kept so the write-back below
  // reuses the variable's own attributes.
  Size   = sizeof (Probe);
  Config = NULL;
  Status = gRT->GetVariable ((CHAR16 *)u"SocketMemoryConfig", &mSocketMemoryConfigGuid, &Attributes, &Size, Probe);
  if (Status == EFI_BUFFER_TOO_SMALL) {
    Config = (UINT8 *)AllocateZeroPool (Size);
    if (Config == NULL) {
      DEBUG ((DEBUG_ERROR, "Micron Diagnostic Assist - socketMemConfig memory allocation failed for %d bytes\n", (UINT32)Size));
      // The only non-zero return of the entry point; every other failure is logged and returns 0.
      return 1;
    }

    Status = gRT->GetVariable ((CHAR16 *)u"SocketMemoryConfig", &mSocketMemoryConfigGuid, &Attributes, &Size, Config);
  } else if (!EFI_ERROR (Status)) {
    //
    // Four bytes hold none of the diagnostic's settings.
    //
    Status = EFI_BAD_BUFFER_SIZE;
  }

  // Covers a failed second read, an absent variable and the four-byte case; Config is freed only
  // when it was allocated.
  if (EFI_ERROR (Status)) {
    DEBUG ((DEBUG_ERROR, "Micron Diagnostic Assist Failed GetVariable: %r\n", Status));
    if (Config != NULL) {
      FreePool (Config);
    }

    return 0;
  }

  // The result is not checked, so a failed MuDTData sync does not stop the settings below from
  // being handled.
  SyncMicronDiagVariable (Config, Size);

  //
  // The settings are touched only when the variable holds every byte
  // involved, and it is written back at the size it was read.
  //
  if (Size <= SOCKET_MEM_DIAG_KEEP) {
    // Example: a 440-byte (0x1B8) variable reaches index 0x1B7 and passes this test, while 0x1B7
    // bytes or fewer stop here. The cleared word at 0x2B lies below 0x1B7, so it is covered by the
    // same test.
    DEBUG ((DEBUG_ERROR, "Micron Diagnostic Assist: SocketMemoryConfig holds %d bytes, settings left alone\n", (UINT32)Size));
  } else if (Config[SOCKET_MEM_DIAG_ENABLE] != 0) {
    // With the diagnostic enabled, a non-zero keep byte leaves everything unchanged, and a zero
    // keep byte switches the diagnostic off.
    if (Config[SOCKET_MEM_DIAG_KEEP] != 0) {
      DEBUG ((DEBUG_ERROR, "Micron Diagnostic Test: Keep test settings active\n"));
    } else {
      DEBUG ((DEBUG_ERROR, "Micron Diagnostic Test: clear settings\n"));
      // Enable goes to 0 and the little-endian 16-bit word at 0x2B becomes 1 (low byte 1, high
      // byte 0).
      Config[SOCKET_MEM_DIAG_ENABLE]      = 0;
      Config[SOCKET_MEM_DIAG_CLEARED]     = 1;
      Config[SOCKET_MEM_DIAG_CLEARED + 1] = 0;
      // Written back with the attributes and the size it was read with; a failed write is only
      // logged.
      Status                              = gRT->SetVariable ((CHAR16 *)u"SocketMemoryConfig", &mSocketMemoryConfigGuid, Attributes, Size, Config);
      if (EFI_ERROR (Status)) {
        DEBUG ((DEBUG_ERROR, "Micron Diagnostic Assist FAILED to set variable SocketMemoryConfig, Error: %r\n", Status));
      }
    }
  }

  FreePool (Config);
  return 0;
}
