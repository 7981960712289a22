/** @file
  Pool and page allocation through the boot services of this image.
  Functions return NULL on failure.
**/
#include <Uefi.h>
#include <Library/BaseMemoryLib.h>
#include <Library/MemoryAllocationLib.h>
#include <Library/UefiBootServicesTableLib.h>

STATIC
VOID *
InternalAllocatePages (
  IN EFI_MEMORY_TYPE  MemoryType,
  IN UINTN            Pages
  )
{
  EFI_STATUS            Status;
  EFI_PHYSICAL_ADDRESS  Memory;

  if (Pages == 0) {
    return NULL;
  }

  Status = gBS->AllocatePages (AllocateAnyPages, MemoryType, Pages, &Memory);
  if (EFI_ERROR (Status)) {
    return NULL;
  }

  return (VOID *)(UINTN)Memory;
}

/** @return Pages of boot-services data, or NULL. **/
VOID *
EFIAPI
AllocatePages (
  IN UINTN  Pages
  )
{
  return InternalAllocatePages (EfiBootServicesData, Pages);
}

/** @return Pages of runtime-services data, or NULL. **/
VOID *
EFIAPI
AllocateRuntimePages (
  IN UINTN  Pages
  )
{
  return InternalAllocatePages (EfiRuntimeServicesData, Pages);
}

/** @return Reserved pages, or NULL. **/
VOID *
EFIAPI
AllocateReservedPages (
  IN UINTN  Pages
  )
{
  return InternalAllocatePages (EfiReservedMemoryType, Pages);
}

/** Frees pages of AllocatePages / AllocateRuntimePages / AllocateReservedPages. **/
VOID
EFIAPI
FreePages (
  IN VOID   *Buffer,
  IN UINTN  Pages
  )
{
  if ((Buffer == NULL) || (Pages == 0)) {
    return;
  }

  gBS->FreePages ((EFI_PHYSICAL_ADDRESS)(UINTN)Buffer, Pages);
}

/**
  Pages aligned to Alignment (a power of two, 0 meaning page alignment).
  The buffer must be freed with FreeAlignedPages.

  @return The aligned buffer, or NULL.
**/
VOID *
EFIAPI
AllocateAlignedPages (
  IN UINTN  Pages,
  IN UINTN  Alignment
  )
{
  EFI_STATUS            Status;
  EFI_PHYSICAL_ADDRESS  Memory;
  UINTN                 AlignedMemory;
  UINTN                 AlignmentMask;
  UINTN                 UnalignedPages;
  UINTN                 RealPages;

  if ((Pages == 0) || ((Alignment & (Alignment - 1)) != 0)) {
    return NULL;
  }

  if (Alignment <= EFI_PAGE_SIZE) {
    return AllocatePages (Pages);
  }

  //
  // Over-allocate and give back the unaligned head and tail.
  //
  AlignmentMask = Alignment - 1;
  RealPages     = Pages + EFI_SIZE_TO_PAGES (Alignment);
  Status        = gBS->AllocatePages (AllocateAnyPages, EfiBootServicesData, RealPages, &Memory);
  if (EFI_ERROR (Status)) {
    return NULL;
  }

  AlignedMemory  = ((UINTN)Memory + AlignmentMask) & ~AlignmentMask;
  UnalignedPages = EFI_SIZE_TO_PAGES (AlignedMemory - (UINTN)Memory);
  if (UnalignedPages > 0) {
    Status = gBS->FreePages (Memory, UnalignedPages);
    if (EFI_ERROR (Status)) {
      //
      // The page allocator frees whole allocations only: keep the block and
      // hand out its aligned part.
      //
      return (VOID *)AlignedMemory;
    }
  }

  Memory         = AlignedMemory + EFI_PAGES_TO_SIZE (Pages);
  UnalignedPages = RealPages - Pages - UnalignedPages;
  if (UnalignedPages > 0) {
    gBS->FreePages (Memory, UnalignedPages);
  }

  return (VOID *)AlignedMemory;
}

/** Frees pages of AllocateAlignedPages. **/
VOID
EFIAPI
FreeAlignedPages (
  IN VOID   *Buffer,
  IN UINTN  Pages
  )
{
  FreePages (Buffer, Pages);
}

