/** @file
  The one seam between firmware built for the host and the simulated
  machine underneath it.

  On real hardware these operations are CPU instructions (in/out, plain
  loads and stores, rdtsc) or a serial port. In a host build the
  host-flavoured instances of IoLib, DebugLib and BaseLib call these
  functions, which the simulator (libkrosim) exports. Nothing else in
  firmware code may call them, and the UEFI target build never links them.
**/
#ifndef KRO_HOST_BRIDGE_H_
#define KRO_HOST_BRIDGE_H_

#include <Base.h>

#ifdef __cplusplus
extern "C" {
#endif

/** Port I/O. Width is 1, 2 or 4 bytes. Unclaimed ports read all ones. */
UINT32 KroHostIoRead (UINT16 Port, UINTN Width);
VOID   KroHostIoWrite (UINT16 Port, UINTN Width, UINT32 Value);

/**
  Memory-mapped access of Width (1, 2, 4 or 8) bytes. Addresses of simulated
  devices (frame buffer, TPM, PCI Express window) reach the device model;
  any other address is ordinary process memory and is accessed directly.
**/
UINT64 KroHostMmioRead (UINT64 Address, UINTN Width);
VOID   KroHostMmioWrite (UINT64 Address, UINTN Width, UINT64 Value);

/**
  Count accesses of Width bytes at consecutive addresses from Address, as
  that many KroHostMmioRead/KroHostMmioWrite calls would make them, from or
  into Buffer. A device model may take the whole range at once.
**/
VOID   KroHostMmioReadBuffer (UINT64 Address, UINTN Width, UINTN Count, VOID *Buffer);
VOID   KroHostMmioWriteBuffer (UINT64 Address, UINTN Width, UINTN Count, CONST VOID *Buffer);

/** One formatted debug message of the running image, with its level. */
VOID KroHostDebugWrite (UINTN ErrorLevel, CONST CHAR8 *Text);

/** A failed debug assertion: recorded, and the boot goes on. */
VOID KroHostAssert (CONST CHAR8 *FileName, UINTN LineNumber, CONST CHAR8 *Description);

/** The CPU spins forever: the simulator ends the boot as hung. Never returns. */
VOID KroHostDeadLoop (VOID);

/** Time-stamp counter of the virtual clock. */
UINT64 KroHostReadTsc (VOID);

/** CPUID of the simulated processor: Regs receives EAX, EBX, ECX, EDX. */
VOID KroHostCpuid (UINT32 Leaf, UINT32 SubLeaf, UINT32 *Regs);

/**
  Model-specific registers. An MSR the processor does not implement
  faults (#GP): the boot ends there, as it would on hardware.
**/
UINT64 KroHostReadMsr (UINT32 Index);
VOID   KroHostWriteMsr (UINT32 Index, UINT64 Value);

#ifdef __cplusplus
}
#endif

#endif
