/** @file
  IoLib primitives of the target build: in/out instructions and volatile
  loads and stores, each a single access of the requested width.
**/
#include "IoLibInternal.h"

// Width 1 or 2 selects inb or inw, and any other Width does a 32-bit inl. The port is cut to 16
// bits, and "Nd" allows either an immediate port below 256 or DX.
UINT32
InternalIoRead (
  UINTN  Port,
  UINTN  Width
  )
{
  UINT16  P;

  P = (UINT16) Port;
  if (Width == 1) {
    UINT8  Data;
    __asm__ __volatile__ ("inb %w1, %b0" : "=a" (Data) : "Nd" (P));
    return Data;
  }

  if (Width == 2) {
    UINT16  Data;
    __asm__ __volatile__ ("inw %w1, %w0" : "=a" (Data) : "Nd" (P));
    return Data;
  }

  UINT32  Data;
  __asm__ __volatile__ ("inl %w1, %0" : "=a" (Data) : "Nd" (P));
  return Data;
}

// Same width rule as the read: 1 and 2 use outb and outw, and any other Width uses outl with the
// full 32-bit Value.
VOID
InternalIoWrite (
  UINTN   Port,
  UINTN   Width,
  UINT32  Value
  )
{
  UINT16  P;

  P = (UINT16) Port;
  if (Width == 1) {
    __asm__ __volatile__ ("outb %b0, %w1" : : "a" ((UINT8) Value), "Nd" (P));
  } else if (Width == 2) {
    __asm__ __volatile__ ("outw %w0, %w1" : : "a" ((UINT16) Value), "Nd" (P));
  } else {
    __asm__ __volatile__ ("outl %0, %w1" : : "a" (Value), "Nd" (P));
  }
}

UINT64
InternalMmioRead (
  UINTN  Address,
  UINTN  Width
  )
{
  // Any Width other than 1, 2 or 4 is one 64-bit load. The volatile pointer keeps each access a
  // single load of that width.
  switch (Width) {
    case 1:  return *(volatile UINT8 *) Address;
    case 2:  return *(volatile UINT16 *) Address;
    case 4:  return *(volatile UINT32 *) Address;
    default: return *(volatile UINT64 *) Address;
  }
}

VOID
InternalMmioReadBuffer (
  UINTN  Address,
  UINTN  Width,
  UINTN  Count,
  VOID   *Buffer
  )
{
  UINTN  Index;

  for (Index = 0; Index < Count; Index++) {
    // Elements are read in ascending address order. Copying only Width bytes of Value moves its
    // low-order bytes on this little-endian target, and Buffer need not be aligned.
    UINT64  Value = InternalMmioRead (Address + Index * Width, Width);
    __builtin_memcpy ((UINT8 *) Buffer + Index * Width, &Value, Width);
  }
}

VOID
InternalMmioWriteBuffer (
  UINTN       Address,
  UINTN       Width,
  UINTN       Count,
  CONST VOID  *Buffer
  )
{
  UINTN  Index;

  for (Index = 0; Index < Count; Index++) {
    // Zeroed so that the bytes above Width hold 0 when the partial copy leaves them untouched.
    UINT64  Value = 0;
    __builtin_memcpy (&Value, (CONST UINT8 *) Buffer + Index * Width, Width);
    InternalMmioWrite (Address + Index * Width, Width, Value);
  }
}

VOID
InternalMmioWrite (
  UINTN   Address,
  UINTN   Width,
  UINT64  Value
  )
{
  // Same width rule as InternalMmioRead. Value is cut to the access width.
  switch (Width) {
    case 1:  *(volatile UINT8 *) Address  = (UINT8) Value;  break;
    case 2:  *(volatile UINT16 *) Address = (UINT16) Value; break;
    case 4:  *(volatile UINT32 *) Address = (UINT32) Value; break;
    default: *(volatile UINT64 *) Address = Value;          break;
  }
}
