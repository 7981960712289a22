/* <string.h> for third-party C code in images: the memory routines come from
   KroCompilerRt, the string routines from KroCjsonCompat. */
#ifndef KRO_SHIM_STRING_H_
#define KRO_SHIM_STRING_H_

#include <stddef.h>
#include <KroCjsonCompat.h>

#ifdef __cplusplus
extern "C" {
#endif
void *memset (void *Buffer, int Value, size_t Length);
void *memcpy (void *Destination, const void *Source, size_t Length);
void *memmove (void *Destination, const void *Source, size_t Length);
int   memcmp (const void *Buffer1, const void *Buffer2, size_t Length);
#ifdef __cplusplus
}
#endif

#define strlen   KroCjsonStrLen
#define strcmp   KroCjsonStrCmp
#define strncmp  KroCjsonStrnCmp
#define strcpy   KroCjsonStrCpy

#endif
