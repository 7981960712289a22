// Pool for KroCjsonCompat in the host test: counts live blocks so the test
// can see every allocation freed.
#include <Uefi.h>
#include <Library/MemoryAllocationLib.h>

extern "C" void *KroTestHostMalloc (UINTN Size);
extern "C" void  KroTestHostFree (void *Buffer);

INTN  gKroTestLiveBlocks;

VOID *
EFIAPI
AllocatePool (
  IN UINTN  AllocationSize
  )
{
  VOID  *Buffer = KroTestHostMalloc (AllocationSize);

  if (Buffer != NULL) {
    gKroTestLiveBlocks++;
  }

  return Buffer;
}

VOID
EFIAPI
FreePool (
  IN VOID  *Buffer
  )
{
  gKroTestLiveBlocks--;
  KroTestHostFree (Buffer);
}
