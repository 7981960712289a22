/** @file
  JSON processing protocol of the platform firmware (outside the suite): a
  table of fifteen operations, of which the suite uses two: validating a
  text as one JSON value, and printing a valid text in an indented form.
  The other entries are the producer's own; callers leave them alone.
**/
#ifndef KRO_PROTOCOL_JSON_PROCESS_H_
#define KRO_PROTOCOL_JSON_PROCESS_H_

#include <Uefi.h>

#define KRO_JSON_PROCESS_PROTOCOL_GUID \
  { 0xC122363A, 0xB2A1, 0x4721, { 0xB2, 0xBE, 0x09, 0xED, 0x0D, 0xC4, 0x81, 0xC1 } }

inline EFI_GUID  gKroJsonProcessProtocolGuid = KRO_JSON_PROCESS_PROTOCOL_GUID;

typedef struct _KRO_JSON_PROCESS_PROTOCOL KRO_JSON_PROCESS_PROTOCOL;

/**
  Checks that Text (NUL-terminated ASCII) is exactly one well-formed JSON
  value, surrounding white space allowed.

  @retval EFI_SUCCESS            The text is valid JSON.
  @retval EFI_INVALID_PARAMETER  It is not, or Text is NULL.
**/
typedef
EFI_STATUS
(EFIAPI *KRO_JSON_VALIDATE)(
  IN KRO_JSON_PROCESS_PROTOCOL  *This,
  IN CONST CHAR8                *Text
  );

/**
  Writes Input (NUL-terminated ASCII JSON) indented, NUL-terminated, into
  Output. Every member is kept, in its order.

  @retval EFI_SUCCESS            Written.
  @retval EFI_INVALID_PARAMETER  Input is not valid JSON, or a pointer is NULL.
  @retval EFI_BUFFER_TOO_SMALL   The text and its NUL do not fit OutputSize bytes.
**/
typedef
EFI_STATUS
(EFIAPI *KRO_JSON_PRETTY_PRINT)(
  IN  KRO_JSON_PROCESS_PROTOCOL  *This,
  IN  CONST CHAR8                *Input,
  IN  UINTN                      OutputSize,
  OUT CHAR8                      *Output
  );

/// Operations the suite does not call; present so the two it does sit at
/// their table offsets (0x68 and 0x70).
typedef EFI_STATUS (EFIAPI *KRO_JSON_OTHER)(IN KRO_JSON_PROCESS_PROTOCOL *This);

#define KRO_JSON_PROCESS_OTHER_COUNT  13

struct _KRO_JSON_PROCESS_PROTOCOL {
  KRO_JSON_OTHER           Other[KRO_JSON_PROCESS_OTHER_COUNT];
  KRO_JSON_PRETTY_PRINT    PrettyPrint;
  KRO_JSON_VALIDATE        Validate;
};

#endif
