/** @file
  memset, memcpy, memmove and memcmp for PE32+ images.

  Images are linked without any C runtime, yet the compiler emits calls to
  these four for structure copies, large zero-initialisations and loops it
  recognises. Firmware code calls the BaseMemoryLib routines instead.

  The bodies use the x64 string instructions, so the optimizer cannot turn
  them back into calls to themselves.

  When KRO_COMPILER_RT_PREFIX is defined the routines get that prefix
  (KroRt_memcpy, ...), which lets a host test compare them with the host's
  C library.
**/

#include <Base.h>

#ifdef KRO_COMPILER_RT_PREFIX
  #define KRO_RT_NAME(Name)  KroRt_##Name
#else
  #define KRO_RT_NAME(Name)  Name
#endif

extern "C" {

/**
  Fills a buffer with one byte value.

  @param[out] Buffer  Buffer to fill.
  @param[in]  Value   Byte value (only the low 8 bits are used).
  @param[in]  Length  Number of bytes to fill.

  @return Buffer.
**/
VOID *
KRO_RT_NAME (memset) (
  OUT VOID  *Buffer,
  IN  int   Value,
  IN  UINTN Length
  )
{
  VOID  *Destination;

  Destination = Buffer;
  __asm__ volatile (
    "rep stosb"
    : "+D" (Destination), "+c" (Length)
    : "a" ((UINT8)Value)
    : "memory"
    );
  return Buffer;
}

/**
  Copies bytes between buffers that do not overlap.

  @param[out] Destination  Target buffer.
  @param[in]  Source       Source buffer.
  @param[in]  Length       Number of bytes to copy.

  @return Destination.
**/
VOID *
KRO_RT_NAME (memcpy) (
  OUT VOID        *Destination,
  IN  CONST VOID  *Source,
  IN  UINTN       Length
  )
{
  VOID        *To;
  CONST VOID  *From;

  To   = Destination;
  From = Source;
  __asm__ volatile (
    "rep movsb"
    : "+D" (To), "+S" (From), "+c" (Length)
    :
    : "memory"
    );
  return Destination;
}

/**
  Copies bytes between buffers that may overlap: the result is as if the
  source were first copied to a temporary buffer.

  @param[out] Destination  Target buffer.
  @param[in]  Source       Source buffer.
  @param[in]  Length       Number of bytes to copy.

  @return Destination.
**/
VOID *
KRO_RT_NAME (memmove) (
  OUT VOID        *Destination,
  IN  CONST VOID  *Source,
  IN  UINTN       Length
  )
{
  VOID        *To;
  CONST VOID  *From;

  if ((Length == 0) || (Destination == Source)) {
    return Destination;
  }

  if (((UINTN)Destination < (UINTN)Source) ||
      ((UINTN)Destination - (UINTN)Source >= Length))
  {
    //
    // Destination starts below the source, or past its end: a forward
    // copy never reads a byte it has already written.
    //
    To   = Destination;
    From = Source;
    __asm__ volatile (
      "rep movsb"
      : "+D" (To), "+S" (From), "+c" (Length)
      :
      : "memory"
      );
  } else {
    //
    // Destination overlaps the tail of the source: copy backwards from the
    // last byte with the direction flag set, then clear it again as the
    // calling convention requires.
    //
    To   = (UINT8 *)Destination + Length - 1;
    From = (CONST UINT8 *)Source + Length - 1;
    __asm__ volatile (
      "std\n\t"
      "rep movsb\n\t"
      "cld"
      : "+D" (To), "+S" (From), "+c" (Length)
      :
      : "memory", "cc"
      );
  }

  return Destination;
}

/**
  Compares two buffers byte by byte as unsigned values.

  @param[in] Buffer1  First buffer.
  @param[in] Buffer2  Second buffer.
  @param[in] Length   Number of bytes to compare.

  @retval 0         The buffers are equal.
  @retval negative  The first differing byte is smaller in Buffer1.
  @retval positive  The first differing byte is larger in Buffer1.
**/
int
KRO_RT_NAME (memcmp) (
  IN CONST VOID  *Buffer1,
  IN CONST VOID  *Buffer2,
  IN UINTN       Length
  )
{
  CONST volatile UINT8  *Left;
  CONST volatile UINT8  *Right;
  UINTN                 Index;

  //
  // volatile reads keep the loop from being recognised as a memcmp call.
  //
  Left  = (CONST volatile UINT8 *)Buffer1;
  Right = (CONST volatile UINT8 *)Buffer2;
  for (Index = 0; Index < Length; Index++) {
    if (Left[Index] != Right[Index]) {
      return (int)Left[Index] - (int)Right[Index];
    }
  }

  return 0;
}

#ifndef KRO_COMPILER_RT_PREFIX
//
// The Microsoft x64 ABI marks every object that uses floating point with a
// reference to _fltused (normally defined by the C runtime to pull in its
// floating-point support). Images have no such support to pull in; the
// symbol only has to exist.
//
int  _fltused = 0;
#endif

} // extern "C"
