/** @file
  Report-status-code handler protocol: lets DXE code register callbacks that
  receive every status code reported during boot services.
**/
#ifndef KRO_PROTOCOL_REPORT_STATUS_CODE_HANDLER_H_
#define KRO_PROTOCOL_REPORT_STATUS_CODE_HANDLER_H_

#include <Uefi.h>
#include <Pi/PiStatusCode.h>

#define EFI_RSC_HANDLER_PROTOCOL_GUID \
  { 0x86212936, 0x0e76, 0x41c8, { 0xa0, 0x3a, 0x2a, 0xf2, 0xfc, 0x1c, 0x39, 0xe2 } }

typedef
EFI_STATUS
(EFIAPI *EFI_RSC_HANDLER_CALLBACK)(
  IN EFI_STATUS_CODE_TYPE   CodeType,
  IN EFI_STATUS_CODE_VALUE  Value,
  IN UINT32                 Instance,
  IN EFI_GUID               *CallerId,
  IN EFI_STATUS_CODE_DATA   *Data
  );

/**
  Adds a callback. It runs at Tpl: nested in the report when the reporter
  runs at or below Tpl, otherwise once the TPL drops below Tpl.

  @retval EFI_SUCCESS            Registered.
  @retval EFI_INVALID_PARAMETER  Callback is NULL.
  @retval EFI_ALREADY_STARTED    Callback is already registered.
  @retval EFI_OUT_OF_RESOURCES   No room for another callback.
**/
typedef
EFI_STATUS
(EFIAPI *EFI_RSC_HANDLER_REGISTER)(
  IN EFI_RSC_HANDLER_CALLBACK  Callback,
  IN EFI_TPL                   Tpl
  );

/**
  Removes a callback.

  @retval EFI_SUCCESS            Removed.
  @retval EFI_INVALID_PARAMETER  Callback is NULL or was not registered.
**/
typedef
EFI_STATUS
(EFIAPI *EFI_RSC_HANDLER_UNREGISTER)(
  IN EFI_RSC_HANDLER_CALLBACK  Callback
  );

typedef struct {
  EFI_RSC_HANDLER_REGISTER    Register;
  EFI_RSC_HANDLER_UNREGISTER  Unregister;
} EFI_RSC_HANDLER_PROTOCOL;

extern EFI_GUID  gEfiRscHandlerProtocolGuid;

#endif
