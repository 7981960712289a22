/* Freestanding <float.h>: IEEE 754 binary64 double. */
#ifndef KRO_SHIM_FLOAT_H_
#define KRO_SHIM_FLOAT_H_

/* Each limit forwards the compiler's predefined macro, so it matches the target's double exactly. */
#define DBL_EPSILON   __DBL_EPSILON__
#define DBL_MAX       __DBL_MAX__
#define DBL_MIN       __DBL_MIN__
#define DBL_DIG       __DBL_DIG__
#define DBL_MANT_DIG  __DBL_MANT_DIG__

#endif
