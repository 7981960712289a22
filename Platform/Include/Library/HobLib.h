/** @file
  Reading the HOB list handed over by the memory initialisation: the list
  is found through its configuration table (gEfiHobListGuid).
**/
#ifndef KRO_HOB_LIB_H_
#define KRO_HOB_LIB_H_

#include <PiDxe.h>

/** The first HOB of the list, or NULL when the system table holds no HOB list. */
VOID *EFIAPI GetHobList (VOID);

/** The first HOB of Type at or after HobStart, or NULL. */
VOID *EFIAPI GetNextHob (IN UINT16 Type, IN CONST VOID *HobStart);

/** The first HOB of Type in the list, or NULL. */
VOID *EFIAPI GetFirstHob (IN UINT16 Type);

/** The first GUID-extension HOB named Guid at or after HobStart, or NULL. */
VOID *EFIAPI GetNextGuidHob (IN CONST EFI_GUID *Guid, IN CONST VOID *HobStart);

/** The first GUID-extension HOB named Guid in the list, or NULL. */
VOID *EFIAPI GetFirstGuidHob (IN CONST EFI_GUID *Guid);

/** Boot mode of the hand-off information table (BOOT_WITH_FULL_CONFIGURATION when absent). */
EFI_BOOT_MODE EFIAPI GetBootModeHob (VOID);

/** Data and data size of a GUID-extension HOB. */
#define GET_GUID_HOB_DATA(HobStart) \
  (VOID *) (*(UINT8 **) &(HobStart) + sizeof (EFI_HOB_GUID_TYPE))
#define GET_GUID_HOB_DATA_SIZE(HobStart) \
  (UINT16) (GET_HOB_LENGTH (HobStart) - sizeof (EFI_HOB_GUID_TYPE))

#endif
