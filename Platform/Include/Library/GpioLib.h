/** @file
  PCH GPIO library: reads the input level of a GPIO pad.

  The PCH's GPIO block sits in device space at PCH_GPIO_BASE_ADDRESS. Each
  pad has a 32-bit configuration register DW0 at

    PCH_GPIO_BASE_ADDRESS + PCH_GPIO_PADCFG_OFFSET
      + Group * PCH_GPIO_GROUP_STRIDE + Pad * PCH_GPIO_PAD_STRIDE

  whose bit 1 (GPIORXSTATE) is the level the pad receives. Groups are
  numbered 0 to PCH_GPIO_GROUP_COUNT - 1 and hold up to PCH_GPIO_PADS_PER_GROUP
  pads each. A pad is named by GPIO_PAD_DEF (Group, Pad).
**/
#ifndef KRO_LIBRARY_GPIO_LIB_H_
#define KRO_LIBRARY_GPIO_LIB_H_

#include <Uefi.h>

typedef UINT32 GPIO_PAD;

#define GPIO_PAD_DEF(Group, Pad)  ((GPIO_PAD)((((UINT32)(Group) & 0xFF) << 16) | ((UINT32)(Pad) & 0xFFFF)))
#define GPIO_PAD_GROUP(GpioPad)   (((GpioPad) >> 16) & 0xFF)
#define GPIO_PAD_NUMBER(GpioPad)  ((GpioPad) & 0xFFFF)

#define PCH_GPIO_BASE_ADDRESS    0xFDAF0000ULL
#define PCH_GPIO_PADCFG_OFFSET   0x400
#define PCH_GPIO_GROUP_STRIDE    0x100
#define PCH_GPIO_PAD_STRIDE      0x8
#define PCH_GPIO_GROUP_COUNT     8
#define PCH_GPIO_PADS_PER_GROUP  32
#define PCH_GPIO_RX_STATE        BIT1

/**
  Reads the input level of a pad.

  @param[in]  GpioPad   The pad, GPIO_PAD_DEF (Group, Pad).
  @param[out] InputVal  0 for a low level, 1 for a high level.

  @retval EFI_SUCCESS            *InputVal holds the level.
  @retval EFI_INVALID_PARAMETER  InputVal is NULL, or the group or the pad
                                 does not exist.
**/
EFI_STATUS
EFIAPI
GpioGetInputValue (
  IN  GPIO_PAD  GpioPad,
  OUT UINT32    *InputVal
  );

#endif
