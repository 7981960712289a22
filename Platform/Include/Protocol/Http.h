/** @file
  HTTP protocol types shared with the HTTP utilities protocol (methods and
  header fields). The HTTP protocol's own functions are not used here.
**/
#ifndef KRO_PROTOCOL_HTTP_H_
#define KRO_PROTOCOL_HTTP_H_

#include <Uefi/UefiBaseType.h>

typedef enum {
  HttpMethodGet,
  HttpMethodPost,
  HttpMethodPatch,
  HttpMethodOptions,
  HttpMethodConnect,
  HttpMethodHead,
  HttpMethodPut,
  HttpMethodDelete,
  HttpMethodTrace,
  HttpMethodMax
} EFI_HTTP_METHOD;

typedef struct {
  CHAR8  *FieldName;
  CHAR8  *FieldValue;
} EFI_HTTP_HEADER;

#endif
