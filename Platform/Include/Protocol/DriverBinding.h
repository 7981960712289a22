/** @file
  Driver binding protocol: Supported / Start / Stop of a UEFI driver model
  driver, used by ConnectController and DisconnectController.
**/
#ifndef KRO_PROTOCOL_DRIVER_BINDING_H_
#define KRO_PROTOCOL_DRIVER_BINDING_H_

#include <Uefi.h>

/* The binding interface is installed on DriverBindingHandle under this GUID, and connect and
   disconnect find drivers through it. */
#define EFI_DRIVER_BINDING_PROTOCOL_GUID \
  { 0x18a031ab, 0xb443, 0x4d1a, { 0xa5, 0xc0, 0x0c, 0x09, 0x26, 0x1e, 0x9f, 0x71 } }

typedef struct _EFI_DRIVER_BINDING_PROTOCOL EFI_DRIVER_BINDING_PROTOCOL;

/* A NULL RemainingDevicePath asks about the controller and all its children. An end node asks
   about the controller with no child. */
typedef EFI_STATUS (EFIAPI *EFI_DRIVER_BINDING_SUPPORTED)(
  IN EFI_DRIVER_BINDING_PROTOCOL  *This,
  IN EFI_HANDLE                   ControllerHandle,
  IN EFI_DEVICE_PATH_PROTOCOL     *RemainingDevicePath OPTIONAL
  );
typedef EFI_STATUS (EFIAPI *EFI_DRIVER_BINDING_START)(
  IN EFI_DRIVER_BINDING_PROTOCOL  *This,
  IN EFI_HANDLE                   ControllerHandle,
  IN EFI_DEVICE_PATH_PROTOCOL     *RemainingDevicePath OPTIONAL
  );
/* With NumberOfChildren 0, the controller itself is stopped. Otherwise only the children listed in
   ChildHandleBuffer are stopped. */
typedef EFI_STATUS (EFIAPI *EFI_DRIVER_BINDING_STOP)(
  IN EFI_DRIVER_BINDING_PROTOCOL  *This,
  IN EFI_HANDLE                   ControllerHandle,
  IN UINTN                        NumberOfChildren,
  IN EFI_HANDLE                   *ChildHandleBuffer OPTIONAL
  );

struct _EFI_DRIVER_BINDING_PROTOCOL {
  EFI_DRIVER_BINDING_SUPPORTED  Supported;
  EFI_DRIVER_BINDING_START      Start;
  EFI_DRIVER_BINDING_STOP       Stop;
  /* Among drivers that support the same controller, the one with the higher Version is tried
     first. */
  UINT32                        Version;
  EFI_HANDLE                    ImageHandle;
  EFI_HANDLE                    DriverBindingHandle;
};

extern EFI_GUID  gEfiDriverBindingProtocolGuid;

#endif
