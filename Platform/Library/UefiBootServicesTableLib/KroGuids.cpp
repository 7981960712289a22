/** @file
  GUID globals declared by the UEFI/PI headers of Platform/Include. Every
  image links this file once, so each image has its own copy.
**/
#include <PiDxe.h>
#include <Protocol/DevicePath.h>
#include <Protocol/DriverBinding.h>
#include <Protocol/LoadedImage.h>
#include <Protocol/SimpleTextIn.h>
#include <Protocol/SimpleTextOut.h>
#include <Guid/EventGroup.h>
#include <Guid/GlobalVariable.h>
#include <Guid/HobList.h>
#include <Pi/PiFirmwareVolume.h>
#include <Pi/PiStatusCode.h>
#include <Protocol/FirmwareVolume2.h>
#include <Protocol/ReportStatusCodeHandler.h>
#include <Protocol/StatusCode.h>
#include <Protocol/SimpleTextInEx.h>
#include <Protocol/SimpleNetwork.h>
#include <Protocol/Ip4.h>
#include <Protocol/Ip4Config2.h>
#include <Protocol/Tcp4.h>
#include <Protocol/HttpUtilities.h>
#include <Protocol/PciIo.h>
#include <Protocol/FirmwareManagement.h>

EFI_GUID  gEfiDevicePathProtocolGuid             = EFI_DEVICE_PATH_PROTOCOL_GUID;
EFI_GUID  gEfiDriverBindingProtocolGuid          = EFI_DRIVER_BINDING_PROTOCOL_GUID;
EFI_GUID  gEfiLoadedImageProtocolGuid            = EFI_LOADED_IMAGE_PROTOCOL_GUID;
EFI_GUID  gEfiLoadedImageDevicePathProtocolGuid  = EFI_LOADED_IMAGE_DEVICE_PATH_PROTOCOL_GUID;
EFI_GUID  gEfiSimpleTextInProtocolGuid           = EFI_SIMPLE_TEXT_INPUT_PROTOCOL_GUID;
EFI_GUID  gEfiSimpleTextOutProtocolGuid          = EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL_GUID;
EFI_GUID  gEfiPciIoProtocolGuid                  = EFI_PCI_IO_PROTOCOL_GUID;
EFI_GUID  gEfiFirmwareManagementProtocolGuid     = EFI_FIRMWARE_MANAGEMENT_PROTOCOL_GUID;

EFI_GUID  gEfiEventExitBootServicesGuid          = EFI_EVENT_GROUP_EXIT_BOOT_SERVICES;
EFI_GUID  gEfiEventVirtualAddressChangeGuid      = EFI_EVENT_GROUP_VIRTUAL_ADDRESS_CHANGE;
EFI_GUID  gEfiEventReadyToBootGuid               = EFI_EVENT_GROUP_READY_TO_BOOT;
EFI_GUID  gEfiEndOfDxeEventGroupGuid             = EFI_END_OF_DXE_EVENT_GROUP_GUID;
EFI_GUID  gEfiEventLegacyBootGuid                = EFI_EVENT_LEGACY_BOOT_GUID;
EFI_GUID  gEfiEventDxeDispatchGuid               = EFI_EVENT_GROUP_DXE_DISPATCH_GUID;

EFI_GUID  gEfiHobListGuid                        = EFI_HOB_LIST_GUID;
EFI_GUID  gEfiGlobalVariableGuid                 = EFI_GLOBAL_VARIABLE;

EFI_GUID  gEfiFirmwareVolume2ProtocolGuid        = EFI_FIRMWARE_VOLUME2_PROTOCOL_GUID;
EFI_GUID  gEfiFirmwareFileSystem2Guid            = EFI_FIRMWARE_FILE_SYSTEM2_GUID;
EFI_GUID  gEfiFirmwareFileSystem3Guid            = EFI_FIRMWARE_FILE_SYSTEM3_GUID;
EFI_GUID  gEfiRscHandlerProtocolGuid             = EFI_RSC_HANDLER_PROTOCOL_GUID;
EFI_GUID  gEfiStatusCodeRuntimeProtocolGuid      = EFI_STATUS_CODE_RUNTIME_PROTOCOL_GUID;
EFI_GUID  gEfiStatusCodeSpecificDataGuid         = EFI_STATUS_CODE_SPECIFIC_DATA_GUID;
EFI_GUID  gEfiStatusCodeDataTypeStringGuid       = EFI_STATUS_CODE_DATA_TYPE_STRING_GUID;

EFI_GUID  gEfiSimpleTextInputExProtocolGuid      = EFI_SIMPLE_TEXT_INPUT_EX_PROTOCOL_GUID;
EFI_GUID  gEfiSimpleNetworkProtocolGuid          = EFI_SIMPLE_NETWORK_PROTOCOL_GUID;
EFI_GUID  gEfiIp4ServiceBindingProtocolGuid      = EFI_IP4_SERVICE_BINDING_PROTOCOL_GUID;
EFI_GUID  gEfiIp4ProtocolGuid                    = EFI_IP4_PROTOCOL_GUID;
EFI_GUID  gEfiIp4Config2ProtocolGuid             = EFI_IP4_CONFIG2_PROTOCOL_GUID;
EFI_GUID  gEfiTcp4ServiceBindingProtocolGuid     = EFI_TCP4_SERVICE_BINDING_PROTOCOL_GUID;
EFI_GUID  gEfiTcp4ProtocolGuid                   = EFI_TCP4_PROTOCOL_GUID;
EFI_GUID  gEfiHttpUtilitiesProtocolGuid          = EFI_HTTP_UTILITIES_PROTOCOL_GUID;
