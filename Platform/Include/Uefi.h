/** @file
  Root include of a UEFI driver or application.
**/
#ifndef KRO_UEFI_H_
#define KRO_UEFI_H_

#include <Base.h>
#include <Uefi/UefiBaseType.h>
#include <Uefi/UefiMultiPhase.h>
#include <Uefi/UefiServiceTables.h>

#endif
