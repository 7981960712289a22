/** @file
  Millisecond timing on the time-stamp counter.
**/
#include "PlatformHubInternal.h"
#include <Library/TimerLib.h>

STATIC UINT64  mTscFrequency;
STATIC UINT64  mTimerStamp;

/**
  Takes the counter frequency the timer library measured at driver start.
**/
VOID
PlatformHubInitTiming (
  VOID
  )
{
  mTscFrequency = GetPerformanceCounterProperties (NULL, NULL);
}

/**
  Stores and returns the current time-stamp counter.
**/
UINT64
EFIAPI
HubStartTimer (
  VOID
  )
{
  mTimerStamp = AsmReadTsc ();
  return mTimerStamp;
}

/**
  Converts a counter interval to milliseconds. End not after Start means
  the counter wrapped: the interval is End - Start - 1 modulo 2^64.

  The product with 1000 is formed without overflow (quotient and remainder
  scaled separately), so a wrapped interval gives its true length.
**/
UINT64
EFIAPI
HubTicksToMs (
  IN UINT64  Start,
  IN UINT64  End
  )
{
  UINT64  Ticks;
  UINT64  Remainder;
  UINT64  Seconds;

  if (mTscFrequency == 0) {
    return 0;
  }

  Ticks   = (End > Start) ? (End - Start) : (End - Start - 1);
  Seconds = DivU64x64Remainder (Ticks, mTscFrequency, &Remainder);
  return MultU64x32 (Seconds, 1000) + DivU64x64Remainder (MultU64x32 (Remainder, 1000), mTscFrequency, NULL);
}

/**
  Milliseconds since the last StartTimer.
**/
UINT64
EFIAPI
HubGetElapsedMs (
  VOID
  )
{
  return HubTicksToMs (mTimerStamp, AsmReadTsc ());
}
