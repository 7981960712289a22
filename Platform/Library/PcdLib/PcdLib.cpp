/** @file
  PcdLib over the PCD protocols of the DXE phase.

  Values are reached through PCD_PROTOCOL by token number. Names are
  resolved through the PI get-PCD-info protocol while walking the dynamic
  tokens with GetNextToken; resolved names are cached.

  A name the database does not have resolves to token 0, which no PCD
  has: the protocol is never called with it (a PCD driver asserts, answers
  garbage or never returns). Gets of token 0 give 0, FALSE or NULL and its
  Sets fail with RETURN_NOT_FOUND.
**/
#include <Uefi.h>
#include <Library/PcdLib.h>
#include <Library/DebugLib.h>
#include <Library/UefiBootServicesTableLib.h>
#include <Protocol/Pcd.h>
#include <Protocol/PiPcd.h>
#include <Protocol/GetPcdInfo.h>
#include <Protocol/PiPcdInfo.h>

EFI_GUID  gPcdProtocolGuid           = PCD_PROTOCOL_GUID;
EFI_GUID  gEfiPcdProtocolGuid        = EFI_PCD_PROTOCOL_GUID;
EFI_GUID  gGetPcdInfoProtocolGuid    = GET_PCD_INFO_PROTOCOL_GUID;
EFI_GUID  gEfiGetPcdInfoProtocolGuid = EFI_GET_PCD_INFO_PROTOCOL_GUID;

#define PCD_NAME_CACHE_SIZE  64
#define PCD_NAME_MAX         64

typedef struct {
  CHAR8  Name[PCD_NAME_MAX];
  UINTN  TokenNumber;
} PCD_NAME_CACHE_ENTRY;

STATIC PCD_PROTOCOL               *mPcd         = NULL;
STATIC EFI_GET_PCD_INFO_PROTOCOL  *mPiPcdInfo   = NULL;
STATIC PCD_NAME_CACHE_ENTRY       mNameCache[PCD_NAME_CACHE_SIZE];
STATIC UINTN                      mNameCacheCount = 0;

/**
  The PCD protocol of this boot, located on first use.

  @return The protocol, or NULL when the boot has none (logged once).
**/
STATIC
PCD_PROTOCOL *
GetPcdProtocol (
  VOID
  )
{
  STATIC BOOLEAN  Reported = FALSE;
  EFI_STATUS      Status;

  if (mPcd == NULL && gBS != NULL) {
    Status = gBS->LocateProtocol (&gPcdProtocolGuid, NULL, (VOID **)&mPcd);
    if (EFI_ERROR (Status)) {
      mPcd = NULL;
      if (!Reported) {
        DEBUG ((DEBUG_ERROR, "PcdLib: PCD protocol not found: %r\n", Status));
        Reported = TRUE;
      }
    }
  }

  return mPcd;
}

/**
  The PI get-PCD-info protocol of this boot, located on first use.

  @return The protocol, or NULL.
**/
STATIC
EFI_GET_PCD_INFO_PROTOCOL *
GetPiPcdInfoProtocol (
  VOID
  )
{
  EFI_STATUS  Status;

  if (mPiPcdInfo == NULL && gBS != NULL) {
    Status = gBS->LocateProtocol (&gEfiGetPcdInfoProtocolGuid, NULL, (VOID **)&mPiPcdInfo);
    if (EFI_ERROR (Status)) {
      mPiPcdInfo = NULL;
    }
  }

  return mPiPcdInfo;
}

/**
  Compares two ASCII strings.

  @retval TRUE   Equal.
  @retval FALSE  Different.
**/
STATIC
BOOLEAN
PcdNameEqual (
  IN CONST CHAR8  *A,
  IN CONST CHAR8  *B
  )
{
  while (*A != '\0' && *A == *B) {
    A++;
    B++;
  }

  return (BOOLEAN)(*A == *B);
}

/**
  The part of a database name after its last dot.

  @return Pointer into Name.
**/
STATIC
CONST CHAR8 *
PcdShortName (
  IN CONST CHAR8  *Name
  )
{
  CONST CHAR8  *Short;

  Short = Name;
  for ( ; *Name != '\0'; Name++) {
    if (*Name == '.') {
      Short = Name + 1;
    }
  }

  return Short;
}

/**
  Looks Name up in the cache.

  @retval TRUE   Found; *TokenNumber set.
  @retval FALSE  Not cached.
**/
STATIC
BOOLEAN
PcdCacheLookup (
  IN  CONST CHAR8  *Name,
  OUT UINTN        *TokenNumber
  )
{
  UINTN  Index;

  for (Index = 0; Index < mNameCacheCount; Index++) {
    if (PcdNameEqual (mNameCache[Index].Name, Name)) {
      *TokenNumber = mNameCache[Index].TokenNumber;
      return TRUE;
    }
  }

  return FALSE;
}

