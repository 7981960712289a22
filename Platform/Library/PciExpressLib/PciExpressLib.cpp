/** @file
  PCI Express configuration access: each operation is one MMIO access of
  the same width at PciExpressGetBaseAddress () + Address, where Address
  comes from PCI_EXPRESS_LIB_ADDRESS.
**/
#include <Library/PciExpressLib.h>
#include <Library/IoLib.h>

//
// Offsets beyond the 256 MiB window are cut to it, as the hardware decode does.
//
#define PCI_EXPRESS_ADDRESS_MASK  0x0FFFFFFFULL

/**
  Physical address of a configuration register.

  @param  Address  An address made by PCI_EXPRESS_LIB_ADDRESS.

  @return The MMIO address.
**/
STATIC
UINTN
PciExpressMmioAddress (
  IN UINTN  Address
  )
{
  return PciExpressGetBaseAddress () + (Address & PCI_EXPRESS_ADDRESS_MASK);
}

/**
  Registers an address for runtime use. The window is mapped 1:1 and stays
  so, so there is nothing to record.

  @retval RETURN_SUCCESS  Always.
**/
RETURN_STATUS
EFIAPI
PciExpressRegisterForRuntimeAccess (
  IN UINTN  Address
  )
{
  return RETURN_SUCCESS;
}

/**
  Reads an 8-bit configuration register.

  @return The value read.
**/
UINT8
EFIAPI
PciExpressRead8 (
  IN UINTN  Address
  )
{
  return MmioRead8 (PciExpressMmioAddress (Address));
}

/**
  Writes an 8-bit configuration register.

  @return Value.
**/
UINT8
EFIAPI
PciExpressWrite8 (
  IN UINTN  Address,
  IN UINT8  Value
  )
{
  return MmioWrite8 (PciExpressMmioAddress (Address), Value);
}

/**
  ORs OrData into an 8-bit configuration register.

  @return The value written.
**/
UINT8
EFIAPI
PciExpressOr8 (
  IN UINTN  Address,
  IN UINT8  OrData
  )
{
  return MmioOr8 (PciExpressMmioAddress (Address), OrData);
}

/**
  ANDs AndData into an 8-bit configuration register.

  @return The value written.
**/
UINT8
EFIAPI
PciExpressAnd8 (
  IN UINTN  Address,
  IN UINT8  AndData
  )
{
  return MmioAnd8 (PciExpressMmioAddress (Address), AndData);
}

/**
  ANDs AndData, then ORs OrData into an 8-bit configuration register.

  @return The value written.
**/
UINT8
EFIAPI
PciExpressAndThenOr8 (
  IN UINTN  Address,
  IN UINT8  AndData,
  IN UINT8  OrData
  )
{
  return MmioAndThenOr8 (PciExpressMmioAddress (Address), AndData, OrData);
}

/**
  Reads a 16-bit configuration register.

  @return The value read.
**/
UINT16
EFIAPI
PciExpressRead16 (
  IN UINTN  Address
  )
{
  return MmioRead16 (PciExpressMmioAddress (Address));
}

/**
  Writes a 16-bit configuration register.

  @return Value.
**/
UINT16
EFIAPI
PciExpressWrite16 (
  IN UINTN  Address,
  IN UINT16  Value
  )
{
  return MmioWrite16 (PciExpressMmioAddress (Address), Value);
}

/**
  ORs OrData into a 16-bit configuration register.

  @return The value written.
**/
UINT16
EFIAPI
PciExpressOr16 (
  IN UINTN  Address,
  IN UINT16  OrData
  )
{
  return MmioOr16 (PciExpressMmioAddress (Address), OrData);
}

/**
  ANDs AndData into a 16-bit configuration register.

  @return The value written.
**/
UINT16
EFIAPI
PciExpressAnd16 (
  IN UINTN  Address,
  IN UINT16  AndData
  )
{
  return MmioAnd16 (PciExpressMmioAddress (Address), AndData);
}

/**
  ANDs AndData, then ORs OrData into a 16-bit configuration register.

  @return The value written.
**/
UINT16
EFIAPI
PciExpressAndThenOr16 (
  IN UINTN  Address,
  IN UINT16  AndData,
  IN UINT16  OrData
  )
{
  return MmioAndThenOr16 (PciExpressMmioAddress (Address), AndData, OrData);
}

