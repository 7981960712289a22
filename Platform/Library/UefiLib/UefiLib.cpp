/** @file
  Event, configuration-table and variable helpers over boot services.
**/
#include <Uefi.h>
#include <Library/BaseMemoryLib.h>
#include <Library/MemoryAllocationLib.h>
#include <Library/UefiBootServicesTableLib.h>
#include <Library/UefiLib.h>
#include <Library/UefiRuntimeServicesTableLib.h>

/** Notification of events created only to be signalled or waited for. */
STATIC
VOID
EFIAPI
InternalEmptyNotify (
  IN EFI_EVENT  Event,
  IN VOID       *Context
  )
{
}

/**
  Creates a member of the ready-to-boot group.

  @retval EFI_SUCCESS            *ReadyToBootEvent is the new event.
  @retval EFI_INVALID_PARAMETER  ReadyToBootEvent is NULL.
  @return                        Errors of CreateEventEx.
**/
EFI_STATUS
EFIAPI
EfiCreateEventReadyToBootEx (
  IN  EFI_TPL           NotifyTpl,
  IN  EFI_EVENT_NOTIFY  NotifyFunction  OPTIONAL,
  IN  VOID              *NotifyContext  OPTIONAL,
  OUT EFI_EVENT         *ReadyToBootEvent
  )
{
  if (ReadyToBootEvent == NULL) {
    return EFI_INVALID_PARAMETER;
  }

  return gBS->CreateEventEx (
                EVT_NOTIFY_SIGNAL,
                NotifyTpl,
                (NotifyFunction == NULL) ? InternalEmptyNotify : NotifyFunction,
                NotifyContext,
                &gEfiEventReadyToBootGuid,
                ReadyToBootEvent
                );
}

/** @retval EFI_SUCCESS  A ready-to-boot member without work was created. **/
EFI_STATUS
EFIAPI
EfiCreateEventReadyToBoot (
  OUT EFI_EVENT  *ReadyToBootEvent
  )
{
  return EfiCreateEventReadyToBootEx (TPL_CALLBACK, NULL, NULL, ReadyToBootEvent);
}

/**
  Creates a member of the legacy-boot group.

  @retval EFI_SUCCESS            *LegacyBootEvent is the new event.
  @retval EFI_INVALID_PARAMETER  LegacyBootEvent is NULL.
**/
EFI_STATUS
EFIAPI
EfiCreateEventLegacyBootEx (
  IN  EFI_TPL           NotifyTpl,
  IN  EFI_EVENT_NOTIFY  NotifyFunction  OPTIONAL,
  IN  VOID              *NotifyContext  OPTIONAL,
  OUT EFI_EVENT         *LegacyBootEvent
  )
{
  if (LegacyBootEvent == NULL) {
    return EFI_INVALID_PARAMETER;
  }

  return gBS->CreateEventEx (
                EVT_NOTIFY_SIGNAL,
                NotifyTpl,
                (NotifyFunction == NULL) ? InternalEmptyNotify : NotifyFunction,
                NotifyContext,
                &gEfiEventLegacyBootGuid,
                LegacyBootEvent
                );
}

/** @retval EFI_SUCCESS  A legacy-boot member without work was created. **/
EFI_STATUS
EFIAPI
EfiCreateEventLegacyBoot (
  OUT EFI_EVENT  *LegacyBootEvent
  )
{
  return EfiCreateEventLegacyBootEx (TPL_CALLBACK, NULL, NULL, LegacyBootEvent);
}

/**
  Signals every member of EventGroup: a temporary member is created,
  signalled and closed.

  @retval EFI_SUCCESS            The group was signalled.
  @retval EFI_INVALID_PARAMETER  EventGroup is NULL.
  @return                        Errors of CreateEventEx.
**/
EFI_STATUS
EFIAPI
EfiEventGroupSignal (
  IN CONST EFI_GUID  *EventGroup
  )
{
  EFI_STATUS  Status;
  EFI_EVENT   Event;

  if (EventGroup == NULL) {
    return EFI_INVALID_PARAMETER;
  }

  Status = gBS->CreateEventEx (
                  EVT_NOTIFY_SIGNAL,
                  TPL_CALLBACK,
                  InternalEmptyNotify,
                  NULL,
                  EventGroup,
                  &Event
                  );
  if (EFI_ERROR (Status)) {
    return Status;
  }

  Status = gBS->SignalEvent (Event);
  gBS->CloseEvent (Event);
  return Status;
}

/** Signals the ready-to-boot group. **/
VOID
EFIAPI
EfiSignalEventReadyToBoot (
  VOID
  )
{
  EfiEventGroupSignal (&gEfiEventReadyToBootGuid);
}

