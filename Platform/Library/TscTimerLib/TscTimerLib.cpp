/** @file
  Time-stamp counter timer library.

  The frequency is measured on first use: the counter difference over 357
  ticks of the 3.579545 MHz ACPI power-management timer (about 100
  microseconds), times 10000.
**/
#include <Base.h>
#include <Library/BaseLib.h>
#include <Library/IoLib.h>
#include <Library/TimerLib.h>

#define ACPI_PM_TIMER_PORT        0x508
#define ACPI_PM_TIMER_MASK        0x00FFFFFF
#define CALIBRATION_PM_TICKS      357
#define CALIBRATION_INTERVALS_PER_SECOND  10000

STATIC UINT64  mTscFrequency;

/**
  Measures the counter against the power-management timer.
**/
STATIC
UINT64
CalibrateTsc (
  VOID
  )
{
  UINT32  PmStart;
  UINT32  PmNow;
  UINT64  TscStart;
  UINT64  TscEnd;

  PmStart  = IoRead32 (ACPI_PM_TIMER_PORT) & ACPI_PM_TIMER_MASK;
  TscStart = AsmReadTsc ();
  do {
    PmNow = IoRead32 (ACPI_PM_TIMER_PORT) & ACPI_PM_TIMER_MASK;
  } while (((PmNow - PmStart) & ACPI_PM_TIMER_MASK) < CALIBRATION_PM_TICKS);

  TscEnd = AsmReadTsc ();
  return (TscEnd - TscStart) * CALIBRATION_INTERVALS_PER_SECOND;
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
