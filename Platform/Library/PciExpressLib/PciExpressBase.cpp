/** @file
  Where the PCI Express configuration window lives.

  The base comes from the dynamic PCD PcdPciExpressBaseAddress when a PCD
  database is reachable (boot services up and the PCD known), otherwise the
  platform's fixed window at 0x80000000. The value is looked up once per
  image.
**/
#include <Uefi.h>
#include <Library/PciExpressLib.h>
#include <Library/PcdLib.h>
#include <Library/UefiBootServicesTableLib.h>

#define KRO_PCI_EXPRESS_DEFAULT_BASE  0x80000000ULL

STATIC UINTN    mPciExpressBase;
STATIC BOOLEAN  mPciExpressBaseKnown;

/**
  Returns the physical base address of the configuration window.

  @return The base address (PcdPciExpressBaseAddress, or 0x80000000).
**/
UINTN
EFIAPI
PciExpressGetBaseAddress (
  VOID
  )
{
  UINTN   Token;
  UINT64  Base;

  if (mPciExpressBaseKnown) {
    return mPciExpressBase;
  }

  Base = KRO_PCI_EXPRESS_DEFAULT_BASE;
  if (gBS != NULL) {
    Token = LibPcdGetTokenByName ("PcdPciExpressBaseAddress");
    if (Token != 0) {
      Base = LibPcdGet64 (Token);
      if (Base == 0) {
        Base = KRO_PCI_EXPRESS_DEFAULT_BASE;
      }
    }
  }

  mPciExpressBase      = (UINTN) Base;
  mPciExpressBaseKnown = TRUE;
  return mPciExpressBase;
}
