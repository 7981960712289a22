/** @file
  Network buffers that describe data held elsewhere.

  A buffer built by NetbufFromExt records the caller's fragments as they
  are: nothing is copied, and the owner learns through its free callback
  when the last reference is gone. Fragments of length zero are dropped
  from the list.
**/
#include <Uefi.h>
#include <Library/BaseMemoryLib.h>
#include <Library/DebugLib.h>
#include <Library/MemoryAllocationLib.h>
#include <Library/NetLib.h>

/**
  Size of a buffer record with room for Count fragments.
**/
STATIC
UINTN
NetbufRecordSize (
  IN UINT32  Count
  )
{
  return sizeof (NET_BUF) + ((Count > 1) ? (Count - 1) : 0) * sizeof (NET_FRAGMENT);
}

/**
  Wraps ExtNum fragments into a network buffer without copying them.

  @param[in] ExtFragment  The fragments, in order.
  @param[in] ExtNum       Number of fragments (at least 1).
  @param[in] HeadSpace    Bytes to reserve in front for protocol headers.
  @param[in] HeadLen      Bytes of the first fragment that are a header.
  @param[in] ExtFree      Called with Arg when the buffer is freed.
  @param[in] Arg          Passed to ExtFree.

  @return The buffer, or NULL when out of resources or arguments are bad.
**/
NET_BUF *
EFIAPI
NetbufFromExt (
  IN NET_FRAGMENT         *ExtFragment,
  IN UINT32               ExtNum,
  IN UINT32               HeadSpace,
  IN UINT32               HeadLen,
  IN NET_VECTOR_EXT_FREE  ExtFree,
  IN VOID                 *Arg OPTIONAL
  )
{
  NET_BUF  *Nbuf;
  UINT32   Index;
  UINT32   Used;
  UINT64   Total;

  if ((ExtFragment == NULL) || (ExtNum == 0)) {
    return NULL;
  }

  if (HeadLen > ExtFragment[0].Len) {
    return NULL;
  }

  Total = 0;
  for (Index = 0; Index < ExtNum; Index++) {
    if ((ExtFragment[Index].Len != 0) && (ExtFragment[Index].Bulk == NULL)) {
      return NULL;
    }

    Total += ExtFragment[Index].Len;
  }

  if (Total > MAX_UINT32) {
    return NULL;
  }

  Nbuf = (NET_BUF *)AllocateZeroPool (NetbufRecordSize (ExtNum));
  if (Nbuf == NULL) {
    return NULL;
  }

  if (HeadSpace != 0) {
    Nbuf->HeadSpace = (UINT8 *)AllocateZeroPool (HeadSpace);
    if (Nbuf->HeadSpace == NULL) {
      FreePool (Nbuf);
      return NULL;
    }

    Nbuf->HeadSpaceSize = HeadSpace;
  }

  Used = 0;
  for (Index = 0; Index < ExtNum; Index++) {
    if (ExtFragment[Index].Len == 0) {
      continue;
    }

    Nbuf->BlockOp[Used].Len  = ExtFragment[Index].Len;
    Nbuf->BlockOp[Used].Bulk = ExtFragment[Index].Bulk;
    Used++;
  }

  Nbuf->Signature  = NET_BUF_SIGNATURE;
  Nbuf->RefCnt     = 1;
  Nbuf->TotalSize  = (UINT32)Total;
  Nbuf->BlockOpNum = Used;
  Nbuf->Free       = ExtFree;
  Nbuf->Arg        = Arg;
  return Nbuf;
}

/**
  Drops one reference; the last one calls the free callback and releases
  the buffer.

  @param[in] Nbuf  The buffer (NULL is ignored).
**/
VOID
EFIAPI
NetbufFree (
  IN NET_BUF  *Nbuf
  )
{
  if (Nbuf == NULL) {
    return;
  }

  ASSERT (Nbuf->Signature == NET_BUF_SIGNATURE);
  ASSERT (Nbuf->RefCnt > 0);
  if ((Nbuf->Signature != NET_BUF_SIGNATURE) || (Nbuf->RefCnt <= 0)) {
    return;
  }

  Nbuf->RefCnt--;
  if (Nbuf->RefCnt > 0) {
    return;
  }

  if (Nbuf->Free != NULL) {
    Nbuf->Free (Nbuf->Arg);
  }

  if (Nbuf->HeadSpace != NULL) {
    FreePool (Nbuf->HeadSpace);
  }

  Nbuf->Signature = 0;
  FreePool (Nbuf);
}

/**
  Copies the fragments of a buffer into an array of NET_FRAGMENT.

  @param[in]      Nbuf        The buffer.
  @param[out]     ExtFragment Receives the fragments.
  @param[in, out] ExtNum      In: room in ExtFragment; out: fragments used.

  @retval EFI_SUCCESS            Done.
  @retval EFI_BUFFER_TOO_SMALL   ExtNum too small; it holds the count needed.
  @retval EFI_INVALID_PARAMETER  A pointer is NULL or Nbuf is not a buffer.
**/
EFI_STATUS
EFIAPI
NetbufBuildExt (
  IN     NET_BUF       *Nbuf,
  IN OUT NET_FRAGMENT  *ExtFragment,
  IN OUT UINT32        *ExtNum
  )
{
  UINT32  Index;

  if ((Nbuf == NULL) || (ExtNum == NULL) || (Nbuf->Signature != NET_BUF_SIGNATURE)) {
    return EFI_INVALID_PARAMETER;
  }

  if (*ExtNum < Nbuf->BlockOpNum) {
    *ExtNum = Nbuf->BlockOpNum;
    return EFI_BUFFER_TOO_SMALL;
  }

  if ((ExtFragment == NULL) && (Nbuf->BlockOpNum != 0)) {
    return EFI_INVALID_PARAMETER;
  }

  for (Index = 0; Index < Nbuf->BlockOpNum; Index++) {
    ExtFragment[Index] = Nbuf->BlockOp[Index];
  }

  *ExtNum = Nbuf->BlockOpNum;
  return EFI_SUCCESS;
}
