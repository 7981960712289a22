/** @file
  SMBIOS protocol (as the PI standard defines it): adding, changing,
  removing and walking the records of the SMBIOS table.
**/
#ifndef KRO_PROTOCOL_SMBIOS_H_
#define KRO_PROTOCOL_SMBIOS_H_

#include <Uefi.h>
#include <IndustryStandard/SmBios.h>

#define EFI_SMBIOS_PROTOCOL_GUID \
  { 0x03583FF6, 0xCB36, 0x4940, { 0x94, 0x7E, 0xB9, 0xB3, 0x9F, 0x4A, 0xFA, 0xF7 } }

/// GetNext: start of a walk; Add: any free handle.
#define SMBIOS_HANDLE_PI_RESERVED_VALUE  0xFFFE

typedef UINT8             EFI_SMBIOS_STRING;
typedef UINT8             EFI_SMBIOS_TYPE;
typedef SMBIOS_HANDLE     EFI_SMBIOS_HANDLE;
typedef SMBIOS_STRUCTURE  EFI_SMBIOS_TABLE_HEADER;

typedef struct _EFI_SMBIOS_PROTOCOL EFI_SMBIOS_PROTOCOL;

typedef EFI_STATUS (EFIAPI *EFI_SMBIOS_ADD)(
  IN CONST EFI_SMBIOS_PROTOCOL  *This,
  IN EFI_HANDLE                 ProducerHandle OPTIONAL,
  IN OUT EFI_SMBIOS_HANDLE      *SmbiosHandle,
  IN EFI_SMBIOS_TABLE_HEADER    *Record
  );

typedef EFI_STATUS (EFIAPI *EFI_SMBIOS_UPDATE_STRING)(
  IN CONST EFI_SMBIOS_PROTOCOL  *This,
  IN EFI_SMBIOS_HANDLE          *SmbiosHandle,
  IN UINTN                      *StringNumber,
  IN CHAR8                      *String
  );

typedef EFI_STATUS (EFIAPI *EFI_SMBIOS_REMOVE)(
  IN CONST EFI_SMBIOS_PROTOCOL  *This,
  IN EFI_SMBIOS_HANDLE          SmbiosHandle
  );

/**
  The record after *SmbiosHandle (the first one for 0xFFFE), of type *Type
  when Type is not NULL.

  @retval EFI_SUCCESS    *SmbiosHandle and *Record name the record found.
  @retval EFI_NOT_FOUND  No further record; *SmbiosHandle is 0xFFFE.
**/
typedef EFI_STATUS (EFIAPI *EFI_SMBIOS_GET_NEXT)(
  IN CONST EFI_SMBIOS_PROTOCOL   *This,
  IN OUT EFI_SMBIOS_HANDLE       *SmbiosHandle,
  IN EFI_SMBIOS_TYPE             *Type OPTIONAL,
  OUT EFI_SMBIOS_TABLE_HEADER    **Record,
  OUT EFI_HANDLE                 *ProducerHandle OPTIONAL
  );

struct _EFI_SMBIOS_PROTOCOL {
  EFI_SMBIOS_ADD              Add;
  EFI_SMBIOS_UPDATE_STRING    UpdateString;
  EFI_SMBIOS_REMOVE           Remove;
  EFI_SMBIOS_GET_NEXT         GetNext;
  UINT8                       MajorVersion;
  UINT8                       MinorVersion;
};

#endif
