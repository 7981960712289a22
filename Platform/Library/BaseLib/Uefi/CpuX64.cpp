/** @file
  CPU operations of the x64 UEFI target.
**/
#include <Library/BaseLib.h>

/** Spins forever. */
VOID
EFIAPI
CpuDeadLoop (
  VOID
  )
{
  for ( ; ; ) {
    __asm__ __volatile__ ("pause");
  }
}

/** Spin-wait hint. */
VOID
EFIAPI
CpuPause (
  VOID
  )
{
  __asm__ __volatile__ ("pause");
}

/** Software breakpoint (int3). */
VOID
EFIAPI
CpuBreakpoint (
  VOID
  )
{
  __asm__ __volatile__ ("int $3");
}

/** @return The processor's time-stamp counter. */
UINT64
EFIAPI
AsmReadTsc (
  VOID
  )
{
  UINT32  Low;
  UINT32  High;

  __asm__ __volatile__ ("rdtsc" : "=a" (Low), "=d" (High));
  return ((UINT64)High << 32) | Low;
}
