/** @file
  Test image: a network driver as the platform lists it. It enters itself
  in the platform record's network driver table (a UEFI driver, loaded,
  and two entries that must be left alone), sets the network option-ROM
  policy to legacy, and refuses its first unload request.
**/
#include <Uefi.h>
#include <PlatformHub.h>
#include <Library/DebugLib.h>
#include <Library/UefiBootServicesTableLib.h>
#include <Protocol/LoadedImage.h>

STATIC UINTN  mUnloadCalls = 0;

STATIC
EFI_STATUS
EFIAPI
NetDriverStubUnload (
  IN EFI_HANDLE  ImageHandle
  )
{
  mUnloadCalls++;
  if (mUnloadCalls == 1) {
    return EFI_ACCESS_DENIED;
  }

  DEBUG ((DEBUG_INFO, "NetDriverStub unloaded\n"));
  return EFI_SUCCESS;
}

EFI_STATUS
EFIAPI
NetDriverStubEntryPoint (
  IN EFI_HANDLE        ImageHandle,
  IN EFI_SYSTEM_TABLE  *SystemTable
  )
{
  PLATFORM_HUB_DATA          *Hub;
  EFI_LOADED_IMAGE_PROTOCOL  *Image;
  UINT8                      Kinds[3][2] = { { 1, 2 }, { 2, 1 }, { 2, 2 } };
  UINTN                      Index;

  Hub = GetPlatformHubData ();
  if (Hub == NULL) {
    return EFI_SUCCESS;
  }

  Image = NULL;
  gBS->HandleProtocol (ImageHandle, &gEfiLoadedImageProtocolGuid, (VOID **)&Image);
  if (Image != NULL) {
    Image->Unload = NetDriverStubUnload;
  }

  for (Index = 0; Index < 3; Index++) {
    Hub->NetDriver[Hub->NetDriverCount].Kind        = Kinds[Index][0];
    Hub->NetDriver[Hub->NetDriverCount].State       = Kinds[Index][1];
    Hub->NetDriver[Hub->NetDriverCount].ImageHandle = ImageHandle;
    Hub->NetDriverCount++;
  }

  Hub->OpRomPolicy[0] = 2;
  return EFI_SUCCESS;
}
