/** @file
  Pool and page allocation through boot services.
**/
#ifndef KRO_MEMORY_ALLOCATION_LIB_H_
#define KRO_MEMORY_ALLOCATION_LIB_H_

#include <Uefi.h>

VOID *EFIAPI AllocatePages (IN UINTN Pages);
VOID *EFIAPI AllocateRuntimePages (IN UINTN Pages);
VOID *EFIAPI AllocateReservedPages (IN UINTN Pages);
VOID  EFIAPI FreePages (IN VOID *Buffer, IN UINTN Pages);
VOID *EFIAPI AllocateAlignedPages (IN UINTN Pages, IN UINTN Alignment);
VOID  EFIAPI FreeAlignedPages (IN VOID *Buffer, IN UINTN Pages);
VOID *EFIAPI AllocatePool (IN UINTN AllocationSize);
VOID *EFIAPI AllocateRuntimePool (IN UINTN AllocationSize);
VOID *EFIAPI AllocateReservedPool (IN UINTN AllocationSize);
VOID *EFIAPI AllocateZeroPool (IN UINTN AllocationSize);
VOID *EFIAPI AllocateRuntimeZeroPool (IN UINTN AllocationSize);
VOID *EFIAPI AllocateCopyPool (IN UINTN AllocationSize, IN CONST VOID *Buffer);
VOID *EFIAPI AllocateRuntimeCopyPool (IN UINTN AllocationSize, IN CONST VOID *Buffer);
VOID *EFIAPI ReallocatePool (IN UINTN OldSize, IN UINTN NewSize, IN VOID *OldBuffer OPTIONAL);
VOID  EFIAPI FreePool (IN VOID *Buffer);

#endif
