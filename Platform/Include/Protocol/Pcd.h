/** @file
  PCD_PROTOCOL: the EDK II native form of the platform configuration
  database. Dynamic tokens are addressed by token number alone, dynamic-ex
  tokens by token-space GUID and number.
**/
#ifndef KRO_PROTOCOL_PCD_H_
#define KRO_PROTOCOL_PCD_H_

#include <Uefi.h>

#define PCD_PROTOCOL_GUID \
  { 0x11b34006, 0xd85b, 0x4d0a, { 0xa2, 0x90, 0xd5, 0xa5, 0x71, 0x31, 0x0e, 0xf7 } }

extern EFI_GUID  gPcdProtocolGuid;

/* Token number 0 is reserved as invalid, because GetNextToken uses 0 both to begin a walk and to
   report its end; no real token can therefore be numbered 0. */
#define PCD_INVALID_TOKEN_NUMBER  ((UINTN) 0)

/* SetSku chooses the SKU whose values the getters return from then on. */
typedef VOID (EFIAPI *PCD_PROTOCOL_SET_SKU)(IN UINTN SkuId);

/* These getters take a local token number with no GUID and return the value itself, with no
   status; GetPtr returns a pointer to a pointer token's buffer and GetSize that token's size in
   bytes. */
typedef UINT8   (EFIAPI *PCD_PROTOCOL_GET8)(IN UINTN TokenNumber);
typedef UINT16  (EFIAPI *PCD_PROTOCOL_GET16)(IN UINTN TokenNumber);
typedef UINT32  (EFIAPI *PCD_PROTOCOL_GET32)(IN UINTN TokenNumber);
typedef UINT64  (EFIAPI *PCD_PROTOCOL_GET64)(IN UINTN TokenNumber);
typedef VOID *  (EFIAPI *PCD_PROTOCOL_GET_POINTER)(IN UINTN TokenNumber);
typedef BOOLEAN (EFIAPI *PCD_PROTOCOL_GET_BOOLEAN)(IN UINTN TokenNumber);
typedef UINTN   (EFIAPI *PCD_PROTOCOL_GET_SIZE)(IN UINTN TokenNumber);

/* The Ex getters add the token-space GUID, since the same number can name different tokens in
   different token spaces. */
typedef UINT8   (EFIAPI *PCD_PROTOCOL_GET_EX_8)(IN CONST EFI_GUID *Guid, IN UINTN TokenNumber);
typedef UINT16  (EFIAPI *PCD_PROTOCOL_GET_EX_16)(IN CONST EFI_GUID *Guid, IN UINTN TokenNumber);
typedef UINT32  (EFIAPI *PCD_PROTOCOL_GET_EX_32)(IN CONST EFI_GUID *Guid, IN UINTN TokenNumber);
typedef UINT64  (EFIAPI *PCD_PROTOCOL_GET_EX_64)(IN CONST EFI_GUID *Guid, IN UINTN TokenNumber);
typedef VOID *  (EFIAPI *PCD_PROTOCOL_GET_EX_POINTER)(IN CONST EFI_GUID *Guid, IN UINTN TokenNumber);
typedef BOOLEAN (EFIAPI *PCD_PROTOCOL_GET_EX_BOOLEAN)(IN CONST EFI_GUID *Guid, IN UINTN TokenNumber);
typedef UINTN   (EFIAPI *PCD_PROTOCOL_GET_EX_SIZE)(IN CONST EFI_GUID *Guid, IN UINTN TokenNumber);

/* Unlike the getters, every setter returns an EFI_STATUS, so a failed set can be detected. */
typedef EFI_STATUS (EFIAPI *PCD_PROTOCOL_SET8)(IN UINTN TokenNumber, IN UINT8 Value);
typedef EFI_STATUS (EFIAPI *PCD_PROTOCOL_SET16)(IN UINTN TokenNumber, IN UINT16 Value);
typedef EFI_STATUS (EFIAPI *PCD_PROTOCOL_SET32)(IN UINTN TokenNumber, IN UINT32 Value);
typedef EFI_STATUS (EFIAPI *PCD_PROTOCOL_SET64)(IN UINTN TokenNumber, IN UINT64 Value);
/**
  Sets a pointer token. *SizeOfBuffer larger than the token's maximum size
  returns EFI_INVALID_PARAMETER with *SizeOfBuffer set to that maximum.
**/
typedef EFI_STATUS (EFIAPI *PCD_PROTOCOL_SET_POINTER)(IN UINTN TokenNumber, IN OUT UINTN *SizeOfBuffer, IN VOID *Buffer);
typedef EFI_STATUS (EFIAPI *PCD_PROTOCOL_SET_BOOLEAN)(IN UINTN TokenNumber, IN BOOLEAN Value);

typedef EFI_STATUS (EFIAPI *PCD_PROTOCOL_SET_EX_8)(IN CONST EFI_GUID *Guid, IN UINTN TokenNumber, IN UINT8 Value);
typedef EFI_STATUS (EFIAPI *PCD_PROTOCOL_SET_EX_16)(IN CONST EFI_GUID *Guid, IN UINTN TokenNumber, IN UINT16 Value);
typedef EFI_STATUS (EFIAPI *PCD_PROTOCOL_SET_EX_32)(IN CONST EFI_GUID *Guid, IN UINTN TokenNumber, IN UINT32 Value);
typedef EFI_STATUS (EFIAPI *PCD_PROTOCOL_SET_EX_64)(IN CONST EFI_GUID *Guid, IN UINTN TokenNumber, IN UINT64 Value);
/* SetPtrEx takes SizeOfBuffer in and out like SetPtr, so a size larger than the token allows can
   be reported back to the caller. */
