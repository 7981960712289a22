/** @file
  Memory copy, fill, compare and scan, and GUID helpers.

  Plain byte and word loops: this library does not call the C runtime's
  mem* functions (the compiler may still turn a loop into one of them; the
  target build supplies those).
**/
#include <Library/BaseMemoryLib.h>

/**
  Copies Length bytes; the buffers may overlap.

  @return DestinationBuffer.
**/
VOID *
EFIAPI
CopyMem (
  OUT VOID       *DestinationBuffer,
  IN  CONST VOID *SourceBuffer,
  IN  UINTN      Length
  )
{
  if ((Length == 0) || (DestinationBuffer == SourceBuffer)) {
    return DestinationBuffer;
  }

  //
  // The compiler's memmove: the C library's in a host build, the string
  // instructions of KroCompilerRt in an image (overlap handled by both).
  //
  return __builtin_memmove (DestinationBuffer, SourceBuffer, Length);
}

/**
  Fills Length bytes with Value.

  @return Buffer.
**/
VOID *
EFIAPI
SetMem (
  OUT VOID  *Buffer,
  IN  UINTN Length,
  IN  UINT8 Value
  )
{
  if (Length == 0) {
    return Buffer;
  }

  return __builtin_memset (Buffer, Value, Length);
}

/**
  Fills Length bytes (a multiple of 2) with the 16-bit Value.

  @return Buffer.
**/
VOID *
EFIAPI
SetMem16 (
  OUT VOID   *Buffer,
  IN  UINTN  Length,
  IN  UINT16 Value
  )
{
  UINT16  *Words;
  UINTN   Index;

  Words = (UINT16 *)Buffer;
  for (Index = 0; Index < Length / sizeof (UINT16); Index++) {
    Words[Index] = Value;
  }

  return Buffer;
}

/**
  Fills Length bytes (a multiple of 4) with the 32-bit Value.

  @return Buffer.
**/
VOID *
EFIAPI
SetMem32 (
  OUT VOID   *Buffer,
  IN  UINTN  Length,
  IN  UINT32 Value
  )
{
  UINT32  *Dwords;
  UINTN   Index;

  Dwords = (UINT32 *)Buffer;
  for (Index = 0; Index < Length / sizeof (UINT32); Index++) {
    Dwords[Index] = Value;
  }

  return Buffer;
}

/**
  Fills Length bytes (a multiple of 8) with the 64-bit Value.

  @return Buffer.
**/
VOID *
EFIAPI
SetMem64 (
  OUT VOID   *Buffer,
  IN  UINTN  Length,
  IN  UINT64 Value
  )
{
  UINT64  *Qwords;
  UINTN   Index;

  Qwords = (UINT64 *)Buffer;
  for (Index = 0; Index < Length / sizeof (UINT64); Index++) {
    Qwords[Index] = Value;
  }

  return Buffer;
}

/**
  Clears Length bytes.

  @return Buffer.
**/
VOID *
EFIAPI
ZeroMem (
  OUT VOID  *Buffer,
  IN  UINTN Length
  )
{
  return SetMem (Buffer, Length, 0);
}

/**
  Compares Length bytes.

  @retval 0      The buffers are equal (or Length is 0).
  @return Otherwise the first differing byte of DestinationBuffer minus
          that of SourceBuffer (unsigned bytes).
**/
INTN
EFIAPI
CompareMem (
  IN CONST VOID  *DestinationBuffer,
  IN CONST VOID  *SourceBuffer,
  IN UINTN       Length
  )
{
  CONST UINT8  *First;
  CONST UINT8  *Second;
  UINTN        Index;

  if ((Length == 0) || (DestinationBuffer == SourceBuffer)) {
    return 0;
  }

  First  = (CONST UINT8 *)DestinationBuffer;
  Second = (CONST UINT8 *)SourceBuffer;
  for (Index = 0; Index < Length; Index++) {
    if (First[Index] != Second[Index]) {
      return (INTN)First[Index] - (INTN)Second[Index];
    }
  }

  return 0;
}

/** @return The first byte equal to Value among Length bytes, or NULL. */
VOID *
EFIAPI
ScanMem8 (
  IN CONST VOID  *Buffer,
  IN UINTN       Length,
  IN UINT8       Value
  )
{
  CONST UINT8  *Bytes;
  UINTN        Index;

  Bytes = (CONST UINT8 *)Buffer;
  for (Index = 0; Index < Length; Index++) {
    if (Bytes[Index] == Value) {
      return (VOID *)&Bytes[Index];
    }
  }

  return NULL;
}

/** @return The first 16-bit word equal to Value within Length bytes, or NULL. */
VOID *
EFIAPI
ScanMem16 (
  IN CONST VOID  *Buffer,
  IN UINTN       Length,
  IN UINT16      Value
  )
{
  CONST UINT16  *Words;
  UINTN         Index;

  Words = (CONST UINT16 *)Buffer;
  for (Index = 0; Index < Length / sizeof (UINT16); Index++) {
    if (Words[Index] == Value) {
      return (VOID *)&Words[Index];
    }
  }

  return NULL;
}

/** @return The first 32-bit word equal to Value within Length bytes, or NULL. */
VOID *
EFIAPI
ScanMem32 (
  IN CONST VOID  *Buffer,
  IN UINTN       Length,
  IN UINT32      Value
  )
{
  CONST UINT32  *Dwords;
  UINTN         Index;

  Dwords = (CONST UINT32 *)Buffer;
  for (Index = 0; Index < Length / sizeof (UINT32); Index++) {
    if (Dwords[Index] == Value) {
      return (VOID *)&Dwords[Index];
    }
  }

  return NULL;
}

/** Copies a GUID. @return DestinationGuid. */
GUID *
EFIAPI
CopyGuid (
  OUT GUID       *DestinationGuid,
  IN  CONST GUID *SourceGuid
  )
{
  CopyMem (DestinationGuid, SourceGuid, sizeof (GUID));
  return DestinationGuid;
}

/**
  @retval TRUE   The two GUIDs are equal.
  @retval FALSE  They differ.
**/
BOOLEAN
EFIAPI
CompareGuid (
  IN CONST GUID  *Guid1,
  IN CONST GUID  *Guid2
  )
{
  return (BOOLEAN)(CompareMem (Guid1, Guid2, sizeof (GUID)) == 0);
}

/**
  @retval TRUE   Every byte of Buffer is zero (also for Length 0).
  @retval FALSE  A byte is not zero.
**/
BOOLEAN
EFIAPI
IsZeroBuffer (
  IN CONST VOID  *Buffer,
  IN UINTN       Length
  )
{
  CONST UINT8  *Bytes;
  UINTN        Index;

  Bytes = (CONST UINT8 *)Buffer;
  for (Index = 0; Index < Length; Index++) {
    if (Bytes[Index] != 0) {
      return FALSE;
    }
  }

  return TRUE;
}

/**
  @retval TRUE   Guid is all zeros.
  @retval FALSE  It is not.
**/
BOOLEAN
EFIAPI
IsZeroGuid (
  IN CONST GUID  *Guid
  )
{
  return IsZeroBuffer (Guid, sizeof (GUID));
}
