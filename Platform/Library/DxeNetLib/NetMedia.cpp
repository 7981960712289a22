/** @file
  Media detection: asks the simple network protocol of an interface
  whether its cable has a link.
**/
#include <Uefi.h>
#include <Protocol/DevicePath.h>
#include <Protocol/SimpleNetwork.h>
#include <Library/DebugLib.h>
#include <Library/NetLib.h>
#include <Library/UefiBootServicesTableLib.h>

/**
  Finds the simple network protocol that serves ServiceHandle: on the
  handle itself, else on the handle that LocateDevicePath finds for the
  handle's device path (the network device a service handle sits on).

  @return The protocol, or NULL when there is none.
**/
STATIC
EFI_SIMPLE_NETWORK_PROTOCOL *
NetLibFindSnp (
  IN EFI_HANDLE  ServiceHandle
  )
{
  EFI_STATUS                   Status;
  EFI_SIMPLE_NETWORK_PROTOCOL  *Snp;
  EFI_DEVICE_PATH_PROTOCOL     *DevicePath;
  EFI_HANDLE                   SnpHandle;

  Snp    = NULL;
  Status = gBS->HandleProtocol (ServiceHandle, &gEfiSimpleNetworkProtocolGuid, (VOID **)&Snp);
  if (!EFI_ERROR (Status) && (Snp != NULL)) {
    return Snp;
  }

  DevicePath = NULL;
  Status     = gBS->HandleProtocol (ServiceHandle, &gEfiDevicePathProtocolGuid, (VOID **)&DevicePath);
  if (EFI_ERROR (Status) || (DevicePath == NULL)) {
    return NULL;
  }

  SnpHandle = NULL;
  Status    = gBS->LocateDevicePath (&gEfiSimpleNetworkProtocolGuid, &DevicePath, &SnpHandle);
  if (EFI_ERROR (Status) || (SnpHandle == NULL)) {
    return NULL;
  }

  Snp    = NULL;
  Status = gBS->HandleProtocol (SnpHandle, &gEfiSimpleNetworkProtocolGuid, (VOID **)&Snp);
  if (EFI_ERROR (Status)) {
    return NULL;
  }

  return Snp;
}

/**
  Tells whether the network interface behind ServiceHandle has a link.

  The interface's simple network protocol is found on ServiceHandle (or on
  the handle of its device path). When the driver cannot report the media
  state, *MediaPresent is left as the caller set it.

  @param[in]  ServiceHandle  A handle of the interface (service binding, ...).
  @param[out] MediaPresent   TRUE when the link is up.

  @retval EFI_SUCCESS            *MediaPresent holds the answer.
  @retval EFI_INVALID_PARAMETER  MediaPresent is NULL.
  @retval EFI_UNSUPPORTED        No simple network protocol for the handle.
  @retval others                 The driver's status refresh failed.
**/
EFI_STATUS
EFIAPI
NetLibDetectMedia (
  IN  EFI_HANDLE  ServiceHandle,
  OUT BOOLEAN     *MediaPresent
  )
{
  EFI_STATUS                   Status;
  EFI_SIMPLE_NETWORK_PROTOCOL  *Snp;
  UINT32                       InterruptStatus;

  if (MediaPresent == NULL) {
    return EFI_INVALID_PARAMETER;
  }

  if (ServiceHandle == NULL) {
    return EFI_UNSUPPORTED;
  }

  Snp = NetLibFindSnp (ServiceHandle);
  if ((Snp == NULL) || (Snp->Mode == NULL)) {
    return EFI_UNSUPPORTED;
  }

  if (!Snp->Mode->MediaPresentSupported) {
    //
    // The driver cannot tell; the caller's assumption stands.
    //
    return EFI_SUCCESS;
  }

  //
  // GetStatus refreshes Mode->MediaPresent.
  //
  InterruptStatus = 0;
  Status          = Snp->GetStatus (Snp, &InterruptStatus, NULL);
  if (EFI_ERROR (Status)) {
    return Status;
  }

  *MediaPresent = Snp->Mode->MediaPresent;
  return EFI_SUCCESS;
}
