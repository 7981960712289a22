/** @file
  Public IoLib operations: typed port and MMIO accesses and the
  read-modify-write helpers, over the instance's primitives.
**/
#include <Library/IoLib.h>
#include "IoLibInternal.h"

/**
  Reads an 8-bit I/O port.

  @return The value read.
**/
UINT8
EFIAPI
IoRead8 (
  IN UINTN  Port
  )
{
  return (UINT8) InternalIoRead (Port, 1);
}

/**
  Writes an 8-bit I/O port.

  @return Value.
**/
UINT8
EFIAPI
IoWrite8 (
  IN UINTN  Port,
  IN UINT8  Value
  )
{
  InternalIoWrite (Port, 1, Value);
  return Value;
}

/**
  ORs OrData into an 8-bit I/O port.

  @return The value written.
**/
UINT8
EFIAPI
IoOr8 (
  IN UINTN  Port,
  IN UINT8  OrData
  )
{
  return IoWrite8 (Port, (UINT8) (IoRead8 (Port) | OrData));
}

/**
  ANDs AndData into an 8-bit I/O port.

  @return The value written.
**/
UINT8
EFIAPI
IoAnd8 (
  IN UINTN  Port,
  IN UINT8  AndData
  )
{
  return IoWrite8 (Port, (UINT8) (IoRead8 (Port) & AndData));
}

/**
  Reads a 16-bit I/O port.

  @return The value read.
**/
UINT16
EFIAPI
IoRead16 (
  IN UINTN  Port
  )
{
  return (UINT16) InternalIoRead (Port, 2);
}

/**
  Writes a 16-bit I/O port.

  @return Value.
**/
UINT16
EFIAPI
IoWrite16 (
  IN UINTN  Port,
  IN UINT16  Value
  )
{
  InternalIoWrite (Port, 2, Value);
  return Value;
}

/**
  ORs OrData into a 16-bit I/O port.

  @return The value written.
**/
UINT16
EFIAPI
IoOr16 (
  IN UINTN  Port,
  IN UINT16  OrData
  )
{
  return IoWrite16 (Port, (UINT16) (IoRead16 (Port) | OrData));
}

/**
  ANDs AndData into a 16-bit I/O port.

  @return The value written.
**/
UINT16
EFIAPI
IoAnd16 (
  IN UINTN  Port,
  IN UINT16  AndData
  )
{
  return IoWrite16 (Port, (UINT16) (IoRead16 (Port) & AndData));
}

/**
  Reads a 32-bit I/O port.

  @return The value read.
**/
UINT32
EFIAPI
IoRead32 (
  IN UINTN  Port
  )
{
  return (UINT32) InternalIoRead (Port, 4);
}

/**
  Writes a 32-bit I/O port.

  @return Value.
**/
UINT32
EFIAPI
IoWrite32 (
  IN UINTN  Port,
  IN UINT32  Value
  )
{
  InternalIoWrite (Port, 4, Value);
  return Value;
}

/**
  ORs OrData into a 32-bit I/O port.

  @return The value written.
**/
UINT32
EFIAPI
IoOr32 (
  IN UINTN  Port,
  IN UINT32  OrData
  )
{
  return IoWrite32 (Port, (UINT32) (IoRead32 (Port) | OrData));
}

/**
  ANDs AndData into a 32-bit I/O port.

  @return The value written.
**/
UINT32
EFIAPI
IoAnd32 (
  IN UINTN  Port,
  IN UINT32  AndData
  )
{
  return IoWrite32 (Port, (UINT32) (IoRead32 (Port) & AndData));
}

/**
  Reads an 8-bit memory-mapped register.

  @return The value read.
**/
UINT8
EFIAPI
MmioRead8 (
  IN UINTN  Address
  )
{
  return (UINT8) InternalMmioRead (Address, 1);
}

/**
  Writes an 8-bit memory-mapped register.

  @return Value.
**/
UINT8
EFIAPI
MmioWrite8 (
  IN UINTN  Address,
  IN UINT8  Value
  )
{
  InternalMmioWrite (Address, 1, Value);
  return Value;
}

/**
  ORs OrData into an 8-bit memory-mapped register.

  @return The value written.
**/
UINT8
EFIAPI
MmioOr8 (
  IN UINTN  Address,
  IN UINT8  OrData
  )
{
  return MmioWrite8 (Address, (UINT8) (MmioRead8 (Address) | OrData));
}

/**
  ANDs AndData into an 8-bit memory-mapped register.

  @return The value written.
**/
UINT8
EFIAPI
MmioAnd8 (
  IN UINTN  Address,
  IN UINT8  AndData
  )
{
  return MmioWrite8 (Address, (UINT8) (MmioRead8 (Address) & AndData));
}

/**
  ANDs AndData, then ORs OrData into an 8-bit memory-mapped register.

  @return The value written.
**/
UINT8
EFIAPI
MmioAndThenOr8 (
  IN UINTN  Address,
  IN UINT8  AndData,
  IN UINT8  OrData
  )
{
  return MmioWrite8 (Address, (UINT8) ((MmioRead8 (Address) & AndData) | OrData));
}

/**
  Reads a 16-bit memory-mapped register.

  @return The value read.
**/
UINT16
EFIAPI
MmioRead16 (
  IN UINTN  Address
  )
{
  return (UINT16) InternalMmioRead (Address, 2);
}

/**
  Writes a 16-bit memory-mapped register.

  @return Value.
**/
UINT16
EFIAPI
MmioWrite16 (
  IN UINTN  Address,
  IN UINT16  Value
  )
{
  InternalMmioWrite (Address, 2, Value);
  return Value;
}

