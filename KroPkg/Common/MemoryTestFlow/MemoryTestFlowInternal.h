/** @file
  MemoryTestFlow: the BMC-requested memory test that spans several boots.

  Produces: IPMI requests NetFn 0x36 command 0x02 (flags word, report
  segments), the variables "MemTestSetup", "IntelSetupMT",
  "SocketMemoryConfigMT" and "SocketCommonRcConfigMT", cold resets.
  Consumes: the IPMI transport, the variables "IntelSetup",
  "SocketMemoryConfig" and "SocketCommonRcConfig", the margin information
  HOB, PCI I/O handles of the memory controllers and their configuration
  space through the PCI Express window (PcdPciExpressBaseAddress), the first
  serial port (0x3F8) for the operator's key after a failure.
**/
#ifndef MEMORY_TEST_FLOW_INTERNAL_H_
#define MEMORY_TEST_FLOW_INTERNAL_H_

#include <Uefi.h>

//
// NetFn 0x36 command 0x02: a 7-byte prefix whose last byte is the operation.
//
#define MT_IPMI_COMMAND          0x02
#define MT_IPMI_PREFIX_SIZE      7
#define MT_OP_GET_FLAGS          0x00
#define MT_OP_SET_FLAGS          0x01
#define MT_OP_ADD_SEGMENT        0x03

#define MT_FLAGS_TEST_REQUESTED  BIT0
#define MT_FLAGS_FAILED          0x80000000u

//
// Report segments: "SSTM", 0x0201, 0, sequence, length, checksum, data.
//
#define MT_SEGMENT_HEADER_SIZE   16
#define MT_SEGMENT_DATA_MAX      184
#define MT_SEGMENT_SIGNATURE     SIGNATURE_32 ('S', 'S', 'T', 'M')
#define MT_SEGMENT_VERSION       0x0201

//
// The report and its items.
//
#define MT_REPORT_HEADER_SIZE    13
#define MT_REPORT_VERSION        0x00010000u
#define MT_ITEM_HEADER_SIZE      5
#define MT_ITEM_MARGIN_RESULT    0
#define MT_ITEM_ECC_RESULT       1
#define MT_MARGIN_ITEM_SIZE      7
#define MT_ECC_HEADER_SIZE       16
#define MT_ECC_ENTRY_SIZE        6
#define MT_MAX_MEMORY_CONTROLLERS 16

/// Step number stored in "MemTestSetup"; 0xFF reads as step 0.
#define MT_STEP_COUNT            7
#define MT_STEP_UNSET            0xFF

/**
  32-bit two's complement of the sum of Data taken as little-endian 32-bit
  words, a short tail padded with zero bytes. A block holding this value in
  a word-aligned field sums to 0.
**/
UINT32
MtChecksum32 (
  IN CONST UINT8  *Data,
  IN UINTN        Length
  );

/**
  Appends an item to the pending report list.

  @retval EFI_SUCCESS            Appended.
  @retval EFI_INVALID_PARAMETER  Data is NULL with a non-zero Length, or the
                                 item would not fit the report's 32-bit lengths.
  @retval EFI_OUT_OF_RESOURCES   No pool for the list node.
**/
EFI_STATUS
MemTestAddDxeReportItem (
  IN UINT8         Type,
  IN CONST VOID    *Data,
  IN UINT32        Length
  );

/**
  Builds the report from the pending list (header, items in list order,
  checksum) and empties the list.

  @retval EFI_SUCCESS            *Report (pool, freed by the caller) and
                                 *Length are set.
  @retval EFI_OUT_OF_RESOURCES   No pool for the report; the list is kept.
**/
EFI_STATUS
MemTestGetDxeReportData (
  OUT UINT8   **Report,
  OUT UINT32  *Length
  );

/**
  Frees every pending report item.
**/
VOID
MtFreeReportItems (
  VOID
  );

/**
  Sends one report segment (at most 184 data bytes) to the BMC, with the
  next sequence number, trying up to three times.

  @retval EFI_SUCCESS            The BMC took the segment.
  @retval EFI_INVALID_PARAMETER  Length is above 184, or Data is NULL.
  @retval other                  The transport's status of the last try,
                                 or of locating the transport.
**/
EFI_STATUS
IpmiAddSeg (
  IN CONST UINT8  *Data,
  IN UINTN        Length
  );

/**
  Cuts the report into pieces of 184 bytes and sends them in order.

  @retval EFI_SUCCESS            Every piece was sent.
  @retval EFI_INVALID_PARAMETER  Report is NULL.
  @retval other                  The status of the first piece that failed.
**/
EFI_STATUS
SendReportData (
  IN CONST UINT8  *Report,
  IN UINT32       Length
  );

/**
  Reads the flags word from the BMC (the transport is located anew).

  @retval EFI_SUCCESS       *Flags holds the BMC's word.
  @retval EFI_PROTOCOL_ERROR The reply is shorter than the word.
  @retval other             No transport, or the request failed.
**/
EFI_STATUS
GetMemTestCmdFlags (
  OUT UINT32  *Flags
  );

/**
  Writes the flags word to the BMC (the transport is located anew).
**/
EFI_STATUS
SetMemTestCmdFlags (
  IN UINT32  Flags
  );

/**
  Adds the margin test result item: the first 7 data bytes of the margin
  information HOB, or the default result when there is no usable HOB.
**/
EFI_STATUS
EFIAPI
MemTestGetMarginTestResult (
  IN UINTN  Argument
  );

/**
  Finds the memory controllers among the PCI I/O handles, checks the ECC
  state of each and adds the ECC check result item.
**/
EFI_STATUS
EFIAPI
MemTestEccCheck (
  IN UINTN  Argument
  );

/**
  0 backs the three settings variables up, 1 restores them and deletes the
  backups; both stop at the first failing variable call.
**/
EFI_STATUS
EFIAPI
MemTestIntelSetupBackup (
  IN UINTN  Direction
  );

EFI_STATUS
EFIAPI
MemTestMarginEnable (
  IN UINTN  Argument
  );

EFI_STATUS
EFIAPI
MemTestSetMode (
  IN UINTN  Argument
  );

/**
  Sends the pending report to the BMC.
**/
EFI_STATUS
EFIAPI
MemTestIpmiReport (
  IN UINTN  Argument
  );

/**
  The entry's adjustment of "IntelSetup" (byte 0x1E7 raised to 3 when
  "SocketMemoryConfig" byte 0x1D is set).
**/
VOID
MtAdjustIntelSetup (
  VOID
  );

/**
  The flow, run in the ready-to-boot group.
**/
VOID
EFIAPI
MemTestCallback (
  IN EFI_EVENT  Event,
  IN VOID       *Context
  );

#endif
