/** @file
  GET_PCD_INFO_PROTOCOL: the EDK II native protocol that describes PCD
  tokens (type, size, name).
**/
#ifndef KRO_PROTOCOL_GET_PCD_INFO_H_
#define KRO_PROTOCOL_GET_PCD_INFO_H_

#include <Protocol/PiPcdInfo.h>

#define GET_PCD_INFO_PROTOCOL_GUID \
  { 0x5be40f57, 0xfa68, 0x4610, { 0xbb, 0xbf, 0xe9, 0xc5, 0xfc, 0xda, 0xd3, 0x65 } }

extern EFI_GUID  gGetPcdInfoProtocolGuid;

/**
  @retval EFI_SUCCESS    PcdInfo filled in.
  @retval EFI_NOT_FOUND  No such token.
**/
typedef EFI_STATUS (EFIAPI *GET_PCD_INFO_PROTOCOL_GET_INFO)(IN UINTN TokenNumber, OUT EFI_PCD_INFO *PcdInfo);
typedef EFI_STATUS (EFIAPI *GET_PCD_INFO_PROTOCOL_GET_INFO_EX)(IN CONST EFI_GUID *Guid, IN UINTN TokenNumber,
                                                              OUT EFI_PCD_INFO *PcdInfo);
typedef UINTN (EFIAPI *GET_PCD_INFO_PROTOCOL_GET_SKU)(VOID);

typedef struct {
  GET_PCD_INFO_PROTOCOL_GET_INFO     GetInfo;
  GET_PCD_INFO_PROTOCOL_GET_INFO_EX  GetInfoEx;
  GET_PCD_INFO_PROTOCOL_GET_SKU      GetSku;
} GET_PCD_INFO_PROTOCOL;

#endif