/**
  Remembers a resolved name (names longer than the cache slot are not kept).
**/
STATIC
VOID
PcdCacheStore (
  IN CONST CHAR8  *Name,
  IN UINTN        TokenNumber
  )
{
  UINTN  Length;

  if (mNameCacheCount >= PCD_NAME_CACHE_SIZE) {
    return;
  }

  for (Length = 0; Name[Length] != '\0'; Length++) {
    if (Length + 1 >= PCD_NAME_MAX) {
      return;
    }
  }

  for (Length = 0; Name[Length] != '\0'; Length++) {
    mNameCache[mNameCacheCount].Name[Length] = Name[Length];
  }

  mNameCache[mNameCacheCount].Name[Length]  = '\0';
  mNameCache[mNameCacheCount].TokenNumber   = TokenNumber;
  mNameCacheCount++;
}

UINTN
EFIAPI
LibPcdGetTokenByName (
  IN CONST CHAR8  *Name
  )
{
  PCD_PROTOCOL               *Pcd;
  EFI_GET_PCD_INFO_PROTOCOL  *Info;
  EFI_PCD_INFO               PcdInfo;
  EFI_STATUS                 Status;
  UINTN                      TokenNumber;
  BOOLEAN                    FullName;
  CONST CHAR8                *Cursor;

  if (Name == NULL) {
    return PCD_INVALID_TOKEN_NUMBER;
  }

  if (PcdCacheLookup (Name, &TokenNumber)) {
    return TokenNumber;
  }

  Pcd  = GetPcdProtocol ();
  Info = GetPiPcdInfoProtocol ();
  if (Pcd == NULL || Info == NULL) {
    DEBUG ((DEBUG_ERROR, "LibPcdGetTokenByName: no PCD database for %a\n", Name));
    return PCD_INVALID_TOKEN_NUMBER;
  }

  FullName = FALSE;
  for (Cursor = Name; *Cursor != '\0'; Cursor++) {
    if (*Cursor == '.') {
      FullName = TRUE;
    }
  }

  TokenNumber = 0;
  for ( ; ; ) {
    Status = Pcd->GetNextToken (NULL, &TokenNumber);
    if (EFI_ERROR (Status) || TokenNumber == PCD_INVALID_TOKEN_NUMBER) {
      break;
    }

    Status = Info->GetInfo (NULL, TokenNumber, &PcdInfo);
    if (EFI_ERROR (Status) || PcdInfo.PcdName == NULL) {
      continue;
    }

    if (PcdNameEqual (FullName ? PcdInfo.PcdName : PcdShortName (PcdInfo.PcdName), Name)) {
      PcdCacheStore (Name, TokenNumber);
      return TokenNumber;
    }
  }

  DEBUG ((DEBUG_ERROR, "LibPcdGetTokenByName: %a not in the PCD database\n", Name));
  PcdCacheStore (Name, PCD_INVALID_TOKEN_NUMBER);
  return PCD_INVALID_TOKEN_NUMBER;
}

UINT8
EFIAPI
LibPcdGet8 (
  IN UINTN  TokenNumber
  )
{
  PCD_PROTOCOL  *Pcd;

  if (TokenNumber == PCD_INVALID_TOKEN_NUMBER) {
    return 0;
  }

  Pcd = GetPcdProtocol ();
  return (Pcd == NULL) ? 0 : Pcd->Get8 (TokenNumber);
}

UINT16
EFIAPI
LibPcdGet16 (
  IN UINTN  TokenNumber
  )
{
  PCD_PROTOCOL  *Pcd;

  if (TokenNumber == PCD_INVALID_TOKEN_NUMBER) {
    return 0;
  }

  Pcd = GetPcdProtocol ();
  return (Pcd == NULL) ? 0 : Pcd->Get16 (TokenNumber);
}

UINT32
EFIAPI
LibPcdGet32 (
  IN UINTN  TokenNumber
  )
{
  PCD_PROTOCOL  *Pcd;

  if (TokenNumber == PCD_INVALID_TOKEN_NUMBER) {
    return 0;
  }

  Pcd = GetPcdProtocol ();
  return (Pcd == NULL) ? 0 : Pcd->Get32 (TokenNumber);
}

UINT64
EFIAPI
LibPcdGet64 (
  IN UINTN  TokenNumber
  )
{
  PCD_PROTOCOL  *Pcd;

  if (TokenNumber == PCD_INVALID_TOKEN_NUMBER) {
    return 0;
  }

  Pcd = GetPcdProtocol ();
  return (Pcd == NULL) ? 0 : Pcd->Get64 (TokenNumber);
}

