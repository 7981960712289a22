/** @file
  Primitive accesses shared by the two instances of IoLib; the
  read-modify-write helpers in IoLibCommon.cpp are built on them.
**/
#ifndef KRO_IO_LIB_INTERNAL_H_
#define KRO_IO_LIB_INTERNAL_H_

#include <Base.h>

/** Port read/write of Width (1, 2, 4) bytes. */
UINT32 InternalIoRead (UINTN Port, UINTN Width);
VOID   InternalIoWrite (UINTN Port, UINTN Width, UINT32 Value);

/** MMIO read/write of Width (1, 2, 4, 8) bytes. */
UINT64 InternalMmioRead (UINTN Address, UINTN Width);
VOID   InternalMmioWrite (UINTN Address, UINTN Width, UINT64 Value);

/**
  Count accesses of Width bytes each at consecutive addresses from Address,
  in ascending order, from or into Buffer (Count * Width bytes).
**/
VOID   InternalMmioReadBuffer (UINTN Address, UINTN Width, UINTN Count, VOID *Buffer);
VOID   InternalMmioWriteBuffer (UINTN Address, UINTN Width, UINTN Count, CONST VOID *Buffer);

#endif
