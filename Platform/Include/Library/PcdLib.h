/** @file
  Dynamic PCD access for DXE drivers and applications.

  Values live in the platform's PCD database behind PCD_PROTOCOL. Firmware
  reads and writes them by token number, or by name with the PcdGet* /
  PcdSet*S macros: the name is resolved once through the get-PCD-info
  protocol ("<TokenSpaceGuid>.<PcdName>", the part after the dot is matched)
  and the token number cached.

    UINT8 Mode = PcdGet8 (PcdKroBootMode);
    Status = PcdSet8S (PcdKroBootMode, 1);
**/
#ifndef KRO_LIBRARY_PCD_LIB_H_
#define KRO_LIBRARY_PCD_LIB_H_

#include <Uefi.h>

#define PcdToken(TokenName)       LibPcdGetTokenByName (#TokenName)

#define PcdGet8(TokenName)        LibPcdGet8 (PcdToken (TokenName))
#define PcdGet16(TokenName)       LibPcdGet16 (PcdToken (TokenName))
#define PcdGet32(TokenName)       LibPcdGet32 (PcdToken (TokenName))
#define PcdGet64(TokenName)       LibPcdGet64 (PcdToken (TokenName))
#define PcdGetBool(TokenName)     LibPcdGetBool (PcdToken (TokenName))
#define PcdGetPtr(TokenName)      LibPcdGetPtr (PcdToken (TokenName))
#define PcdGetSize(TokenName)     LibPcdGetSize (PcdToken (TokenName))

#define PcdSet8S(TokenName, Value)    LibPcdSet8S (PcdToken (TokenName), (Value))
#define PcdSet16S(TokenName, Value)   LibPcdSet16S (PcdToken (TokenName), (Value))
#define PcdSet32S(TokenName, Value)   LibPcdSet32S (PcdToken (TokenName), (Value))
#define PcdSet64S(TokenName, Value)   LibPcdSet64S (PcdToken (TokenName), (Value))
#define PcdSetBoolS(TokenName, Value) LibPcdSetBoolS (PcdToken (TokenName), (Value))
#define PcdSetPtrS(TokenName, SizeOfBuffer, Buffer) \
  LibPcdSetPtrS (PcdToken (TokenName), (SizeOfBuffer), (Buffer))

/**
  Token number of a dynamic PCD by name. Name is the bare PCD name
  ("PcdOemFlag") or the full "<TokenSpaceGuid>.<PcdName>" form.

  @return The token number, or 0 when the database has no such name or no
          PCD protocol exists (logged once per name).
**/
UINTN
EFIAPI
LibPcdGetTokenByName (
  IN CONST CHAR8  *Name
  );

/** Value of a token. An unknown token reads as 0 (logged). **/
UINT8   EFIAPI LibPcdGet8 (IN UINTN TokenNumber);
UINT16  EFIAPI LibPcdGet16 (IN UINTN TokenNumber);
UINT32  EFIAPI LibPcdGet32 (IN UINTN TokenNumber);
UINT64  EFIAPI LibPcdGet64 (IN UINTN TokenNumber);
BOOLEAN EFIAPI LibPcdGetBool (IN UINTN TokenNumber);
/** Pointer to the token's buffer (owned by the database), NULL if unknown. **/
VOID *  EFIAPI LibPcdGetPtr (IN UINTN TokenNumber);
/** Current size of the token's value in bytes, 0 if unknown. **/
UINTN   EFIAPI LibPcdGetSize (IN UINTN TokenNumber);

/**
  Sets a token.

  @retval RETURN_SUCCESS            The value was set.
  @retval RETURN_INVALID_PARAMETER  Wrong size for the token's type, or (for
                                    pointers) larger than its maximum size,
                                    which is returned in *SizeOfBuffer.
  @retval RETURN_NOT_FOUND          Unknown token.
  @retval RETURN_UNSUPPORTED        No PCD protocol in this boot.
**/
RETURN_STATUS EFIAPI LibPcdSet8S (IN UINTN TokenNumber, IN UINT8 Value);
RETURN_STATUS EFIAPI LibPcdSet16S (IN UINTN TokenNumber, IN UINT16 Value);
RETURN_STATUS EFIAPI LibPcdSet32S (IN UINTN TokenNumber, IN UINT32 Value);
RETURN_STATUS EFIAPI LibPcdSet64S (IN UINTN TokenNumber, IN UINT64 Value);
RETURN_STATUS EFIAPI LibPcdSetBoolS (IN UINTN TokenNumber, IN BOOLEAN Value);
RETURN_STATUS EFIAPI LibPcdSetPtrS (IN UINTN TokenNumber, IN OUT UINTN *SizeOfBuffer, IN CONST VOID *Buffer);

#endif
