/* <stdlib.h> for third-party C code in images: allocation on boot-services
   pool, number parsing from KroCjsonCompat. */
#ifndef KRO_SHIM_STDLIB_H_
#define KRO_SHIM_STDLIB_H_

#include <stddef.h>
#include <KroCjsonCompat.h>

#define malloc   KroCjsonMalloc
#define free     KroCjsonFree
#define realloc  KroCjsonRealloc
#define strtod   KroCjsonStrToD

#endif
