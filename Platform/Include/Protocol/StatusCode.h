/** @file
  Status code runtime protocol: the ReportStatusCode service through which
  drivers report progress, errors and debug codes.
**/
#ifndef KRO_PROTOCOL_STATUS_CODE_H_
#define KRO_PROTOCOL_STATUS_CODE_H_

#include <Uefi.h>
#include <Pi/PiStatusCode.h>

#define EFI_STATUS_CODE_RUNTIME_PROTOCOL_GUID \
  { 0xd2b2b828, 0x0826, 0x48a7, { 0xb3, 0xdf, 0x98, 0x3c, 0x00, 0x60, 0x24, 0xf0 } }

/**
  Reports a status code to every registered handler.

  @retval EFI_SUCCESS       Reported.
  @retval EFI_DEVICE_ERROR  The code could not be reported.
**/
typedef
EFI_STATUS
(EFIAPI *EFI_REPORT_STATUS_CODE)(
  IN EFI_STATUS_CODE_TYPE   Type,
  IN EFI_STATUS_CODE_VALUE  Value,
  IN UINT32                 Instance,
  IN CONST EFI_GUID         *CallerId OPTIONAL,
  IN EFI_STATUS_CODE_DATA   *Data OPTIONAL
  );

typedef struct {
  EFI_REPORT_STATUS_CODE  ReportStatusCode;
} EFI_STATUS_CODE_PROTOCOL;

extern EFI_GUID  gEfiStatusCodeRuntimeProtocolGuid;

#endif
