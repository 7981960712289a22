/** @file
  HTTP utilities protocol: builds and parses HTTP header blocks.
**/
#ifndef KRO_PROTOCOL_HTTP_UTILITIES_H_
#define KRO_PROTOCOL_HTTP_UTILITIES_H_

#include <Protocol/Http.h>

#define EFI_HTTP_UTILITIES_PROTOCOL_GUID \
  { 0x3e35c163, 0x4074, 0x45dd, { 0x43, 0x1e, 0x23, 0x98, 0x9d, 0xd8, 0x6b, 0x32 } }

typedef struct _EFI_HTTP_UTILITIES_PROTOCOL EFI_HTTP_UTILITIES_PROTOCOL;

typedef EFI_STATUS (EFIAPI *EFI_HTTP_UTILS_BUILD)(
  IN  EFI_HTTP_UTILITIES_PROTOCOL  *This,
  IN  UINTN                        SeedMessageSize,
  IN  VOID                         *SeedMessage OPTIONAL,
  IN  UINTN                        DeleteCount,
  IN  CHAR8                        *DeleteList[] OPTIONAL,
  IN  UINTN                        AppendCount,
  IN  EFI_HTTP_HEADER              *AppendList[] OPTIONAL,
  OUT UINTN                        *NewMessageSize,
  OUT VOID                         **NewMessage
  );

//
// Splits a header block (field lines separated by CR LF) into name/value
// pairs. The array and every string are pool allocations the caller frees.
//
typedef EFI_STATUS (EFIAPI *EFI_HTTP_UTILS_PARSE)(
  IN  EFI_HTTP_UTILITIES_PROTOCOL  *This,
  IN  CHAR8                        *HttpMessage,
  IN  UINTN                        HttpMessageSize,
  OUT EFI_HTTP_HEADER              **HeaderFields,
  OUT UINTN                        *FieldCount
  );

struct _EFI_HTTP_UTILITIES_PROTOCOL {
  EFI_HTTP_UTILS_BUILD  Build;
  EFI_HTTP_UTILS_PARSE  Parse;
};

extern EFI_GUID  gEfiHttpUtilitiesProtocolGuid;

#endif