/**
  ORs OrData into a 16-bit memory-mapped register.

  @return The value written.
**/
UINT16
EFIAPI
MmioOr16 (
  IN UINTN  Address,
  IN UINT16  OrData
  )
{
  return MmioWrite16 (Address, (UINT16) (MmioRead16 (Address) | OrData));
}

/**
  ANDs AndData into a 16-bit memory-mapped register.

  @return The value written.
**/
UINT16
EFIAPI
MmioAnd16 (
  IN UINTN  Address,
  IN UINT16  AndData
  )
{
  return MmioWrite16 (Address, (UINT16) (MmioRead16 (Address) & AndData));
}

/**
  ANDs AndData, then ORs OrData into a 16-bit memory-mapped register.

  @return The value written.
**/
UINT16
EFIAPI
MmioAndThenOr16 (
  IN UINTN  Address,
  IN UINT16  AndData,
  IN UINT16  OrData
  )
{
  return MmioWrite16 (Address, (UINT16) ((MmioRead16 (Address) & AndData) | OrData));
}

/**
  Reads a 32-bit memory-mapped register.

  @return The value read.
**/
UINT32
EFIAPI
MmioRead32 (
  IN UINTN  Address
  )
{
  return (UINT32) InternalMmioRead (Address, 4);
}

/**
  Writes a 32-bit memory-mapped register.

  @return Value.
**/
UINT32
EFIAPI
MmioWrite32 (
  IN UINTN  Address,
  IN UINT32  Value
  )
{
  InternalMmioWrite (Address, 4, Value);
  return Value;
}

/**
  ORs OrData into a 32-bit memory-mapped register.

  @return The value written.
**/
UINT32
EFIAPI
MmioOr32 (
  IN UINTN  Address,
  IN UINT32  OrData
  )
{
  return MmioWrite32 (Address, (UINT32) (MmioRead32 (Address) | OrData));
}

/**
  ANDs AndData into a 32-bit memory-mapped register.

  @return The value written.
**/
UINT32
EFIAPI
MmioAnd32 (
  IN UINTN  Address,
  IN UINT32  AndData
  )
{
  return MmioWrite32 (Address, (UINT32) (MmioRead32 (Address) & AndData));
}

/**
  ANDs AndData, then ORs OrData into a 32-bit memory-mapped register.

  @return The value written.
**/
UINT32
EFIAPI
MmioAndThenOr32 (
  IN UINTN  Address,
  IN UINT32  AndData,
  IN UINT32  OrData
  )
{
  return MmioWrite32 (Address, (UINT32) ((MmioRead32 (Address) & AndData) | OrData));
}

/**
  Reads a 64-bit memory-mapped register.

  @return The value read.
**/
UINT64
EFIAPI
MmioRead64 (
  IN UINTN  Address
  )
{
  return (UINT64) InternalMmioRead (Address, 8);
}

/**
  Writes a 64-bit memory-mapped register.

  @return Value.
**/
UINT64
EFIAPI
MmioWrite64 (
  IN UINTN  Address,
  IN UINT64  Value
  )
{
  InternalMmioWrite (Address, 8, Value);
  return Value;
}

/**
  ORs OrData into a 64-bit memory-mapped register.

  @return The value written.
**/
UINT64
EFIAPI
MmioOr64 (
  IN UINTN  Address,
  IN UINT64  OrData
  )
{
  return MmioWrite64 (Address, (UINT64) (MmioRead64 (Address) | OrData));
}

/**
  ANDs AndData into a 64-bit memory-mapped register.

  @return The value written.
**/
UINT64
EFIAPI
MmioAnd64 (
  IN UINTN  Address,
  IN UINT64  AndData
  )
{
  return MmioWrite64 (Address, (UINT64) (MmioRead64 (Address) & AndData));
}

/**
  Copies Length bytes of a memory-mapped range into Buffer, byte by byte.

  @return Buffer.
**/
UINT8 *
EFIAPI
MmioReadBuffer8 (
  IN UINTN  StartAddress,
  IN UINTN  Length,
  OUT UINT8  *Buffer
  )
{
  UINTN  Index;

  for (Index = 0; Index < Length; Index++) {
    Buffer[Index] = MmioRead8 (StartAddress + Index);
  }

  return Buffer;
}

/**
  Copies Length bytes of Buffer into a memory-mapped range, byte by byte.

  @return Buffer.
**/
UINT8 *
EFIAPI
MmioWriteBuffer8 (
  IN UINTN  StartAddress,
  IN UINTN  Length,
  IN CONST UINT8  *Buffer
  )
{
  UINTN  Index;

  for (Index = 0; Index < Length; Index++) {
    MmioWrite8 (StartAddress + Index, Buffer[Index]);
  }

  return (UINT8 *) Buffer;
}

/**
  Reads Length bytes of a memory-mapped range as 32-bit accesses in
  ascending order. StartAddress and Length are multiples of 4 (a partial
  last word is not read).

  @return Buffer.
**/
UINT32 *
EFIAPI
MmioReadBuffer32 (
  IN  UINTN   StartAddress,
  IN  UINTN   Length,
  OUT UINT32  *Buffer
  )
{
  InternalMmioReadBuffer (StartAddress, 4, Length / 4, Buffer);
  return Buffer;
}

/**
  Writes Length bytes of Buffer into a memory-mapped range as 32-bit
  accesses in ascending order. StartAddress and Length are multiples of 4
  (a partial last word is not written).

  @return Buffer.
**/
UINT32 *
EFIAPI
MmioWriteBuffer32 (
  IN UINTN         StartAddress,
  IN UINTN         Length,
  IN CONST UINT32  *Buffer
  )
{
  InternalMmioWriteBuffer (StartAddress, 4, Length / 4, Buffer);
  return (UINT32 *) Buffer;
}
