/** @file
  EFI_PCD_PROTOCOL: the PI form of the platform configuration database.
  Every token is addressed by token-space GUID and token number.
**/
#ifndef KRO_PROTOCOL_PI_PCD_H_
#define KRO_PROTOCOL_PI_PCD_H_

#include <Uefi.h>

#define EFI_PCD_PROTOCOL_GUID \
  { 0x13a3f0f6, 0x264a, 0x3ef0, { 0xf2, 0xe0, 0xde, 0xc5, 0x12, 0x34, 0x2f, 0x34 } }

extern EFI_GUID  gEfiPcdProtocolGuid;

/* SetSku chooses the SKU whose values the getters below return from then on. */
typedef VOID (EFIAPI *EFI_PCD_PROTOCOL_SET_SKU)(IN UINTN SkuId);

/* Unlike PCD_PROTOCOL, each getter takes the token-space GUID, so a single set of seven getters
   covers every token, with no separate local forms. */
typedef UINT8   (EFIAPI *EFI_PCD_PROTOCOL_GET_8)(IN CONST EFI_GUID *Guid, IN UINTN TokenNumber);
typedef UINT16  (EFIAPI *EFI_PCD_PROTOCOL_GET_16)(IN CONST EFI_GUID *Guid, IN UINTN TokenNumber);
typedef UINT32  (EFIAPI *EFI_PCD_PROTOCOL_GET_32)(IN CONST EFI_GUID *Guid, IN UINTN TokenNumber);
typedef UINT64  (EFIAPI *EFI_PCD_PROTOCOL_GET_64)(IN CONST EFI_GUID *Guid, IN UINTN TokenNumber);
typedef VOID *  (EFIAPI *EFI_PCD_PROTOCOL_GET_POINTER)(IN CONST EFI_GUID *Guid, IN UINTN TokenNumber);
typedef BOOLEAN (EFIAPI *EFI_PCD_PROTOCOL_GET_BOOLEAN)(IN CONST EFI_GUID *Guid, IN UINTN TokenNumber);
/* GetSize returns the size in bytes of the token's value, the figure to use when reading the
   buffer GetPtr returns. */
typedef UINTN   (EFIAPI *EFI_PCD_PROTOCOL_GET_SIZE)(IN CONST EFI_GUID *Guid, IN UINTN TokenNumber);

/* Setters return an EFI_STATUS, while getters return the bare value with no way to signal failure. */
typedef EFI_STATUS (EFIAPI *EFI_PCD_PROTOCOL_SET_8)(IN CONST EFI_GUID *Guid, IN UINTN TokenNumber, IN UINT8 Value);
typedef EFI_STATUS (EFIAPI *EFI_PCD_PROTOCOL_SET_16)(IN CONST EFI_GUID *Guid, IN UINTN TokenNumber, IN UINT16 Value);
typedef EFI_STATUS (EFIAPI *EFI_PCD_PROTOCOL_SET_32)(IN CONST EFI_GUID *Guid, IN UINTN TokenNumber, IN UINT32 Value);
typedef EFI_STATUS (EFIAPI *EFI_PCD_PROTOCOL_SET_64)(IN CONST EFI_GUID *Guid, IN UINTN TokenNumber, IN UINT64 Value);
/* SizeOfValue is both input and output, so the call can write a size back to the caller. */
typedef EFI_STATUS (EFIAPI *EFI_PCD_PROTOCOL_SET_POINTER)(IN CONST EFI_GUID *Guid, IN UINTN TokenNumber,
                                                         IN OUT UINTN *SizeOfValue, IN VOID *Buffer);
typedef EFI_STATUS (EFIAPI *EFI_PCD_PROTOCOL_SET_BOOLEAN)(IN CONST EFI_GUID *Guid, IN UINTN TokenNumber, IN BOOLEAN Value);

/** Called after a token was set; TokenData points at the new value. **/
typedef VOID (EFIAPI *EFI_PCD_PROTOCOL_CALLBACK)(IN CONST EFI_GUID *Guid OPTIONAL, IN UINTN CallBackToken,
                                                 IN OUT VOID *TokenData, IN UINTN TokenDataSize);

/* CallbackOnSet registers CallBackFunction for one token; CancelCallback takes the same Guid,
   token number and function to name the registration it removes. */
typedef EFI_STATUS (EFIAPI *EFI_PCD_PROTOCOL_CALLBACK_ON_SET)(IN CONST EFI_GUID *Guid OPTIONAL, IN UINTN CallBackToken,
                                                              IN EFI_PCD_PROTOCOL_CALLBACK CallBackFunction);
typedef EFI_STATUS (EFIAPI *EFI_PCD_PROTOCOL_CANCEL_CALLBACK)(IN CONST EFI_GUID *Guid OPTIONAL, IN UINTN CallBackToken,
                                                              IN EFI_PCD_PROTOCOL_CALLBACK CallBackFunction);
/**
  *TokenNumber 0 starts the walk; EFI_NOT_FOUND (and *TokenNumber 0) after
  the last token of the space.
**/
typedef EFI_STATUS (EFIAPI *EFI_PCD_PROTOCOL_GET_NEXT_TOKEN)(IN CONST EFI_GUID *Guid, IN OUT UINTN *TokenNumber);
/* *Guid is both the position and the result, so on each step the caller passes back the pointer
   the last call gave it. */
typedef EFI_STATUS (EFIAPI *EFI_PCD_PROTOCOL_GET_NEXT_TOKEN_SPACE)(IN OUT CONST EFI_GUID **Guid);

/* A table of 18 function pointers: SetSku, seven getters, six setters, then the two callback
   functions and the two walk functions. Get8 to GetSize sit at the same positions as in
   PCD_PROTOCOL, but from Set8 on the members fall at other offsets, so a pointer to one table
   cannot be used as the other. */
typedef struct {
  EFI_PCD_PROTOCOL_SET_SKU              SetSku;
  EFI_PCD_PROTOCOL_GET_8                Get8;
  EFI_PCD_PROTOCOL_GET_16               Get16;
  EFI_PCD_PROTOCOL_GET_32               Get32;
  EFI_PCD_PROTOCOL_GET_64               Get64;
  EFI_PCD_PROTOCOL_GET_POINTER          GetPtr;
  EFI_PCD_PROTOCOL_GET_BOOLEAN          GetBool;
  EFI_PCD_PROTOCOL_GET_SIZE             GetSize;
  EFI_PCD_PROTOCOL_SET_8                Set8;
  EFI_PCD_PROTOCOL_SET_16               Set16;
  EFI_PCD_PROTOCOL_SET_32               Set32;
  EFI_PCD_PROTOCOL_SET_64               Set64;
  EFI_PCD_PROTOCOL_SET_POINTER          SetPtr;
  EFI_PCD_PROTOCOL_SET_BOOLEAN          SetBool;
  EFI_PCD_PROTOCOL_CALLBACK_ON_SET      CallbackOnSet;
  EFI_PCD_PROTOCOL_CANCEL_CALLBACK      CancelCallback;
  EFI_PCD_PROTOCOL_GET_NEXT_TOKEN       GetNextToken;
  EFI_PCD_PROTOCOL_GET_NEXT_TOKEN_SPACE GetNextTokenSpace;
} EFI_PCD_PROTOCOL;

#endif
