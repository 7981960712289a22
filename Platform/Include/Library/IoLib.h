/** @file
  I/O port and memory-mapped register access.

  Accesses are never merged, split or reordered by the compiler. Multi-byte
  MMIO accesses must be naturally aligned (an unaligned address is a debug
  assertion and the access still happens).
**/
#ifndef KRO_LIBRARY_IO_LIB_H_
#define KRO_LIBRARY_IO_LIB_H_

#include <Base.h>

/** Reads an 8/16/32-bit I/O port. @return The value read. */
UINT8  EFIAPI IoRead8 (IN UINTN Port);
UINT16 EFIAPI IoRead16 (IN UINTN Port);
UINT32 EFIAPI IoRead32 (IN UINTN Port);

/** Writes an 8/16/32-bit I/O port. @return Value. */
UINT8  EFIAPI IoWrite8 (IN UINTN Port, IN UINT8 Value);
UINT16 EFIAPI IoWrite16 (IN UINTN Port, IN UINT16 Value);
UINT32 EFIAPI IoWrite32 (IN UINTN Port, IN UINT32 Value);

/** Read-modify-write of an I/O port. @return The value written. */
UINT8  EFIAPI IoOr8 (IN UINTN Port, IN UINT8 OrData);
UINT8  EFIAPI IoAnd8 (IN UINTN Port, IN UINT8 AndData);
UINT16 EFIAPI IoOr16 (IN UINTN Port, IN UINT16 OrData);
UINT16 EFIAPI IoAnd16 (IN UINTN Port, IN UINT16 AndData);
UINT32 EFIAPI IoOr32 (IN UINTN Port, IN UINT32 OrData);
UINT32 EFIAPI IoAnd32 (IN UINTN Port, IN UINT32 AndData);

/** Reads a memory-mapped register. @return The value read. */
UINT8  EFIAPI MmioRead8 (IN UINTN Address);
UINT16 EFIAPI MmioRead16 (IN UINTN Address);
UINT32 EFIAPI MmioRead32 (IN UINTN Address);
UINT64 EFIAPI MmioRead64 (IN UINTN Address);

/** Writes a memory-mapped register. @return Value. */
UINT8  EFIAPI MmioWrite8 (IN UINTN Address, IN UINT8 Value);
UINT16 EFIAPI MmioWrite16 (IN UINTN Address, IN UINT16 Value);
UINT32 EFIAPI MmioWrite32 (IN UINTN Address, IN UINT32 Value);
UINT64 EFIAPI MmioWrite64 (IN UINTN Address, IN UINT64 Value);

/** Read-modify-write of a memory-mapped register. @return The value written. */
UINT8  EFIAPI MmioOr8 (IN UINTN Address, IN UINT8 OrData);
UINT8  EFIAPI MmioAnd8 (IN UINTN Address, IN UINT8 AndData);
UINT8  EFIAPI MmioAndThenOr8 (IN UINTN Address, IN UINT8 AndData, IN UINT8 OrData);
UINT16 EFIAPI MmioOr16 (IN UINTN Address, IN UINT16 OrData);
UINT16 EFIAPI MmioAnd16 (IN UINTN Address, IN UINT16 AndData);
UINT16 EFIAPI MmioAndThenOr16 (IN UINTN Address, IN UINT16 AndData, IN UINT16 OrData);
UINT32 EFIAPI MmioOr32 (IN UINTN Address, IN UINT32 OrData);
UINT32 EFIAPI MmioAnd32 (IN UINTN Address, IN UINT32 AndData);
UINT32 EFIAPI MmioAndThenOr32 (IN UINTN Address, IN UINT32 AndData, IN UINT32 OrData);
UINT64 EFIAPI MmioOr64 (IN UINTN Address, IN UINT64 OrData);
UINT64 EFIAPI MmioAnd64 (IN UINTN Address, IN UINT64 AndData);

/**
  Copies Length bytes between a memory-mapped range and a buffer, one byte
  at a time. @return Buffer.
**/
UINT8 *EFIAPI MmioReadBuffer8 (IN UINTN StartAddress, IN UINTN Length, OUT UINT8 *Buffer);
UINT8 *EFIAPI MmioWriteBuffer8 (IN UINTN StartAddress, IN UINTN Length, IN CONST UINT8 *Buffer);
UINT32 *EFIAPI MmioReadBuffer32 (IN UINTN StartAddress, IN UINTN Length, OUT UINT32 *Buffer);
UINT32 *EFIAPI MmioWriteBuffer32 (IN UINTN StartAddress, IN UINTN Length, IN CONST UINT32 *Buffer);

#endif
