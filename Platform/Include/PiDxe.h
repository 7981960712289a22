/** @file
  Root include of a DXE driver: UEFI plus the PI hand-off block types.
**/
#ifndef KRO_PI_DXE_H_
#define KRO_PI_DXE_H_

#include <Uefi.h>
#include <Pi/PiHob.h>

#endif
