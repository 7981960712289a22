/** @file
  CPU operations of firmware built for the host: the simulated machine
  provides the time-stamp counter and ends the boot on a dead loop.
**/
#include <Library/BaseLib.h>
#include <HostBridge/KroHostBridge.h>

/** Spins forever: the simulator records a hang. Does not return. */
VOID
EFIAPI
CpuDeadLoop (
  VOID
  )
{
  volatile UINTN  Spin;

  KroHostDeadLoop ();

  //
  // The simulator does not come back; spin anyway should it ever return.
  //
  for (Spin = 0; Spin == 0; ) {
  }
}

/** Spin-wait hint; nothing to do on the host. */
VOID
EFIAPI
CpuPause (
  VOID
  )
{
}

/** No debugger is attached to the simulated machine: noted in the debug log and ignored. */
VOID
EFIAPI
CpuBreakpoint (
  VOID
  )
{
  KroHostDebugWrite (0x80000000, "CpuBreakpoint\n");
}

/** @return The time-stamp counter of the virtual clock. */
UINT64
EFIAPI
AsmReadTsc (
  VOID
  )
{
  return KroHostReadTsc ();
}

/**
  CPUID of the simulated processor.
**/
UINT32
EFIAPI
AsmCpuidEx (
  IN  UINT32  Index,
  IN  UINT32  SubIndex,
  OUT UINT32  *Eax  OPTIONAL,
  OUT UINT32  *Ebx  OPTIONAL,
  OUT UINT32  *Ecx  OPTIONAL,
  OUT UINT32  *Edx  OPTIONAL
  )
{
  UINT32  Regs[4];

  KroHostCpuid (Index, SubIndex, Regs);
  if (Eax != NULL) {
    *Eax = Regs[0];
  }

  if (Ebx != NULL) {
    *Ebx = Regs[1];
  }

  if (Ecx != NULL) {
    *Ecx = Regs[2];
  }

  if (Edx != NULL) {
    *Edx = Regs[3];
  }

  return Index;
}

/**
  CPUID of the simulated processor, sub-leaf 0.
**/
UINT32
EFIAPI
AsmCpuid (
  IN  UINT32  Index,
  OUT UINT32  *Eax  OPTIONAL,
  OUT UINT32  *Ebx  OPTIONAL,
  OUT UINT32  *Ecx  OPTIONAL,
  OUT UINT32  *Edx  OPTIONAL
  )
{
  return AsmCpuidEx (Index, 0, Eax, Ebx, Ecx, Edx);
}

/** @return The simulated processor's MSR. */
UINT64
EFIAPI
AsmReadMsr64 (
  IN UINT32  Index
  )
{
  return KroHostReadMsr (Index);
}

/** Writes the simulated processor's MSR. */
UINT64
EFIAPI
AsmWriteMsr64 (
  IN UINT32  Index,
  IN UINT64  Value
  )
{
  KroHostWriteMsr (Index, Value);
  return Value;
}
