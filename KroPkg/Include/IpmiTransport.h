/** @file
  The IPMI transport through which the suite's drivers reach the BMC, and
  the OEM request convention that goes with it.

  The platform's IPMI stack installs the transport; no driver of the suite
  provides it. A driver locates it by GUID and calls SendIpmiCommand, the
  third pointer-sized member of the interface (byte offset 16 on x64).

  OEM requests (NetFn 0x36, LUN 0) start with the 3-byte IANA enterprise
  number OemIanaNumber, least significant byte first, followed by a
  sub-function byte. The BMC's reply starts with the same three bytes, so
  the first OEM data byte of a reply is at index 3. The memory-test
  commands (NetFn 0x36, command 0x02) carry their own 7-byte prefix
  instead.
**/
#ifndef KRO_IPMI_TRANSPORT_H_
#define KRO_IPMI_TRANSPORT_H_

#include <Uefi.h>

#define EFI_DXE_IPMI_TRANSPORT_PROTOCOL_GUID \
  { 0x4A1D0E66, 0x5271, 0x4E22, { 0x83, 0xFE, 0x90, 0x92, 0x1B, 0x74, 0x82, 0x13 } }

//
// Constant-initialised, so no image gets a static constructor for it; one
// definition is shared by every translation unit of an image.
//
inline EFI_GUID  gEfiDxeIpmiTransportProtocolGuid = EFI_DXE_IPMI_TRANSPORT_PROTOCOL_GUID;

//
// Network functions used by the suite.
//
#define IPMI_NETFN_CHASSIS    0x00
#define IPMI_NETFN_APP        0x06
#define IPMI_NETFN_STORAGE    0x0A
#define IPMI_NETFN_TRANSPORT  0x0C
#define IPMI_NETFN_OEM        0x36

//
// Completion codes a BMC may answer with. The transport turns any non-zero
// code into an error status; callers never see the code itself.
//
#define IPMI_COMP_CODE_NORMAL                  0x00
#define IPMI_COMP_CODE_PARAMETER_NOT_SUPPORTED 0x80
#define IPMI_COMP_CODE_NODE_BUSY               0xC0
#define IPMI_COMP_CODE_INVALID_COMMAND         0xC1
#define IPMI_COMP_CODE_INVALID_FOR_LUN         0xC2
#define IPMI_COMP_CODE_TIMEOUT                 0xC3
#define IPMI_COMP_CODE_OUT_OF_SPACE            0xC4
#define IPMI_COMP_CODE_REQUEST_DATA_LENGTH     0xC7
#define IPMI_COMP_CODE_PARAMETER_OUT_OF_RANGE  0xC9
#define IPMI_COMP_CODE_INVALID_DATA_FIELD      0xCC
#define IPMI_COMP_CODE_UNSPECIFIED             0xFF

typedef struct _EFI_IPMI_TRANSPORT EFI_IPMI_TRANSPORT;

/**
  Sends one IPMI request to the BMC and waits for its reply.

  @param[in]      This              The transport instance.
  @param[in]      NetFunction       Network function of the request.
  @param[in]      Lun               Logical unit; always 0.
  @param[in]      Command           Command number.
  @param[in]      CommandData       Request data bytes (may be NULL when
                                    CommandDataSize is 0).
  @param[in]      CommandDataSize   Number of request data bytes.
  @param[out]     ResponseData      Reply without its completion code:
                                    index 0 is the first byte after it.
  @param[in, out] ResponseDataSize  On entry the capacity of ResponseData,
                                    on exit the number of bytes returned.

  @retval EFI_SUCCESS            The BMC answered with completion code 0;
                                 ResponseData and *ResponseDataSize are
                                 valid.
  @retval EFI_DEVICE_ERROR       The BMC answered with a non-zero completion
                                 code, or the interface failed.
  @retval EFI_TIMEOUT            The BMC did not answer.
  @retval EFI_BUFFER_TOO_SMALL   The reply does not fit in ResponseData.
  @retval EFI_INVALID_PARAMETER  A required pointer is NULL.
**/
typedef
EFI_STATUS
(EFIAPI *EFI_IPMI_SEND_COMMAND)(
  IN     EFI_IPMI_TRANSPORT  *This,
  IN     UINT8               NetFunction,
  IN     UINT8               Lun,
  IN     UINT8               Command,
  IN     UINT8               *CommandData,
  IN     UINT8               CommandDataSize,
  OUT    UINT8               *ResponseData,
  IN OUT UINT8               *ResponseDataSize
  );

///
/// The interface: a table of pointer-sized members. The suite uses only
/// SendIpmiCommand; the two leading members belong to the IPMI stack.
///
struct _EFI_IPMI_TRANSPORT {
  UINT64                   Revision;
  VOID                     *Reserved;
  EFI_IPMI_SEND_COMMAND    SendIpmiCommand;
};

STATIC_ASSERT (OFFSET_OF (EFI_IPMI_TRANSPORT, SendIpmiCommand) == 16, "SendIpmiCommand is the third member");
STATIC_ASSERT (sizeof (EFI_IPMI_TRANSPORT) == 24, "EFI_IPMI_TRANSPORT layout");

//
// The maker's IANA enterprise number: a build setting (KRO_OEM_IANA_NUMBER)
// that must equal the number the BMC expects.
//
#ifndef KRO_OEM_IANA_NUMBER
  #error "KRO_OEM_IANA_NUMBER must be defined by the build"
#endif

STATIC_ASSERT ((KRO_OEM_IANA_NUMBER) >= 0 && (KRO_OEM_IANA_NUMBER) <= 0xFFFFFF, "OemIanaNumber is a 24-bit number");

#define OEM_IANA_NUMBER_SIZE  3

static constexpr UINT32  OemIanaNumber = (UINT32)(KRO_OEM_IANA_NUMBER);

/**
  Writes OemIanaNumber into the first three bytes of an OEM request,
  least significant byte first.

  @param[out] Buffer  At least OEM_IANA_NUMBER_SIZE bytes.
**/
static inline
VOID
KroWriteOemIana (
  OUT UINT8  *Buffer
  )
{
  Buffer[0] = (UINT8)(OemIanaNumber & 0xFF);
  Buffer[1] = (UINT8)((OemIanaNumber >> 8) & 0xFF);
  Buffer[2] = (UINT8)((OemIanaNumber >> 16) & 0xFF);
}

/**
  Checks that a reply (or request) starts with OemIanaNumber.

  @param[in] Buffer  The bytes to check.
  @param[in] Size    Number of valid bytes in Buffer.

  @retval TRUE   Buffer holds at least three bytes and they are OemIanaNumber.
  @retval FALSE  Buffer is NULL, too short, or carries another number.
**/
static inline
BOOLEAN
KroCheckOemIana (
  IN CONST UINT8  *Buffer,
  IN UINTN        Size
  )
{
  if ((Buffer == NULL) || (Size < OEM_IANA_NUMBER_SIZE)) {
    return FALSE;
  }

  return (BOOLEAN)((Buffer[0] == (UINT8)(OemIanaNumber & 0xFF)) &&
                   (Buffer[1] == (UINT8)((OemIanaNumber >> 8) & 0xFF)) &&
                   (Buffer[2] == (UINT8)((OemIanaNumber >> 16) & 0xFF)));
}

#endif // KRO_IPMI_TRANSPORT_H_
