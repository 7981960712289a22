/** @file
  Memory copy, fill, compare and GUID helpers.
**/
#ifndef KRO_BASE_MEMORY_LIB_H_
#define KRO_BASE_MEMORY_LIB_H_

#include <Uefi/UefiBaseType.h>

/* Length is in bytes. Returns DestinationBuffer. */
VOID *EFIAPI CopyMem (OUT VOID *DestinationBuffer, IN CONST VOID *SourceBuffer, IN UINTN Length);
VOID *EFIAPI SetMem (OUT VOID *Buffer, IN UINTN Length, IN UINT8 Value);
/* Length is in bytes and must be a multiple of the element width, as for SetMem32 and SetMem64. */
VOID *EFIAPI SetMem16 (OUT VOID *Buffer, IN UINTN Length, IN UINT16 Value);
VOID *EFIAPI SetMem32 (OUT VOID *Buffer, IN UINTN Length, IN UINT32 Value);
VOID *EFIAPI SetMem64 (OUT VOID *Buffer, IN UINTN Length, IN UINT64 Value);
VOID *EFIAPI ZeroMem (OUT VOID *Buffer, IN UINTN Length);
/* Returns 0 when the buffers are equal. Otherwise it returns a value whose sign tells which buffer
   has the larger first differing byte. */
INTN  EFIAPI CompareMem (IN CONST VOID *DestinationBuffer, IN CONST VOID *SourceBuffer, IN UINTN Length);
/* Returns a pointer to the first element equal to Value, or NULL if none matches. */
VOID *EFIAPI ScanMem8 (IN CONST VOID *Buffer, IN UINTN Length, IN UINT8 Value);
VOID *EFIAPI ScanMem16 (IN CONST VOID *Buffer, IN UINTN Length, IN UINT16 Value);
VOID *EFIAPI ScanMem32 (IN CONST VOID *Buffer, IN UINTN Length, IN UINT32 Value);
GUID *EFIAPI CopyGuid (OUT GUID *DestinationGuid, IN CONST GUID *SourceGuid);
/* TRUE only when all 16 bytes of the two GUIDs match. */
BOOLEAN EFIAPI CompareGuid (IN CONST GUID *Guid1, IN CONST GUID *Guid2);
BOOLEAN EFIAPI IsZeroGuid (IN CONST GUID *Guid);
BOOLEAN EFIAPI IsZeroBuffer (IN CONST VOID *Buffer, IN UINTN Length);

#endif
