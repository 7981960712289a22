/** @file
  Time-stamp counter timer library.

  The frequency is measured on first use: the counter difference over 357
  ticks of the 3.579545 MHz ACPI power-management timer (about 100
  microseconds), times 10000.

  The timer is polled a bounded number of times. Where it does not advance
  (a chipset that decodes it at another port, such as q35's 0x608, reads
  all ones at 0x508), the counter is measured over a 1 ms gBS->Stall
  instead; that is said once in the debug log.
**/
#include <Uefi.h>
#include <Library/BaseLib.h>
#include <Library/DebugLib.h>
#include <Library/IoLib.h>
#include <Library/TimerLib.h>
#include <Library/UefiBootServicesTableLib.h>

#define ACPI_PM_TIMER_PORT        0x508
#define ACPI_PM_TIMER_MASK        0x00FFFFFF
#define CALIBRATION_PM_TICKS      357
#define CALIBRATION_INTERVALS_PER_SECOND  10000

//
// Reads of a running timer differ almost every time (a tick is 0.28 us, a
// port read about 1 us); this many equal reads in a row mean it is stuck.
// The whole calibration gives up after PM_TIMER_MAX_READS reads (about a
// second of port reads), whatever the timer does.
//
#define PM_TIMER_STUCK_READS  10000
#define PM_TIMER_MAX_READS    1000000

#define STALL_CALIBRATION_US             1000
#define STALL_CALIBRATIONS_PER_SECOND    1000

STATIC UINT64  mTscFrequency;

/**
  Measures the counter against the power-management timer.

  @param[out] Frequency  Counter ticks per second.

  @retval TRUE   Measured.
  @retval FALSE  The timer did not advance (or too slowly) within the bound.
**/
STATIC
BOOLEAN
CalibrateTscWithPmTimer (
  OUT UINT64  *Frequency
  )
{
  UINT32  PmStart;
  UINT32  PmLast;
  UINT32  PmNow;
  UINT64  TscStart;
  UINT64  TscEnd;
  UINTN   Reads;
  UINTN   SameReads;

  PmStart   = IoRead32 (ACPI_PM_TIMER_PORT) & ACPI_PM_TIMER_MASK;
  PmLast    = PmStart;
  SameReads = 0;
  TscStart  = AsmReadTsc ();
  for (Reads = 0; Reads < PM_TIMER_MAX_READS; Reads++) {
    PmNow = IoRead32 (ACPI_PM_TIMER_PORT) & ACPI_PM_TIMER_MASK;
    if (((PmNow - PmStart) & ACPI_PM_TIMER_MASK) >= CALIBRATION_PM_TICKS) {
      TscEnd     = AsmReadTsc ();
      *Frequency = (TscEnd - TscStart) * CALIBRATION_INTERVALS_PER_SECOND;
      return (BOOLEAN)(*Frequency != 0);
    }

    if (PmNow == PmLast) {
      if (++SameReads >= PM_TIMER_STUCK_READS) {
        return FALSE;
      }
    } else {
      SameReads = 0;
      PmLast    = PmNow;
    }
  }

  return FALSE;
}

/**
  Measures the counter across gBS->Stall, for machines whose timer is not
  at the fixed port.

  @return Counter ticks per second; 0 when boot services are not there.
**/
STATIC
UINT64
CalibrateTscWithStall (
  VOID
  )
{
  UINT64  TscStart;
  UINT64  TscEnd;

  if ((gBS == NULL) || (gBS->Stall == NULL)) {
    return 0;
  }

  TscStart = AsmReadTsc ();
  gBS->Stall (STALL_CALIBRATION_US);
  TscEnd = AsmReadTsc ();
  return (TscEnd - TscStart) * STALL_CALIBRATIONS_PER_SECOND;
}

/**
  The counter's frequency, by the PM timer or, when it does not advance, by
  Stall.
**/
STATIC
UINT64
CalibrateTsc (
  VOID
  )
{
  STATIC BOOLEAN  Reported = FALSE;
  UINT64          Frequency;

  if (CalibrateTscWithPmTimer (&Frequency)) {
    return Frequency;
  }

  Frequency = CalibrateTscWithStall ();
  if (!Reported) {
    Reported = TRUE;
    DEBUG ((
      DEBUG_INFO,
      "TscTimerLib: the ACPI PM timer at 0x%x does not advance; TSC calibrated with Stall: %lu Hz\n",
      (UINT32)ACPI_PM_TIMER_PORT,
      Frequency
      ));
  }

  return Frequency;
}

UINT64
EFIAPI
GetPerformanceCounter (
  VOID
  )
{
  return AsmReadTsc ();
}

UINT64
EFIAPI
GetPerformanceCounterProperties (
  OUT UINT64  *StartValue OPTIONAL,
  OUT UINT64  *EndValue OPTIONAL
  )
{
  if (mTscFrequency == 0) {
    mTscFrequency = CalibrateTsc ();
  }

  if (StartValue != NULL) {
    *StartValue = 0;
  }

  if (EndValue != NULL) {
    *EndValue = MAX_UINT64;
  }

  return mTscFrequency;
}
