/** @file
  Time-stamp counter timing. The counter's frequency is measured once per
  image against the ACPI power-management timer.
**/
#ifndef KRO_TIMER_LIB_H_
#define KRO_TIMER_LIB_H_

#include <Base.h>

/** Current value of the time-stamp counter. */
UINT64 EFIAPI GetPerformanceCounter (VOID);

/**
  Ticks per second of the counter; StartValue/EndValue (optional) receive
  the counter's range (0 .. MAX_UINT64).
**/
UINT64 EFIAPI GetPerformanceCounterProperties (OUT UINT64 *StartValue OPTIONAL, OUT UINT64 *EndValue OPTIONAL);

#endif
