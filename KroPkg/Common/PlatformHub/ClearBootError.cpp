/** @file
  Ready-to-boot: clear the KTI link error registers of every socket.
**/
#include "PlatformHubInternal.h"
#include <Protocol/CpuCsrAccess.h>
#include <Protocol/PlatformTopology.h>

typedef struct {
  UINT32         Register;
  UINT32         Value;
  CONST CHAR8    *Message;
} KTI_ERROR_REGISTER;

STATIC CONST KTI_ERROR_REGISTER  mKtiErrorRegisters[] = {
  { 0x090040A8, 0,          "BIOS_KTI_ERR_ST_N0_KTI_LLPMON_REG=%x\n"   },
  { 0x090040AC, 0,          "BIOS_KTI_ERR_ST_N1_KTI_LLPMON_REG=%x\n"   },
  { 0x090040C0, 0x7FFFFFFF, "KTICRCERRCNT_KTI_LLPMON_REG=%x\n"         },
  { 0x09004090, 1,          "KTILES_KTI_LLPMON_REG=%x\n"               },
  { 0x090040B0, 0,          "BIOS_KTI_ERR_MISC_N0_KTI_LLPMON_REG=%x\n" },
  { 0x090040B4, 0,          "BIOS_KTI_ERR_MISC_N1_KTI_LLPMON_REG=%x\n" },
  { 0x090040B8, 0,          "BIOS_KTI_ERR_AD_N0_KTI_LLPMON_REG=%x\n"   },
  { 0x090040BC, 0,          "BIOS_KTI_ERR_AD_N1_KTI_LLPMON_REG=%x\n"   },
};

/**
  Clears the KTI errors of one socket's valid links.
**/
STATIC
VOID
ClearSocketKtiErrors (
  IN UINT8  Socket
  )
{
  EFI_STATUS                  Status;
  PLATFORM_TOPOLOGY_PROTOCOL  *Topology;
  CPU_CSR_ACCESS_PROTOCOL     *CpuCsr;
  UINT8                       Link;
  UINTN                       Index;
  UINT32                      Value;

  Topology = NULL;
  Status   = gBS->LocateProtocol (&gPlatformTopologyProtocolGuid, NULL, (VOID **)&Topology);
  ASSERT_EFI_ERROR (Status);
  CpuCsr = NULL;
  Status = gBS->LocateProtocol (&gCpuCsrAccessProtocolGuid, NULL, (VOID **)&CpuCsr);
  ASSERT_EFI_ERROR (Status);
  if ((Topology == NULL) || (Topology->TopologyData == NULL) || (CpuCsr == NULL)) {
    return;
  }

  for (Link = 0; Link < PLATFORM_TOPOLOGY_MAX_KTI_LINKS; Link++) {
    if (PLATFORM_TOPOLOGY_LINK_VALID (Topology->TopologyData, Socket, Link) != 1) {
      continue;
    }

    for (Index = 0; Index < ARRAY_SIZE (mKtiErrorRegisters); Index++) {
      CpuCsr->WriteCpuCsr (Socket, Link, mKtiErrorRegisters[Index].Register, mKtiErrorRegisters[Index].Value);
      Value = CpuCsr->ReadCpuCsr (Socket, Link, mKtiErrorRegisters[Index].Register);
      DEBUG ((DEBUG_INFO, mKtiErrorRegisters[Index].Message, Value));
    }
  }
}

VOID
EFIAPI
ClearBootError (
  IN EFI_EVENT  Event,
  IN VOID       *Context
  )
{
  UINT8  Socket;

  DEBUG ((DEBUG_INFO, "Clear Boot Error --- Start\n"));
  for (Socket = 0; Socket < PLATFORM_TOPOLOGY_MAX_SOCKETS; Socket++) {
    DEBUG ((DEBUG_INFO, "Socket=%x\n", Socket));
    ClearSocketKtiErrors (Socket);
  }

  DEBUG ((DEBUG_INFO, "Clear Boot Error --- End\n"));
}
