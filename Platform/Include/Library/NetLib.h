/** @file
  Network helper library: byte order, media detection and network buffers
  wrapped around caller-owned fragments.
**/
#ifndef KRO_LIBRARY_NET_LIB_H_
#define KRO_LIBRARY_NET_LIB_H_

#include <Uefi.h>
#include <Library/BaseLib.h>

//
// Byte order helpers (the machine is little-endian).
//
#define NTOHL(x)  SwapBytes32 ((UINT32)(x))
#define HTONL(x)  NTOHL (x)
#define NTOHS(x)  SwapBytes16 ((UINT16)(x))
#define HTONS(x)  NTOHS (x)

//
// One piece of data outside the buffer (a header, a body).
//
typedef struct {
  UINT32  Len;
  UINT8   *Bulk;
} NET_FRAGMENT;

//
// Called when the last reference to an external-data buffer goes away, so
// the owner of the fragments can release them.
//
typedef VOID (EFIAPI *NET_VECTOR_EXT_FREE)(VOID *Arg);

#define NET_BUF_SIGNATURE  SIGNATURE_32 ('n', 'b', 'u', 'f')

//
// A network buffer: an ordered list of fragments with a reference count.
// Buffers built by NetbufFromExt point at the caller's fragments and never
// copy them.
//
typedef struct {
  UINT32               Signature;
  INTN                 RefCnt;
  UINT32               TotalSize;      // bytes over all fragments
  UINT32               BlockOpNum;     // number of fragments
  NET_VECTOR_EXT_FREE  Free;
  VOID                 *Arg;
  UINT8                *HeadSpace;     // HeadSpace bytes reserved in front, owned by the buffer
  UINT32               HeadSpaceSize;
  NET_FRAGMENT         BlockOp[1];     // BlockOpNum entries
} NET_BUF;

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
  );

/**
  Drops one reference; the last one calls the free callback and releases
  the buffer.
**/
VOID
EFIAPI
NetbufFree (
  IN NET_BUF  *Nbuf
  );

/**
  Copies the fragments of a buffer into an array of NET_FRAGMENT.

  @param[in]      Nbuf       The buffer.
  @param[out]     ExtFragment Receives the fragments.
  @param[in, out] ExtNum     In: room in ExtFragment; out: fragments used.

  @retval EFI_SUCCESS           Done.
  @retval EFI_BUFFER_TOO_SMALL  ExtNum too small; it holds the count needed.
**/
EFI_STATUS
EFIAPI
NetbufBuildExt (
  IN     NET_BUF       *Nbuf,
  IN OUT NET_FRAGMENT  *ExtFragment,
  IN OUT UINT32        *ExtNum
  );

/**
  Tells whether the network interface behind ServiceHandle has a link.

  The interface's simple network protocol is found on ServiceHandle (or on
  the handle of its device path). When the driver cannot report the media
  state, *MediaPresent is left as the caller set it.

  @retval EFI_SUCCESS            *MediaPresent holds the answer.
  @retval EFI_INVALID_PARAMETER  MediaPresent is NULL.
  @retval EFI_UNSUPPORTED        No simple network protocol for the handle.
  @retval others                 The driver's status refresh failed.
**/
EFI_STATUS
EFIAPI
NetLibDetectMedia (
  IN  EFI_HANDLE  ServiceHandle,
  OUT BOOLEAN     *MediaPresent
  );

#endif
