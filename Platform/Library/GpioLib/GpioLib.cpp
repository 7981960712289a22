/** @file
  PCH GPIO library: input level of a pad from its DW0 register.
**/
#include <Library/GpioLib.h>
#include <Library/IoLib.h>

// Returns EFI_INVALID_PARAMETER for a NULL InputVal or for a group or pad number at or above its
// limit. Otherwise it reads the pad's DW0 register and stores 1 when the RX state bit is set, else
// 0.
EFI_STATUS
EFIAPI
GpioGetInputValue (
  IN  GPIO_PAD  GpioPad,
  OUT UINT32    *InputVal
  )
{
  UINT32  Group;
  UINT32  Pad;
  UINT32  Dw0;

  if (InputVal == NULL) {
    return EFI_INVALID_PARAMETER;
  }

  Group = GPIO_PAD_GROUP (GpioPad);
  Pad   = GPIO_PAD_NUMBER (GpioPad);
  if ((Group >= PCH_GPIO_GROUP_COUNT) || (Pad >= PCH_GPIO_PADS_PER_GROUP)) {
    return EFI_INVALID_PARAMETER;
  }

  Dw0 = MmioRead32 (
          (UINTN)(PCH_GPIO_BASE_ADDRESS + PCH_GPIO_PADCFG_OFFSET +
                  Group * PCH_GPIO_GROUP_STRIDE + Pad * PCH_GPIO_PAD_STRIDE)
          );
  *InputVal = ((Dw0 & PCH_GPIO_RX_STATE) != 0) ? 1 : 0;
  return EFI_SUCCESS;
}
