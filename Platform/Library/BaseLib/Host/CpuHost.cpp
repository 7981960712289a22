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
