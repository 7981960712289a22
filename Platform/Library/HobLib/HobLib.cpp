/** @file
  HOB list access for DXE images. The list pointer is looked up in the
  system table's configuration tables on first use and kept for the life
  of the image.
**/
#include <PiDxe.h>
#include <Library/BaseMemoryLib.h>
#include <Library/HobLib.h>
#include <Library/UefiBootServicesTableLib.h>

STATIC VOID  *mHobList = NULL;

/**
  @return The first HOB of the list, or NULL when the system table holds
          no HOB list.
**/
VOID *
EFIAPI
GetHobList (
  VOID
  )
{
  UINTN  Index;

  if ((mHobList == NULL) && (gST != NULL)) {
    for (Index = 0; Index < gST->NumberOfTableEntries; Index++) {
      if (CompareGuid (&gEfiHobListGuid, &gST->ConfigurationTable[Index].VendorGuid)) {
        mHobList = gST->ConfigurationTable[Index].VendorTable;
        break;
      }
    }
  }

  return mHobList;
}

/**
  @param[in] Type      HOB type to look for.
  @param[in] HobStart  Where the search starts (NULL: nothing is found).

  @return The first HOB of Type at or after HobStart, or NULL at the end of
          the list.
**/
VOID *
EFIAPI
GetNextHob (
  IN UINT16      Type,
  IN CONST VOID  *HobStart
  )
{
  EFI_PEI_HOB_POINTERS  Hob;

  if (HobStart == NULL) {
    return NULL;
  }

  Hob.Raw = (UINT8 *)HobStart;
  while (!END_OF_HOB_LIST (Hob)) {
    if (Hob.Header->HobType == Type) {
      return Hob.Raw;
    }

    if (Hob.Header->HobLength < sizeof (EFI_HOB_GENERIC_HEADER)) {
      return NULL;     // a broken list ends the walk
    }

    Hob.Raw = (UINT8 *)GET_NEXT_HOB (Hob);
  }

  return NULL;
}

/** @return The first HOB of Type in the list, or NULL. **/
VOID *
EFIAPI
GetFirstHob (
  IN UINT16  Type
  )
{
  return GetNextHob (Type, GetHobList ());
}

/**
  @param[in] Guid      Name of the GUID-extension HOB.
  @param[in] HobStart  Where the search starts.

  @return The first matching HOB at or after HobStart, or NULL.
**/
VOID *
EFIAPI
GetNextGuidHob (
  IN CONST EFI_GUID  *Guid,
  IN CONST VOID      *HobStart
  )
{
  EFI_PEI_HOB_POINTERS  GuidHob;

  if (Guid == NULL) {
    return NULL;
  }

  GuidHob.Raw = (UINT8 *)HobStart;
  while ((GuidHob.Raw = (UINT8 *)GetNextHob (EFI_HOB_TYPE_GUID_EXTENSION, GuidHob.Raw)) != NULL) {
    if (CompareGuid (Guid, &GuidHob.Guid->Name)) {
      break;
    }

    GuidHob.Raw = (UINT8 *)GET_NEXT_HOB (GuidHob);
  }

  return GuidHob.Raw;
}

/** @return The first GUID-extension HOB named Guid, or NULL. **/
VOID *
EFIAPI
GetFirstGuidHob (
  IN CONST EFI_GUID  *Guid
  )
{
  return GetNextGuidHob (Guid, GetHobList ());
}

/**
  @return Boot mode recorded in the hand-off information table, or
          BOOT_WITH_FULL_CONFIGURATION when the list has none.
**/
EFI_BOOT_MODE
EFIAPI
GetBootModeHob (
  VOID
  )
{
  EFI_HOB_HANDOFF_INFO_TABLE  *HandOffHob;

  HandOffHob = (EFI_HOB_HANDOFF_INFO_TABLE *)GetFirstHob (EFI_HOB_TYPE_HANDOFF);
  if (HandOffHob == NULL) {
    return BOOT_WITH_FULL_CONFIGURATION;
  }

  return HandOffHob->BootMode;
}
