/** @file
  The firmware debug-log areas: the live log of this boot and the saved log
  of the previous boot, each a DEBUG_LOG_HEADER followed by the text.

  The platform's debug output sink writes the text; PlatformHub stamps the
  live log with the time, closes it before the OS starts and uploads the
  saved one to the BMC.
**/
#ifndef KRO_DEBUG_LOG_H_
#define KRO_DEBUG_LOG_H_

#include <Uefi.h>

#define KRO_DEBUG_LOG_LIVE_ADDRESS   0x40000000ULL
#define KRO_DEBUG_LOG_SAVED_ADDRESS  0x41000000ULL

#define KRO_DEBUG_LOG_SIGNATURE_RECORDING  0x1BAEF863
#define KRO_DEBUG_LOG_SIGNATURE_CLOSED     0x64F8AE1B
#define KRO_DEBUG_LOG_MAX_LENGTH           0xFFFFE7

// CMOS upper bank (index 0x72, data 0x73).
#define KRO_CMOS_DEBUG_FLAGS       0x54  ///< bits 0..1 debug mode (1 on, 2 off), bit 2 recording
#define KRO_CMOS_DEBUG_RECORDING   BIT2
#define KRO_CMOS_SAVED_LOG         0x55  ///< bits 0..1 last uploaded sequence, bit 2 saved log exists
#define KRO_CMOS_SAVED_LOG_EXISTS  BIT2

#pragma pack(push, 1)
typedef struct {
  UINT32    Signature;      ///< recording or closed
  UINT32    Length;         ///< bytes of text, at most KRO_DEBUG_LOG_MAX_LENGTH
  UINT32    MirrorAddress;  ///< VGA-memory copy, 0 when none
  UINT32    Date;           ///< year << 16 | month << 8 | day
  UINT32    Time;           ///< hour << 16 | minute << 8 | second
  // CHAR8 Text[Length] follows.
} DEBUG_LOG_HEADER;
#pragma pack(pop)

static_assert (sizeof (DEBUG_LOG_HEADER) == 0x14, "debug-log header is 20 bytes");

#endif
