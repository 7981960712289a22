/* Freestanding <stddef.h> for third-party C code and its firmware users. */
#ifndef KRO_SHIM_STDDEF_H_
#define KRO_SHIM_STDDEF_H_

typedef __SIZE_TYPE__     size_t;
typedef __PTRDIFF_TYPE__  ptrdiff_t;
#ifndef __cplusplus
typedef __WCHAR_TYPE__    wchar_t;
#endif

/* Same spelling as Base.h, so the include order does not matter. */
#ifndef NULL
#define NULL  ((void *) 0)
#endif

#define offsetof(Type, Member)  __builtin_offsetof (Type, Member)

#endif