/** Signals the legacy-boot group. **/
VOID
EFIAPI
EfiSignalEventLegacyBoot (
  VOID
  )
{
  EfiEventGroupSignal (&gEfiEventLegacyBootGuid);
}

/**
  Creates a notification event for installations of ProtocolGuid, and
  signals it once so that interfaces installed before are seen as well.

  @return The event, or NULL when it could not be created or registered.
**/
EFI_EVENT
EFIAPI
EfiCreateProtocolNotifyEvent (
  IN  EFI_GUID          *ProtocolGuid,
  IN  EFI_TPL           NotifyTpl,
  IN  EFI_EVENT_NOTIFY  NotifyFunction,
  IN  VOID              *NotifyContext  OPTIONAL,
  OUT VOID              **Registration
  )
{
  EFI_STATUS  Status;
  EFI_EVENT   Event;

  if ((ProtocolGuid == NULL) || (NotifyFunction == NULL) || (Registration == NULL)) {
    return NULL;
  }

  Status = gBS->CreateEvent (EVT_NOTIFY_SIGNAL, NotifyTpl, NotifyFunction, NotifyContext, &Event);
  if (EFI_ERROR (Status)) {
    return NULL;
  }

  Status = gBS->RegisterProtocolNotify (ProtocolGuid, Event, Registration);
  if (EFI_ERROR (Status)) {
    gBS->CloseEvent (Event);
    return NULL;
  }

  gBS->SignalEvent (Event);
  return Event;
}

/**
  Listens to a named event: NotifyFunction runs whenever EfiNamedEventSignal
  is called with the same Name.

  @retval EFI_SUCCESS            The listener is in place.
  @retval EFI_INVALID_PARAMETER  Name or NotifyFunction is NULL.
  @return                        Errors of CreateEvent / RegisterProtocolNotify.
**/
EFI_STATUS
EFIAPI
EfiNamedEventListen (
  IN CONST EFI_GUID    *Name,
  IN EFI_TPL           NotifyTpl,
  IN EFI_EVENT_NOTIFY  NotifyFunction,
  IN CONST VOID        *NotifyContext  OPTIONAL,
  OUT VOID             *Registration   OPTIONAL
  )
{
  EFI_STATUS  Status;
  EFI_EVENT   Event;
  VOID        *RegistrationLocal;

  if ((Name == NULL) || (NotifyFunction == NULL)) {
    return EFI_INVALID_PARAMETER;
  }

  Status = gBS->CreateEvent (EVT_NOTIFY_SIGNAL, NotifyTpl, NotifyFunction, (VOID *)NotifyContext, &Event);
  if (EFI_ERROR (Status)) {
    return Status;
  }

  Status = gBS->RegisterProtocolNotify (
                  (EFI_GUID *)Name,
                  Event,
                  (Registration != NULL) ? (VOID **)Registration : &RegistrationLocal
                  );
  if (EFI_ERROR (Status)) {
    gBS->CloseEvent (Event);
  }

  return Status;
}

/**
  Signals a named event: a NULL interface of the GUID Name is installed on
  a new handle and removed again.

  @retval EFI_SUCCESS            The listeners were notified.
  @retval EFI_INVALID_PARAMETER  Name is NULL.
  @return                        Errors of the protocol services.
**/
EFI_STATUS
EFIAPI
EfiNamedEventSignal (
  IN CONST EFI_GUID  *Name
  )
{
  EFI_STATUS  Status;
  EFI_HANDLE  Handle;

  if (Name == NULL) {
    return EFI_INVALID_PARAMETER;
  }

  Handle = NULL;
  Status = gBS->InstallProtocolInterface (&Handle, (EFI_GUID *)Name, EFI_NATIVE_INTERFACE, NULL);
  if (EFI_ERROR (Status)) {
    return Status;
  }

  return gBS->UninstallProtocolInterface (Handle, (EFI_GUID *)Name, NULL);
}

/**
  @retval EFI_SUCCESS            *Table is the table of TableGuid.
  @retval EFI_NOT_FOUND          No such table (*Table is NULL).
  @retval EFI_INVALID_PARAMETER  TableGuid or Table is NULL.
**/
EFI_STATUS
EFIAPI
EfiGetSystemConfigurationTable (
  IN  EFI_GUID  *TableGuid,
  OUT VOID      **Table
  )
{
  UINTN  Index;

  if ((TableGuid == NULL) || (Table == NULL)) {
    return EFI_INVALID_PARAMETER;
  }

  *Table = NULL;
  for (Index = 0; Index < gST->NumberOfTableEntries; Index++) {
    if (CompareGuid (TableGuid, &gST->ConfigurationTable[Index].VendorGuid)) {
      *Table = gST->ConfigurationTable[Index].VendorTable;
      return EFI_SUCCESS;
    }
  }

  return EFI_NOT_FOUND;
}

