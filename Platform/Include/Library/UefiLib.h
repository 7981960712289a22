/** @file
  UEFI helpers over boot services: ready-to-boot and legacy-boot events,
  named events, protocol notifications, event groups, configuration
  tables, variables read into pool, console printing.
**/
#ifndef KRO_UEFI_LIB_H_
#define KRO_UEFI_LIB_H_

#include <Uefi.h>
#include <Protocol/DriverBinding.h>
#include <Guid/EventGroup.h>
#include <Guid/GlobalVariable.h>

/** Ready-to-boot event that does nothing when signalled (TPL_CALLBACK). */
EFI_STATUS EFIAPI EfiCreateEventReadyToBoot (OUT EFI_EVENT *ReadyToBootEvent);

/** Ready-to-boot event with a notification (member of gEfiEventReadyToBootGuid). */
EFI_STATUS EFIAPI EfiCreateEventReadyToBootEx (
  IN EFI_TPL NotifyTpl, IN EFI_EVENT_NOTIFY NotifyFunction OPTIONAL,
  IN VOID *NotifyContext OPTIONAL, OUT EFI_EVENT *ReadyToBootEvent);

/** Legacy-boot event that does nothing when signalled. */
EFI_STATUS EFIAPI EfiCreateEventLegacyBoot (OUT EFI_EVENT *LegacyBootEvent);

/** Legacy-boot event with a notification (member of gEfiEventLegacyBootGuid). */
EFI_STATUS EFIAPI EfiCreateEventLegacyBootEx (
  IN EFI_TPL NotifyTpl, IN EFI_EVENT_NOTIFY NotifyFunction OPTIONAL,
  IN VOID *NotifyContext OPTIONAL, OUT EFI_EVENT *LegacyBootEvent);

/** Signals the ready-to-boot group. */
VOID EFIAPI EfiSignalEventReadyToBoot (VOID);

/** Signals the legacy-boot group. */
VOID EFIAPI EfiSignalEventLegacyBoot (VOID);

/** Signals every event of EventGroup. */
EFI_STATUS EFIAPI EfiEventGroupSignal (IN CONST EFI_GUID *EventGroup);

/**
  Creates an event, registers it for installations of ProtocolGuid and
  signals it once, so the notification also sees what is already there
  (through LocateHandle ByRegisterNotify / LocateProtocol with *Registration).
  @return The event, or NULL on failure.
*/
EFI_EVENT EFIAPI EfiCreateProtocolNotifyEvent (
  IN EFI_GUID *ProtocolGuid, IN EFI_TPL NotifyTpl, IN EFI_EVENT_NOTIFY NotifyFunction,
  IN VOID *NotifyContext OPTIONAL, OUT VOID **Registration);

/** Listens to the named event Name: NotifyFunction runs when someone calls EfiNamedEventSignal (Name). */
EFI_STATUS EFIAPI EfiNamedEventListen (
  IN CONST EFI_GUID *Name, IN EFI_TPL NotifyTpl, IN EFI_EVENT_NOTIFY NotifyFunction,
  IN CONST VOID *NotifyContext OPTIONAL, OUT VOID *Registration OPTIONAL);

/** Signals the named event Name (installs and removes a NULL protocol of that GUID). */
EFI_STATUS EFIAPI EfiNamedEventSignal (IN CONST EFI_GUID *Name);

/** Finds a configuration table; EFI_NOT_FOUND when absent. */
EFI_STATUS EFIAPI EfiGetSystemConfigurationTable (IN EFI_GUID *TableGuid, OUT VOID **Table);

/** The current TPL. */
EFI_TPL EFIAPI EfiGetCurrentTpl (VOID);

/**
  Reads a variable into a new pool buffer (*Value, freed by the caller).
  @retval EFI_SUCCESS            *Value and *Size (optional) are set.
  @retval EFI_NOT_FOUND          No such variable.
  @retval EFI_OUT_OF_RESOURCES   No pool.
  @retval EFI_INVALID_PARAMETER  Name, Guid or Value is NULL.
*/
EFI_STATUS EFIAPI GetVariable2 (IN CONST CHAR16 *Name, IN CONST EFI_GUID *Guid, OUT VOID **Value, OUT UINTN *Size OPTIONAL);
/** GetVariable2 that also returns the attributes. */
EFI_STATUS EFIAPI GetVariable3 (IN CONST CHAR16 *Name, IN CONST EFI_GUID *Guid, OUT VOID **Value,
                                OUT UINTN *Size OPTIONAL, OUT UINT32 *Attr OPTIONAL);
/** GetVariable2 of an architectural variable (gEfiGlobalVariableGuid). */
EFI_STATUS EFIAPI GetEfiGlobalVariable2 (IN CONST CHAR16 *Name, OUT VOID **Value, OUT UINTN *Size OPTIONAL);

/**
  Installs DriverBinding on DriverBindingHandle (a new handle when NULL),
  after filling in its ImageHandle and DriverBindingHandle.
*/
EFI_STATUS EFIAPI EfiLibInstallDriverBinding (
  IN CONST EFI_HANDLE ImageHandle, IN CONST EFI_SYSTEM_TABLE *SystemTable,
  IN EFI_DRIVER_BINDING_PROTOCOL *DriverBinding, IN EFI_HANDLE DriverBindingHandle);

/** Formats and writes to gST->ConOut. @return Characters written (0 without a console). */
UINTN EFIAPI Print (IN CONST CHAR16 *Format, ...);
/** Formats an ASCII format and writes to gST->ConOut. @return Characters written. */
UINTN EFIAPI AsciiPrint (IN CONST CHAR8 *Format, ...);

#endif
