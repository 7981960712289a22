/** @file
  PCI Express configuration access through the memory-mapped configuration
  window (ECAM) at PcdPciExpressBaseAddress: 256 buses x 32 devices x
  8 functions x 4 KiB.
**/
#ifndef KRO_LIBRARY_PCI_EXPRESS_LIB_H_
#define KRO_LIBRARY_PCI_EXPRESS_LIB_H_

#include <Base.h>

/**
  Encodes bus, device, function and register into the window offset used by
  every operation of this library (Bus 0..255, Device 0..31, Function 0..7,
  Register 0..0xFFF).
**/
#define PCI_EXPRESS_LIB_ADDRESS(Bus, Device, Function, Register) \
  ((((UINTN) (Bus) & 0xFF) << 20) | (((UINTN) (Device) & 0x1F) << 15) | \
   (((UINTN) (Function) & 0x07) << 12) | ((UINTN) (Register) & 0xFFF))

/** Physical base address of the configuration window. */
UINTN EFIAPI PciExpressGetBaseAddress (VOID);

/**
  Registers an address range with the platform for runtime use. The window
  stays mapped 1:1 in this platform, so nothing needs doing.

  @retval RETURN_SUCCESS  Always.
**/
RETURN_STATUS EFIAPI PciExpressRegisterForRuntimeAccess (IN UINTN Address);

/** Reads a configuration register. @return The value read. */
UINT8  EFIAPI PciExpressRead8 (IN UINTN Address);
UINT16 EFIAPI PciExpressRead16 (IN UINTN Address);
UINT32 EFIAPI PciExpressRead32 (IN UINTN Address);

/** Writes a configuration register. @return Value. */
UINT8  EFIAPI PciExpressWrite8 (IN UINTN Address, IN UINT8 Value);
UINT16 EFIAPI PciExpressWrite16 (IN UINTN Address, IN UINT16 Value);
UINT32 EFIAPI PciExpressWrite32 (IN UINTN Address, IN UINT32 Value);

/** Read-modify-write of a configuration register. @return The value written. */
UINT8  EFIAPI PciExpressOr8 (IN UINTN Address, IN UINT8 OrData);
UINT8  EFIAPI PciExpressAnd8 (IN UINTN Address, IN UINT8 AndData);
UINT8  EFIAPI PciExpressAndThenOr8 (IN UINTN Address, IN UINT8 AndData, IN UINT8 OrData);
UINT16 EFIAPI PciExpressOr16 (IN UINTN Address, IN UINT16 OrData);
UINT16 EFIAPI PciExpressAnd16 (IN UINTN Address, IN UINT16 AndData);
UINT16 EFIAPI PciExpressAndThenOr16 (IN UINTN Address, IN UINT16 AndData, IN UINT16 OrData);
UINT32 EFIAPI PciExpressOr32 (IN UINTN Address, IN UINT32 OrData);
UINT32 EFIAPI PciExpressAnd32 (IN UINTN Address, IN UINT32 AndData);
UINT32 EFIAPI PciExpressAndThenOr32 (IN UINTN Address, IN UINT32 AndData, IN UINT32 OrData);

/**
  Copies Size bytes of configuration space starting at StartAddress into
  Buffer (reads) or from Buffer (writes), using the widest aligned accesses.
  @return The number of bytes copied.
**/
UINTN EFIAPI PciExpressReadBuffer (IN UINTN StartAddress, IN UINTN Size, OUT VOID *Buffer);
UINTN EFIAPI PciExpressWriteBuffer (IN UINTN StartAddress, IN UINTN Size, IN VOID *Buffer);

#endif
