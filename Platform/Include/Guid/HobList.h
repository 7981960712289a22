/** @file
  Configuration table GUID of the HOB list handed from PEI to DXE.
**/
#ifndef KRO_GUID_HOB_LIST_H_
#define KRO_GUID_HOB_LIST_H_

#include <Pi/PiHob.h>

#endif