BOOLEAN
EFIAPI
LibPcdGetBool (
  IN UINTN  TokenNumber
  )
{
  PCD_PROTOCOL  *Pcd;

  if (TokenNumber == PCD_INVALID_TOKEN_NUMBER) {
    return FALSE;
  }

  Pcd = GetPcdProtocol ();
  return (Pcd == NULL) ? FALSE : Pcd->GetBool (TokenNumber);
}

VOID *
EFIAPI
LibPcdGetPtr (
  IN UINTN  TokenNumber
  )
{
  PCD_PROTOCOL  *Pcd;

  if (TokenNumber == PCD_INVALID_TOKEN_NUMBER) {
    return NULL;
  }

  Pcd = GetPcdProtocol ();
  return (Pcd == NULL) ? NULL : Pcd->GetPtr (TokenNumber);
}

UINTN
EFIAPI
LibPcdGetSize (
  IN UINTN  TokenNumber
  )
{
  PCD_PROTOCOL  *Pcd;

  if (TokenNumber == PCD_INVALID_TOKEN_NUMBER) {
    return 0;
  }

  Pcd = GetPcdProtocol ();
  return (Pcd == NULL) ? 0 : Pcd->GetSize (TokenNumber);
}

RETURN_STATUS
EFIAPI
LibPcdSet8S (
  IN UINTN  TokenNumber,
  IN UINT8  Value
  )
{
  PCD_PROTOCOL  *Pcd;

  if (TokenNumber == PCD_INVALID_TOKEN_NUMBER) {
    return RETURN_NOT_FOUND;
  }

  Pcd = GetPcdProtocol ();
  return (Pcd == NULL) ? RETURN_UNSUPPORTED : (RETURN_STATUS)Pcd->Set8 (TokenNumber, Value);
}

RETURN_STATUS
EFIAPI
LibPcdSet16S (
  IN UINTN   TokenNumber,
  IN UINT16  Value
  )
{
  PCD_PROTOCOL  *Pcd;

  if (TokenNumber == PCD_INVALID_TOKEN_NUMBER) {
    return RETURN_NOT_FOUND;
  }

  Pcd = GetPcdProtocol ();
  return (Pcd == NULL) ? RETURN_UNSUPPORTED : (RETURN_STATUS)Pcd->Set16 (TokenNumber, Value);
}

RETURN_STATUS
EFIAPI
LibPcdSet32S (
  IN UINTN   TokenNumber,
  IN UINT32  Value
  )
{
  PCD_PROTOCOL  *Pcd;

  if (TokenNumber == PCD_INVALID_TOKEN_NUMBER) {
    return RETURN_NOT_FOUND;
  }

  Pcd = GetPcdProtocol ();
  return (Pcd == NULL) ? RETURN_UNSUPPORTED : (RETURN_STATUS)Pcd->Set32 (TokenNumber, Value);
}

RETURN_STATUS
EFIAPI
LibPcdSet64S (
  IN UINTN   TokenNumber,
  IN UINT64  Value
  )
{
  PCD_PROTOCOL  *Pcd;

  if (TokenNumber == PCD_INVALID_TOKEN_NUMBER) {
    return RETURN_NOT_FOUND;
  }

  Pcd = GetPcdProtocol ();
  return (Pcd == NULL) ? RETURN_UNSUPPORTED : (RETURN_STATUS)Pcd->Set64 (TokenNumber, Value);
}

RETURN_STATUS
EFIAPI
LibPcdSetBoolS (
  IN UINTN    TokenNumber,
  IN BOOLEAN  Value
  )
{
  PCD_PROTOCOL  *Pcd;

  if (TokenNumber == PCD_INVALID_TOKEN_NUMBER) {
    return RETURN_NOT_FOUND;
  }

  Pcd = GetPcdProtocol ();
  return (Pcd == NULL) ? RETURN_UNSUPPORTED : (RETURN_STATUS)Pcd->SetBool (TokenNumber, Value);
}

RETURN_STATUS
EFIAPI
LibPcdSetPtrS (
  IN UINTN       TokenNumber,
  IN OUT UINTN   *SizeOfBuffer,
  IN CONST VOID  *Buffer
  )
{
  PCD_PROTOCOL  *Pcd;

  if (SizeOfBuffer == NULL || (*SizeOfBuffer != 0 && Buffer == NULL)) {
    return RETURN_INVALID_PARAMETER;
  }

  if (TokenNumber == PCD_INVALID_TOKEN_NUMBER) {
    return RETURN_NOT_FOUND;
  }

  Pcd = GetPcdProtocol ();
  return (Pcd == NULL) ? RETURN_UNSUPPORTED
                       : (RETURN_STATUS)Pcd->SetPtr (TokenNumber, SizeOfBuffer, (VOID *)Buffer);
}
