/** @file
  The handful of C library operations cJSON needs, for images that have no C
  library: allocation on boot-services pool, ASCII string helpers, "C"-locale
  number formatting and parsing.

  The shim headers in third_party/include map the standard names onto these
  when cJSON is compiled for the UEFI target. The names carry a prefix so the
  same code can be checked against the host C library.

  Usable from C and C++.
**/
#ifndef KRO_CJSON_COMPAT_H_
#define KRO_CJSON_COMPAT_H_

#ifdef __cplusplus
extern "C" {
#endif

void *KroCjsonMalloc (__SIZE_TYPE__ Size);
void  KroCjsonFree (void *Buffer);
void *KroCjsonRealloc (void *Buffer, __SIZE_TYPE__ NewSize);

__SIZE_TYPE__ KroCjsonStrLen (const char *String);
int   KroCjsonStrCmp (const char *First, const char *Second);
int   KroCjsonStrnCmp (const char *First, const char *Second, __SIZE_TYPE__ Length);
char *KroCjsonStrCpy (char *Destination, const char *Source);
int   KroCjsonToLower (int Char);

double KroCjsonFabs (double Value);
double KroCjsonFloor (double Value);
double KroCjsonSqrt (double Value);

int    KroCjsonSPrint (char *Buffer, const char *Format, ...);
int    KroCjsonSScan (const char *String, const char *Format, ...);
double KroCjsonStrToD (const char *String, char **EndPointer);

#ifdef __cplusplus
}
#endif

#endif