/** @return The TPL in effect. **/
EFI_TPL
EFIAPI
EfiGetCurrentTpl (
  VOID
  )
{
  EFI_TPL  Tpl;

  Tpl = gBS->RaiseTPL (TPL_HIGH_LEVEL);
  gBS->RestoreTPL (Tpl);
  return Tpl;
}

/**
  Reads a variable into a new pool buffer.

  @retval EFI_SUCCESS            *Value (pool, caller frees), *Size and *Attr set.
  @retval EFI_INVALID_PARAMETER  Name, Guid or Value is NULL.
  @retval EFI_OUT_OF_RESOURCES   No pool for the data.
  @return                        Errors of GetVariable (EFI_NOT_FOUND, ...).
**/
EFI_STATUS
EFIAPI
GetVariable3 (
  IN CONST CHAR16    *Name,
  IN CONST EFI_GUID  *Guid,
  OUT VOID           **Value,
  OUT UINTN          *Size  OPTIONAL,
  OUT UINT32         *Attr  OPTIONAL
  )
{
  EFI_STATUS  Status;
  UINTN       BufferSize;

  if ((Name == NULL) || (Guid == NULL) || (Value == NULL)) {
    return EFI_INVALID_PARAMETER;
  }

  *Value = NULL;
  if (Size != NULL) {
    *Size = 0;
  }

  BufferSize = 0;
  Status     = gRT->GetVariable ((CHAR16 *)Name, (EFI_GUID *)Guid, Attr, &BufferSize, NULL);
  if (Status != EFI_BUFFER_TOO_SMALL) {
    if (!EFI_ERROR (Status)) {
      //
      // An empty variable: hand out an empty pool buffer.
      //
      *Value = AllocateZeroPool (1);
      return (*Value == NULL) ? EFI_OUT_OF_RESOURCES : EFI_SUCCESS;
    }

    return Status;
  }

  *Value = AllocateZeroPool (BufferSize);
  if (*Value == NULL) {
    return EFI_OUT_OF_RESOURCES;
  }

  Status = gRT->GetVariable ((CHAR16 *)Name, (EFI_GUID *)Guid, Attr, &BufferSize, *Value);
  if (EFI_ERROR (Status)) {
    FreePool (*Value);
    *Value = NULL;
    return Status;
  }

  if (Size != NULL) {
    *Size = BufferSize;
  }

  return EFI_SUCCESS;
}

/** GetVariable3 without attributes. **/
EFI_STATUS
EFIAPI
GetVariable2 (
  IN CONST CHAR16    *Name,
  IN CONST EFI_GUID  *Guid,
  OUT VOID           **Value,
  OUT UINTN          *Size  OPTIONAL
  )
{
  return GetVariable3 (Name, Guid, Value, Size, NULL);
}

/** GetVariable2 of an architectural variable. **/
EFI_STATUS
EFIAPI
GetEfiGlobalVariable2 (
  IN CONST CHAR16  *Name,
  OUT VOID         **Value,
  OUT UINTN        *Size  OPTIONAL
  )
{
  return GetVariable3 (Name, &gEfiGlobalVariableGuid, Value, Size, NULL);
}

/**
  Installs a driver binding protocol.

  @retval EFI_SUCCESS            Installed.
  @retval EFI_INVALID_PARAMETER  DriverBinding is NULL.
  @return                        Errors of InstallMultipleProtocolInterfaces.
**/
EFI_STATUS
EFIAPI
EfiLibInstallDriverBinding (
  IN CONST EFI_HANDLE              ImageHandle,
  IN CONST EFI_SYSTEM_TABLE        *SystemTable,
  IN EFI_DRIVER_BINDING_PROTOCOL  *DriverBinding,
  IN EFI_HANDLE                    DriverBindingHandle
  )
{
  if (DriverBinding == NULL) {
    return EFI_INVALID_PARAMETER;
  }

  DriverBinding->ImageHandle         = ImageHandle;
  DriverBinding->DriverBindingHandle = DriverBindingHandle;
  EFI_STATUS  Status = gBS->InstallMultipleProtocolInterfaces (
                              &DriverBinding->DriverBindingHandle,
                              &gEfiDriverBindingProtocolGuid,
                              DriverBinding,
                              NULL
                              );
  return Status;
}