STATIC
VOID *
InternalAllocatePool (
  IN EFI_MEMORY_TYPE  MemoryType,
  IN UINTN            AllocationSize
  )
{
  EFI_STATUS  Status;
  VOID        *Memory;

  Status = gBS->AllocatePool (MemoryType, AllocationSize, &Memory);
  if (EFI_ERROR (Status)) {
    return NULL;
  }

  return Memory;
}

/** @return Boot-services pool of AllocationSize bytes, or NULL. **/
VOID *
EFIAPI
AllocatePool (
  IN UINTN  AllocationSize
  )
{
  return InternalAllocatePool (EfiBootServicesData, AllocationSize);
}

/** @return Runtime-services pool, or NULL. **/
VOID *
EFIAPI
AllocateRuntimePool (
  IN UINTN  AllocationSize
  )
{
  return InternalAllocatePool (EfiRuntimeServicesData, AllocationSize);
}

/** @return Reserved pool, or NULL. **/
VOID *
EFIAPI
AllocateReservedPool (
  IN UINTN  AllocationSize
  )
{
  return InternalAllocatePool (EfiReservedMemoryType, AllocationSize);
}

/** @return Zeroed boot-services pool, or NULL. **/
VOID *
EFIAPI
AllocateZeroPool (
  IN UINTN  AllocationSize
  )
{
  VOID  *Memory;

  Memory = AllocatePool (AllocationSize);
  if (Memory != NULL) {
    ZeroMem (Memory, AllocationSize);
  }

  return Memory;
}

/** @return Zeroed runtime-services pool, or NULL. **/
VOID *
EFIAPI
AllocateRuntimeZeroPool (
  IN UINTN  AllocationSize
  )
{
  VOID  *Memory;

  Memory = AllocateRuntimePool (AllocationSize);
  if (Memory != NULL) {
    ZeroMem (Memory, AllocationSize);
  }

  return Memory;
}

/** @return A pool copy of AllocationSize bytes of Buffer, or NULL (also for a NULL Buffer). **/
VOID *
EFIAPI
AllocateCopyPool (
  IN UINTN       AllocationSize,
  IN CONST VOID  *Buffer
  )
{
  VOID  *Memory;

  if (Buffer == NULL) {
    return NULL;
  }

  Memory = AllocatePool (AllocationSize);
  if ((Memory != NULL) && (AllocationSize != 0)) {
    CopyMem (Memory, Buffer, AllocationSize);
  }

  return Memory;
}

/** @return A runtime pool copy of Buffer, or NULL. **/
VOID *
EFIAPI
AllocateRuntimeCopyPool (
  IN UINTN       AllocationSize,
  IN CONST VOID  *Buffer
  )
{
  VOID  *Memory;

  if (Buffer == NULL) {
    return NULL;
  }

  Memory = AllocateRuntimePool (AllocationSize);
  if ((Memory != NULL) && (AllocationSize != 0)) {
    CopyMem (Memory, Buffer, AllocationSize);
  }

  return Memory;
}

/**
  Moves OldBuffer's first MIN (OldSize, NewSize) bytes into a new pool
  buffer of NewSize bytes (the rest zeroed) and frees OldBuffer.

  @return The new buffer, or NULL (OldBuffer is then kept).
**/
VOID *
EFIAPI
ReallocatePool (
  IN UINTN  OldSize,
  IN UINTN  NewSize,
  IN VOID   *OldBuffer  OPTIONAL
  )
{
  VOID  *NewBuffer;

  NewBuffer = AllocateZeroPool (NewSize);
  if ((NewBuffer != NULL) && (OldBuffer != NULL)) {
    CopyMem (NewBuffer, OldBuffer, MIN (OldSize, NewSize));
    FreePool (OldBuffer);
  }

  return NewBuffer;
}

/** Frees a pool buffer (NULL is ignored). **/
VOID
EFIAPI
FreePool (
  IN VOID  *Buffer
  )
{
  if (Buffer == NULL) {
    return;
  }

  gBS->FreePool (Buffer);
}