/**
  Reads a 32-bit configuration register.

  @return The value read.
**/
UINT32
EFIAPI
PciExpressRead32 (
  IN UINTN  Address
  )
{
  return MmioRead32 (PciExpressMmioAddress (Address));
}

/**
  Writes a 32-bit configuration register.

  @return Value.
**/
UINT32
EFIAPI
PciExpressWrite32 (
  IN UINTN  Address,
  IN UINT32  Value
  )
{
  return MmioWrite32 (PciExpressMmioAddress (Address), Value);
}

/**
  ORs OrData into a 32-bit configuration register.

  @return The value written.
**/
UINT32
EFIAPI
PciExpressOr32 (
  IN UINTN  Address,
  IN UINT32  OrData
  )
{
  return MmioOr32 (PciExpressMmioAddress (Address), OrData);
}

/**
  ANDs AndData into a 32-bit configuration register.

  @return The value written.
**/
UINT32
EFIAPI
PciExpressAnd32 (
  IN UINTN  Address,
  IN UINT32  AndData
  )
{
  return MmioAnd32 (PciExpressMmioAddress (Address), AndData);
}

/**
  ANDs AndData, then ORs OrData into a 32-bit configuration register.

  @return The value written.
**/
UINT32
EFIAPI
PciExpressAndThenOr32 (
  IN UINTN  Address,
  IN UINT32  AndData,
  IN UINT32  OrData
  )
{
  return MmioAndThenOr32 (PciExpressMmioAddress (Address), AndData, OrData);
}

/**
  Reads Size bytes of configuration space into Buffer, using byte, word and
  dword accesses as the alignment allows.

  @return Size.
**/
UINTN
EFIAPI
PciExpressReadBuffer (
  IN  UINTN  StartAddress,
  IN  UINTN  Size,
  OUT VOID   *Buffer
  )
{
  UINT8   *Out;
  UINTN   Left;
  UINT16  Word;
  UINT32  Dword;

  Out  = (UINT8 *) Buffer;
  Left = Size;
  while (Left > 0) {
    if (((StartAddress & 3) == 0) && (Left >= 4)) {
      Dword = PciExpressRead32 (StartAddress);
      Out[0] = (UINT8) Dword;
      Out[1] = (UINT8) (Dword >> 8);
      Out[2] = (UINT8) (Dword >> 16);
      Out[3] = (UINT8) (Dword >> 24);
      StartAddress += 4;
      Out  += 4;
      Left -= 4;
    } else if (((StartAddress & 1) == 0) && (Left >= 2)) {
      Word   = PciExpressRead16 (StartAddress);
      Out[0] = (UINT8) Word;
      Out[1] = (UINT8) (Word >> 8);
      StartAddress += 2;
      Out  += 2;
      Left -= 2;
    } else {
      *Out = PciExpressRead8 (StartAddress);
      StartAddress += 1;
      Out  += 1;
      Left -= 1;
    }
  }

  return Size;
}

/**
  Writes Size bytes of Buffer into configuration space, using byte, word
  and dword accesses as the alignment allows.

  @return Size.
**/
UINTN
EFIAPI
PciExpressWriteBuffer (
  IN UINTN  StartAddress,
  IN UINTN  Size,
  IN VOID   *Buffer
  )
{
  CONST UINT8  *In;
  UINTN        Left;

  In   = (CONST UINT8 *) Buffer;
  Left = Size;
  while (Left > 0) {
    if (((StartAddress & 3) == 0) && (Left >= 4)) {
      PciExpressWrite32 (
        StartAddress,
        (UINT32) In[0] | ((UINT32) In[1] << 8) | ((UINT32) In[2] << 16) | ((UINT32) In[3] << 24)
        );
      StartAddress += 4;
      In   += 4;
      Left -= 4;
    } else if (((StartAddress & 1) == 0) && (Left >= 2)) {
      PciExpressWrite16 (StartAddress, (UINT16) (In[0] | (In[1] << 8)));
      StartAddress += 2;
      In   += 2;
      Left -= 2;
    } else {
      PciExpressWrite8 (StartAddress, *In);
      StartAddress += 1;
      In   += 1;
      Left -= 1;
    }
  }

  return Size;
}
