/** @file
  Test image: for every PCI function, the slot and link answers of the PCI
  slot library, one log line each, for the host test to check.
**/
#include <Uefi.h>
#include <Library/DebugLib.h>
#include <Library/DevicePathLib.h>
#include <Library/KroUpdatePciSlotLib.h>
#include <Library/MemoryAllocationLib.h>
#include <Library/UefiBootServicesTableLib.h>

EFI_STATUS
EFIAPI
PciSlotProbeEntryPoint (
  IN EFI_HANDLE        ImageHandle,
  IN EFI_SYSTEM_TABLE  *SystemTable
  )
{
  EFI_STATUS           Status;
  EFI_HANDLE           *Handles;
  UINTN                Count;
  UINTN                Index;
  EFI_PCI_IO_PROTOCOL  *PciIo;
  UINT16               Slot;
  UINT8                Width;
  CHAR16               *Text;

  Handles = NULL;
  Count   = 0;
  Status  = gBS->LocateHandleBuffer (ByProtocol, &gEfiPciIoProtocolGuid, NULL, &Count, &Handles);
  if (EFI_ERROR (Status)) {
    DEBUG ((DEBUG_INFO, "Probe no PCI I/O %r\n", Status));
    return EFI_SUCCESS;
  }

  for (Index = 0; Index < Count; Index++) {
    PciIo = NULL;
    gBS->HandleProtocol (Handles[Index], &gEfiPciIoProtocolGuid, (VOID **)&PciIo);
    Slot = 0xEEEE;
    GetUpstreamSlotNumber (Handles[Index], &Slot);
    Width = 0xEE;
    GetUpstreamLinkWidth (Handles[Index], &Width);
    Text = ConvertDevicePathToText (DevicePathFromHandle (Handles[Index]), FALSE, FALSE);
    DEBUG ((
      DEBUG_INFO,
      "Probe %s slot 0x%x width %u maxlane %u own 0x%x\n",
      Text,
      Slot,
      Width,
      GetPCIeMaxLane (PciIo),
      GetSlotNumberFromSlotCap (PciIo)
      ));
    if (Text != NULL) {
      FreePool (Text);
    }
  }

  FreePool (Handles);
  return EFI_SUCCESS;
}
