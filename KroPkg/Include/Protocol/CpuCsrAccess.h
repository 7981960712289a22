/** @file
  CPU CSR access protocol of the processor reference code: reads and writes
  uncore configuration registers of a socket's box instance (for KTI
  registers, the link number).
**/
#ifndef KRO_PROTOCOL_CPU_CSR_ACCESS_H_
#define KRO_PROTOCOL_CPU_CSR_ACCESS_H_

#include <Uefi.h>

#define CPU_CSR_ACCESS_PROTOCOL_GUID \
  { 0x0067835f, 0x9a50, 0x433a, { 0x8c, 0xbb, 0x85, 0x20, 0x78, 0x19, 0x78, 0x14 } }

inline EFI_GUID  gCpuCsrAccessProtocolGuid = CPU_CSR_ACCESS_PROTOCOL_GUID;

typedef UINT64 (EFIAPI *CPU_CSR_GET_ADDRESS)(IN UINT8 SocId, IN UINT8 BoxInst, IN UINT32 Offset, OUT UINT8 *Size);
typedef UINT32 (EFIAPI *CPU_CSR_READ)(IN UINT8 SocId, IN UINT8 BoxInst, IN UINT32 Offset);
typedef VOID   (EFIAPI *CPU_CSR_WRITE)(IN UINT8 SocId, IN UINT8 BoxInst, IN UINT32 Offset, IN UINT32 Data);

typedef struct {
  CPU_CSR_GET_ADDRESS  GetCpuCsrAddress;
  CPU_CSR_READ         ReadCpuCsr;   ///< second member
  CPU_CSR_WRITE        WriteCpuCsr;  ///< third member
} CPU_CSR_ACCESS_PROTOCOL;

#endif
