/** @file
  Information about a PCD token: its type, size and name. Shared by the PI
  and the EDK II forms of the get-PCD-info protocol.
**/
#ifndef KRO_PROTOCOL_PI_PCD_INFO_H_
#define KRO_PROTOCOL_PI_PCD_INFO_H_

#include <Uefi.h>

typedef enum {
  EFI_PCD_TYPE_8,
  EFI_PCD_TYPE_16,
  EFI_PCD_TYPE_32,
  EFI_PCD_TYPE_64,
  EFI_PCD_TYPE_BOOL,
  EFI_PCD_TYPE_PTR
} EFI_PCD_TYPE;

typedef struct {
  ///
  /// Type of the token.
  ///
  EFI_PCD_TYPE  PcdType;
  ///
  /// Size of the value in bytes (current size for pointer tokens).
  ///
  UINTN         PcdSize;
  ///
  /// "<TokenSpaceGuidName>.<PcdName>", NUL-terminated ASCII; NULL when the
  /// database carries no name for the token.
  ///
  CHAR8         *PcdName;
} EFI_PCD_INFO;

#define EFI_GET_PCD_INFO_PROTOCOL_GUID \
  { 0xfd0f4478, 0x0efd, 0x461d, { 0xba, 0x2d, 0xe5, 0x8c, 0x45, 0xfd, 0x5f, 0x5e } }

extern EFI_GUID  gEfiGetPcdInfoProtocolGuid;

/**
  EFI_GET_PCD_INFO_PROTOCOL (PI form). Guid NULL selects the default token
  space (the dynamic tokens).

  @retval EFI_SUCCESS    PcdInfo filled in.
  @retval EFI_NOT_FOUND  No such token.
**/
typedef EFI_STATUS (EFIAPI *EFI_GET_PCD_INFO_PROTOCOL_GET_INFO)(IN CONST EFI_GUID *Guid, IN UINTN TokenNumber,
                                                               OUT EFI_PCD_INFO *PcdInfo);
typedef UINTN (EFIAPI *EFI_GET_PCD_INFO_PROTOCOL_GET_SKU)(VOID);

typedef struct {
  EFI_GET_PCD_INFO_PROTOCOL_GET_INFO  GetInfo;
  EFI_GET_PCD_INFO_PROTOCOL_GET_SKU   GetSku;
} EFI_GET_PCD_INFO_PROTOCOL;

#endif
