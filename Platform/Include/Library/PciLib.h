/** @file
  Generic PCI configuration access. On this platform every configuration
  access goes through the PCI Express window, so PciLib is PciExpressLib
  under the generic names; PCI_LIB_ADDRESS encodes the same way.
**/
#ifndef KRO_LIBRARY_PCI_LIB_H_
#define KRO_LIBRARY_PCI_LIB_H_

#include <Library/PciExpressLib.h>

#define PCI_LIB_ADDRESS(Bus, Device, Function, Register) \
  PCI_EXPRESS_LIB_ADDRESS (Bus, Device, Function, Register)

#define PciRead8           PciExpressRead8
#define PciRead16          PciExpressRead16
#define PciRead32          PciExpressRead32
#define PciWrite8          PciExpressWrite8
#define PciWrite16         PciExpressWrite16
#define PciWrite32         PciExpressWrite32
#define PciOr8             PciExpressOr8
#define PciOr16            PciExpressOr16
#define PciOr32            PciExpressOr32
#define PciAnd8            PciExpressAnd8
#define PciAnd16           PciExpressAnd16
#define PciAnd32           PciExpressAnd32
#define PciAndThenOr8      PciExpressAndThenOr8
#define PciAndThenOr16     PciExpressAndThenOr16
#define PciAndThenOr32     PciExpressAndThenOr32
#define PciReadBuffer      PciExpressReadBuffer
#define PciWriteBuffer     PciExpressWriteBuffer

#endif