typedef EFI_STATUS (EFIAPI *PCD_PROTOCOL_SET_EX_POINTER)(IN CONST EFI_GUID *Guid, IN UINTN TokenNumber,
                                                        IN OUT UINTN *SizeOfBuffer, IN VOID *Buffer);
typedef EFI_STATUS (EFIAPI *PCD_PROTOCOL_SET_EX_BOOLEAN)(IN CONST EFI_GUID *Guid, IN UINTN TokenNumber, IN BOOLEAN Value);

/* A callback receives the token's GUID, which may be NULL, its number, and its data with the size
   of that data in bytes. */
typedef VOID (EFIAPI *PCD_PROTOCOL_CALLBACK)(IN CONST EFI_GUID *CallBackGuid OPTIONAL, IN UINTN CallBackToken,
                                             IN OUT VOID *TokenData, IN UINTN TokenDataSize);
/* CallbackOnSet registers CallBackFunction for one token; CancelCallback takes the same Guid,
   TokenNumber and function to name the registration it removes. */
typedef EFI_STATUS (EFIAPI *PCD_PROTOCOL_CALLBACK_ONSET)(IN CONST EFI_GUID *Guid OPTIONAL, IN UINTN TokenNumber,
                                                         IN PCD_PROTOCOL_CALLBACK CallBackFunction);
typedef EFI_STATUS (EFIAPI *PCD_PROTOCOL_CANCEL_CALLBACK)(IN CONST EFI_GUID *Guid OPTIONAL, IN UINTN TokenNumber,
                                                          IN PCD_PROTOCOL_CALLBACK CallBackFunction);
/**
  Guid NULL walks the dynamic (local) tokens. *TokenNumber 0 starts the walk;
  after the last token EFI_NOT_FOUND is returned with *TokenNumber 0.
**/
typedef EFI_STATUS (EFIAPI *PCD_PROTOCOL_GET_NEXT_TOKEN)(IN CONST EFI_GUID *Guid OPTIONAL, IN OUT UINTN *TokenNumber);
/* *Guid is both the position and the result, so on each step the caller passes back the pointer
   the last call gave it. */
typedef EFI_STATUS (EFIAPI *PCD_PROTOCOL_GET_NEXT_TOKENSPACE)(IN OUT CONST EFI_GUID **Guid);

/* A table of 31 function pointers whose order is its binary layout: SetSku, then seven local
   getters, seven Ex getters, six local setters and six Ex setters, then the callback and walk
   functions. Inserting or reordering a member moves every member after it. */
typedef struct {
  PCD_PROTOCOL_SET_SKU              SetSku;

  PCD_PROTOCOL_GET8                 Get8;
  PCD_PROTOCOL_GET16                Get16;
  PCD_PROTOCOL_GET32                Get32;
  PCD_PROTOCOL_GET64                Get64;
  PCD_PROTOCOL_GET_POINTER          GetPtr;
  PCD_PROTOCOL_GET_BOOLEAN          GetBool;
  PCD_PROTOCOL_GET_SIZE             GetSize;

  PCD_PROTOCOL_GET_EX_8             Get8Ex;
  PCD_PROTOCOL_GET_EX_16            Get16Ex;
  PCD_PROTOCOL_GET_EX_32            Get32Ex;
  PCD_PROTOCOL_GET_EX_64            Get64Ex;
  PCD_PROTOCOL_GET_EX_POINTER       GetPtrEx;
  PCD_PROTOCOL_GET_EX_BOOLEAN       GetBoolEx;
  PCD_PROTOCOL_GET_EX_SIZE          GetSizeEx;

  PCD_PROTOCOL_SET8                 Set8;
  PCD_PROTOCOL_SET16                Set16;
  PCD_PROTOCOL_SET32                Set32;
  PCD_PROTOCOL_SET64                Set64;
  PCD_PROTOCOL_SET_POINTER          SetPtr;
  PCD_PROTOCOL_SET_BOOLEAN          SetBool;

  PCD_PROTOCOL_SET_EX_8             Set8Ex;
  PCD_PROTOCOL_SET_EX_16            Set16Ex;
  PCD_PROTOCOL_SET_EX_32            Set32Ex;
  PCD_PROTOCOL_SET_EX_64            Set64Ex;
  PCD_PROTOCOL_SET_EX_POINTER       SetPtrEx;
  PCD_PROTOCOL_SET_EX_BOOLEAN       SetBoolEx;

  PCD_PROTOCOL_CALLBACK_ONSET       CallbackOnSet;
  PCD_PROTOCOL_CANCEL_CALLBACK      CancelCallback;
  /* A full walk starts with *TokenNumber 0 and keeps calling GetNextToken until it returns
     EFI_NOT_FOUND, which also sets *TokenNumber back to 0. */
  PCD_PROTOCOL_GET_NEXT_TOKEN       GetNextToken;
  PCD_PROTOCOL_GET_NEXT_TOKENSPACE  GetNextTokenSpace;
} PCD_PROTOCOL;

#endif
