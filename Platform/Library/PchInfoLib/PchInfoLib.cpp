/** @file
  PCH SKU and stepping names of the C620-series platform controller hubs.
**/
#include <Uefi.h>
#include <Library/BaseLib.h>
#include <Library/PchInfoLib.h>

typedef struct {
  UINT16         DeviceId;
  CONST CHAR8    *Name;
} PCH_SKU_NAME;

typedef struct {
  UINT8          Stepping;
  CONST CHAR8    *Name;
} PCH_STEPPING_NAME;

//
// LPC bridge device IDs of the C620 series and the board team's SKU names.
//
STATIC CONST PCH_SKU_NAME  mPchSkuNames[] = {
  { 0xA1C1, "C621 - 1GbE" },
  { 0xA1C2, "C622 - 2x10GbE" },
  { 0xA1C3, "C624 - 4x10GbE" },
  { 0xA1C4, "C625 - Enhanced QAT" },
  { 0xA1C5, "C626 - Mainstream QAT" },
  { 0xA1C6, "C627 - Throughput QAT" },
  { 0xA1C7, "C628 - Lewisburg QAT" },
  { 0xA1CA, "C629 - Custom" },
};

STATIC CONST PCH_STEPPING_NAME  mPchSteppingNames[] = {
  { 0x00, "A0" },
  { 0x01, "A1" },
  { 0x02, "B0" },
  { 0x03, "B1" },
  { 0x04, "B2" },
  { 0x08, "S0" },
  { 0x09, "S1" },
  { 0x0A, "S2" },
};

STATIC
EFI_STATUS
CopyName (
  IN  CONST CHAR8  *Name,
  OUT CHAR8        *Buffer,
  IN  UINTN        BufferSize
  )
{
  UINTN  Length;

  Length = AsciiStrLen (Name);
  if (Length + 1 > BufferSize) {
    return EFI_BUFFER_TOO_SMALL;
  }

  AsciiStrCpyS (Buffer, BufferSize, Name);
  return EFI_SUCCESS;
}

EFI_STATUS
EFIAPI
PchGetSkuStr (
  IN  UINT16  LpcDeviceId,
  OUT CHAR8   *Buffer,
  IN  UINTN   BufferSize
  )
{
  UINTN  Index;

  if (Buffer == NULL) {
    return EFI_INVALID_PARAMETER;
  }

  for (Index = 0; Index < ARRAY_SIZE (mPchSkuNames); Index++) {
    if (mPchSkuNames[Index].DeviceId == LpcDeviceId) {
      return CopyName (mPchSkuNames[Index].Name, Buffer, BufferSize);
    }
  }

  return EFI_UNSUPPORTED;
}

EFI_STATUS
EFIAPI
PchGetSteppingStr (
  IN  UINT8  Stepping,
  OUT CHAR8  *Buffer,
  IN  UINTN  BufferSize
  )
{
  UINTN  Index;

  if (Buffer == NULL) {
    return EFI_INVALID_PARAMETER;
  }

  for (Index = 0; Index < ARRAY_SIZE (mPchSteppingNames); Index++) {
    if (mPchSteppingNames[Index].Stepping == Stepping) {
      return CopyName (mPchSteppingNames[Index].Name, Buffer, BufferSize);
    }
  }

  return EFI_UNSUPPORTED;
}
