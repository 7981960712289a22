/* <math.h> for third-party C code in images. */
#ifndef KRO_SHIM_MATH_H_
#define KRO_SHIM_MATH_H_

#include <KroCjsonCompat.h>

#define isnan(Value)  __builtin_isnan (Value)
#define isinf(Value)  __builtin_isinf (Value)
#define fabs   KroCjsonFabs
#define floor  KroCjsonFloor
#define sqrt   KroCjsonSqrt

#endif
