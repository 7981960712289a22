/* <stdio.h> for third-party C code in images: formatting only, no streams. */
#ifndef KRO_SHIM_STDIO_H_
#define KRO_SHIM_STDIO_H_

#include <stddef.h>
#include <KroCjsonCompat.h>

#define sprintf  KroCjsonSPrint
#define sscanf   KroCjsonSScan

#endif
