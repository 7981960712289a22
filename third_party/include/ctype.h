/* <ctype.h> for third-party C code in images (ASCII, "C" locale). */
#ifndef KRO_SHIM_CTYPE_H_
#define KRO_SHIM_CTYPE_H_

#include <KroCjsonCompat.h>

#define tolower  KroCjsonToLower

#endif
