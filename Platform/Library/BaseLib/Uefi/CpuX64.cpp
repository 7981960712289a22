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
  // Loops until reset or debugger intervention; each pass issues pause as a spin-wait hint to the
  // processor.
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

  // rdtsc leaves the low 32 bits of the counter in EAX and the high 32 in EDX, which the next line
  // joins into one UINT64.
  __asm__ __volatile__ ("rdtsc" : "=a" (Low), "=d" (High));
  return ((UINT64)High << 32) | Low;
}

/** CPUID of Index and SubIndex. */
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
  UINT32  A;
  UINT32  B;
  UINT32  C;
  UINT32  D;

  // cpuid takes the leaf in EAX and the sub-leaf in ECX and overwrites all four registers, so
  // every register is captured even when its out pointer is NULL.
  __asm__ __volatile__ ("cpuid" : "=a" (A), "=b" (B), "=c" (C), "=d" (D) : "a" (Index), "c" (SubIndex));
  if (Eax != NULL) {
    *Eax = A;
  }

  if (Ebx != NULL) {
    *Ebx = B;
  }

  if (Ecx != NULL) {
    *Ecx = C;
  }

  if (Edx != NULL) {
    *Edx = D;
  }

  // Returns the leaf number that was passed in, not a register value.
  return Index;
}

/** CPUID of Index, sub-leaf 0. */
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

/** rdmsr. */
UINT64
EFIAPI
AsmReadMsr64 (
  IN UINT32  Index
  )
{
  UINT32  Low;
  UINT32  High;

  // rdmsr takes the MSR number in ECX and returns the 64-bit value split across EDX:EAX.
  __asm__ __volatile__ ("rdmsr" : "=a" (Low), "=d" (High) : "c" (Index));
  return ((UINT64)High << 32) | Low;
}

/** wrmsr. */
UINT64
EFIAPI
AsmWriteMsr64 (
  IN UINT32  Index,
  IN UINT64  Value
  )
{
  __asm__ __volatile__ ("wrmsr" : : "c" (Index), "a" ((UINT32)Value), "d" ((UINT32)(Value >> 32)));
  // Returns the value that was written; the MSR is not read back.
  return Value;
}
