/** @file
  IoLib primitives of the host build: every access goes to the simulated
  machine through the host bridge.
**/
#include <HostBridge/KroHostBridge.h>
#include "IoLibInternal.h"

UINT32
InternalIoRead (
  UINTN  Port,
  UINTN  Width
  )
{
  return KroHostIoRead ((UINT16) Port, Width);
}

VOID
InternalIoWrite (
  UINTN   Port,
  UINTN   Width,
  UINT32  Value
  )
{
  KroHostIoWrite ((UINT16) Port, Width, Value);
}

UINT64
InternalMmioRead (
  UINTN  Address,
  UINTN  Width
  )
{
  return KroHostMmioRead (Address, Width);
}

VOID
InternalMmioWrite (
  UINTN   Address,
  UINTN   Width,
  UINT64  Value
  )
{
  KroHostMmioWrite (Address, Width, Value);
}

VOID
InternalMmioReadBuffer (
  UINTN  Address,
  UINTN  Width,
  UINTN  Count,
  VOID   *Buffer
  )
{
  KroHostMmioReadBuffer (Address, Width, Count, Buffer);
}

VOID
InternalMmioWriteBuffer (
  UINTN       Address,
  UINTN       Width,
  UINTN       Count,
  CONST VOID  *Buffer
  )
{
  KroHostMmioWriteBuffer (Address, Width, Count, Buffer);
}
