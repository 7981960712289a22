/** @file
  Root include of every firmware source: fixed-width types, the EFIAPI
  calling convention, variable-argument lists, status codes and common
  macros.

  Firmware sources include this (usually through Uefi.h) and never a host
  header. The same sources build for the host (x86_64 System V, with EFIAPI
  functions marked ms_abi) and for the PE32+ UEFI target, where the native
  convention already is EFIAPI.
**/
#ifndef KRO_BASE_H_
#define KRO_BASE_H_

#if defined(_WIN32) || defined(KRO_UEFI_TARGET)
  // Chosen when building with a Windows toolchain (_WIN32) or when KRO_UEFI_TARGET is given.
  // Exactly one of KRO_TARGET_UEFI and KRO_TARGET_HOST ends up defined.
  #define KRO_TARGET_UEFI 1
#else
  #define KRO_TARGET_HOST 1
#endif

#if defined(KRO_TARGET_HOST) && defined(__x86_64__)
  // Only a host build on x86_64 gets an attribute. The UEFI target and any other host architecture
  // get an empty EFIAPI.
  #define EFIAPI  __attribute__((ms_abi))
#else
  #define EFIAPI
#endif

//
// Fixed-width types. UINTN/INTN are 64-bit: the only architecture built is x64.
//
typedef unsigned long long  UINT64;
// Widths hold for the x64 data models of both builds, where int is 32 bits and long long is 64
// bits. The static_asserts below check only CHAR16 and UINTN.
typedef long long           INT64;
typedef unsigned int        UINT32;
typedef int                 INT32;
typedef unsigned short      UINT16;
typedef short               INT16;
typedef unsigned char       UINT8;
typedef signed char         INT8;
// Any nonzero byte is true in a test, but equality with TRUE holds only for the value 1.
typedef unsigned char       BOOLEAN;
typedef char                CHAR8;
// char16_t makes u"..." literals usable as CHAR16 strings without casts. This needs C++, as do
// nullptr and static_assert below.
typedef char16_t            CHAR16;
typedef UINT64              UINTN;
typedef INT64               INTN;
typedef void                VOID;

// Stops the build if CHAR16 is not 16 bits or UINTN cannot hold a pointer, rather than letting
// these types break at run time.
static_assert (sizeof (CHAR16) == 2, "CHAR16 must be 16 bits");
static_assert (sizeof (UINTN) == sizeof (VOID *), "UINTN must hold a pointer");

#define IN
#define OUT
#define OPTIONAL
#define CONST     const
#define STATIC    static
#define GLOBAL_REMOVE_IF_UNREFERENCED

// Spelled without spaces: assertion texts of ASSERT (FALSE) read
// "((BOOLEAN)(0==1))".
#ifndef TRUE
  #define TRUE   ((BOOLEAN)(1==1))
  // Both values sit under the #ifndef TRUE guard, so a TRUE defined earlier also leaves FALSE
  // undefined here.
  #define FALSE  ((BOOLEAN)(0==1))
#endif
#ifndef NULL
  // nullptr converts only to pointer types, so NULL cannot stand in for the integer 0.
  #define NULL   nullptr
#endif

#define MAX_INT8    ((INT8)0x7F)
#define MAX_UINT8   ((UINT8)0xFF)
#define MAX_INT16   ((INT16)0x7FFF)
#define MAX_UINT16  ((UINT16)0xFFFF)
#define MAX_INT32   ((INT32)0x7FFFFFFF)
#define MAX_UINT32  ((UINT32)0xFFFFFFFF)
// The literals carry ULL and are then cast, so each constant already has its named type; MAX_INT64
// equals 9223372036854775807.
#define MAX_INT64   ((INT64)0x7FFFFFFFFFFFFFFFULL)
#define MAX_UINT64  ((UINT64)0xFFFFFFFFFFFFFFFFULL)
#define MAX_INTN    MAX_INT64
#define MAX_UINTN   MAX_UINT64
#define MAX_ADDRESS MAX_UINT64

// BIT0 to BIT31 are 32-bit unsigned. ~BIT5 applied to a UINT64 zero-extends, so it also clears
// bits 63:32.
#define BIT0   0x00000001u
#define BIT1   0x00000002u
#define BIT2   0x00000004u
#define BIT3   0x00000008u
#define BIT4   0x00000010u
#define BIT5   0x00000020u
#define BIT6   0x00000040u
#define BIT7   0x00000080u
#define BIT8   0x00000100u
#define BIT9   0x00000200u
#define BIT10  0x00000400u
#define BIT11  0x00000800u
#define BIT12  0x00001000u
#define BIT13  0x00002000u
#define BIT14  0x00004000u
#define BIT15  0x00008000u
#define BIT16  0x00010000u
#define BIT17  0x00020000u
#define BIT18  0x00040000u
#define BIT19  0x00080000u
#define BIT20  0x00100000u
#define BIT21  0x00200000u
#define BIT22  0x00400000u
#define BIT23  0x00800000u
#define BIT24  0x01000000u
#define BIT25  0x02000000u
#define BIT26  0x04000000u
#define BIT27  0x08000000u
#define BIT28  0x10000000u
#define BIT29  0x20000000u
#define BIT30  0x40000000u
#define BIT31  0x80000000u
// From bit 32 on, ULL is needed because the value no longer fits 32 bits.
#define BIT32  0x0000000100000000ULL
#define BIT33  0x0000000200000000ULL
#define BIT34  0x0000000400000000ULL
#define BIT35  0x0000000800000000ULL
#define BIT36  0x0000001000000000ULL
#define BIT37  0x0000002000000000ULL
#define BIT38  0x0000004000000000ULL
#define BIT39  0x0000008000000000ULL
#define BIT40  0x0000010000000000ULL
#define BIT41  0x0000020000000000ULL
#define BIT42  0x0000040000000000ULL
#define BIT43  0x0000080000000000ULL
#define BIT44  0x0000100000000000ULL
#define BIT45  0x0000200000000000ULL
#define BIT46  0x0000400000000000ULL
#define BIT47  0x0000800000000000ULL
#define BIT48  0x0001000000000000ULL
#define BIT49  0x0002000000000000ULL
#define BIT50  0x0004000000000000ULL
#define BIT51  0x0008000000000000ULL
#define BIT52  0x0010000000000000ULL
#define BIT53  0x0020000000000000ULL
#define BIT54  0x0040000000000000ULL
#define BIT55  0x0080000000000000ULL
#define BIT56  0x0100000000000000ULL
#define BIT57  0x0200000000000000ULL
#define BIT58  0x0400000000000000ULL
#define BIT59  0x0800000000000000ULL
#define BIT60  0x1000000000000000ULL
#define BIT61  0x2000000000000000ULL
#define BIT62  0x4000000000000000ULL
#define BIT63  0x8000000000000000ULL

#define SIZE_1KB    0x00000400u
#define SIZE_4KB    0x00001000u
#define SIZE_64KB   0x00010000u
#define SIZE_1MB    0x00100000u
#define SIZE_16MB   0x01000000u
#define BASE_4KB    0x00001000u
#define BASE_1MB    0x00100000u
// BASE_4GB is 2^32, so it needs ULL, unlike the 32-bit sizes above.
#define BASE_4GB    0x0000000100000000ULL

#define STATIC_ASSERT  static_assert
// Alignment must be a power of two. For Value 5 and Alignment 4, (4 - 5) & 3 is 3, giving 8. For
// Value 8, (4 - 8) & 3 is 0, so 8 stays 8.
#define OFFSET_OF(TYPE, Field)  ((UINTN) __builtin_offsetof (TYPE, Field))
// Valid only on a real array. On a pointer it divides the pointer size by the element size.
#define ARRAY_SIZE(Array)       (sizeof (Array) / sizeof ((Array)[0]))
#define ALIGN_VALUE(Value, Alignment)  ((Value) + (((Alignment) - (Value)) & ((Alignment) - 1U)))
#define ALIGN_POINTER(Pointer, Alignment) ((VOID *) (ALIGN_VALUE ((UINTN)(Pointer), (Alignment))))
// Each argument may be evaluated twice, so arguments with side effects such as i++ misbehave.
#define MIN(a, b)  (((a) < (b)) ? (a) : (b))
#define MAX(a, b)  (((a) > (b)) ? (a) : (b))
#define ABS(a)     (((a) < 0) ? (-(a)) : (a))

// Gives the address of the enclosing TYPE from a pointer to its member Field by subtracting the
// member's byte offset.
#define BASE_CR(Record, TYPE, Field) \
  ((TYPE *) ((CHAR8 *) (Record) - OFFSET_OF (TYPE, Field)))

// The first argument is the low byte. For example, SIGNATURE_16 (0x12, 0x34) is 0x3412, and
// SIGNATURE_32 (1, 2, 3, 4) is 0x04030201.
#define SIGNATURE_16(A, B)        ((A) | ((B) << 8))
#define SIGNATURE_32(A, B, C, D)  (SIGNATURE_16 (A, B) | (SIGNATURE_16 (C, D) << 16))
// The high half is widened to UINT64 before the shift by 32, which a 32-bit value could not
// survive.
#define SIGNATURE_64(A, B, C, D, E, F, G, H) \
  (SIGNATURE_32 (A, B, C, D) | ((UINT64) (SIGNATURE_32 (E, F, G, H)) << 32))

//
// Variable-argument lists. On the host, EFIAPI varargs functions use the
// Microsoft x64 list so a caller and callee in different images agree.
//
#if defined(KRO_TARGET_HOST) && defined(__x86_64__)
typedef __builtin_ms_va_list VA_LIST;
  // Uses the Microsoft x64 list builtins, so a VA_LIST taken here can be handed to an EFIAPI
  // function such as AsciiVSPrint in another image.
  #define VA_START(Marker, Parameter)  __builtin_ms_va_start (Marker, Parameter)
  // Every variadic slot is 8 bytes, so a type narrower than UINTN is read as a whole UINTN and
  // then cast down. For example, a UINT16 argument is fetched as a 64-bit slot.
  #define VA_ARG(Marker, TYPE)         ((sizeof (TYPE) < sizeof (UINTN)) ? (TYPE) (__builtin_va_arg (Marker, UINTN)) : (TYPE) (__builtin_va_arg (Marker, TYPE)))
  #define VA_END(Marker)               __builtin_ms_va_end (Marker)
  #define VA_COPY(Dest, Start)         __builtin_ms_va_copy (Dest, Start)
#else
// The UEFI target build and non-x86_64 hosts use the compiler's native list.
typedef __builtin_va_list VA_LIST;
  #define VA_START(Marker, Parameter)  __builtin_va_start (Marker, Parameter)
  #define VA_ARG(Marker, TYPE)         ((sizeof (TYPE) < sizeof (UINTN)) ? (TYPE) (__builtin_va_arg (Marker, UINTN)) : (TYPE) (__builtin_va_arg (Marker, TYPE)))
  #define VA_END(Marker)               __builtin_va_end (Marker)
  #define VA_COPY(Dest, Start)         __builtin_va_copy (Dest, Start)
#endif

//
// Status codes. Errors have the high bit set.
//
typedef UINTN RETURN_STATUS;

// Bit 63, the sign bit of INTN.
#define MAX_BIT                 0x8000000000000000ULL
#define ENCODE_ERROR(StatusCode)    ((RETURN_STATUS) (MAX_BIT | (StatusCode)))
#define ENCODE_WARNING(StatusCode)  ((RETURN_STATUS) (StatusCode))
// Reinterprets the status as signed, so any value with bit 63 set is negative. ENCODE_ERROR (2),
// which is 0x8000000000000002, is an error; warnings and RETURN_SUCCESS are not.
#define RETURN_ERROR(StatusCode)    (((INTN) (RETURN_STATUS) (StatusCode)) < 0)

// Success is 0, so RETURN_ERROR is false for it.
#define RETURN_SUCCESS               0
#define RETURN_LOAD_ERROR            ENCODE_ERROR (1)
#define RETURN_INVALID_PARAMETER     ENCODE_ERROR (2)
#define RETURN_UNSUPPORTED           ENCODE_ERROR (3)
#define RETURN_BAD_BUFFER_SIZE       ENCODE_ERROR (4)
#define RETURN_BUFFER_TOO_SMALL      ENCODE_ERROR (5)
#define RETURN_NOT_READY             ENCODE_ERROR (6)
#define RETURN_DEVICE_ERROR          ENCODE_ERROR (7)
#define RETURN_WRITE_PROTECTED       ENCODE_ERROR (8)
#define RETURN_OUT_OF_RESOURCES      ENCODE_ERROR (9)
#define RETURN_VOLUME_CORRUPTED      ENCODE_ERROR (10)
#define RETURN_VOLUME_FULL           ENCODE_ERROR (11)
#define RETURN_NO_MEDIA              ENCODE_ERROR (12)
#define RETURN_MEDIA_CHANGED         ENCODE_ERROR (13)
#define RETURN_NOT_FOUND             ENCODE_ERROR (14)
#define RETURN_ACCESS_DENIED         ENCODE_ERROR (15)
#define RETURN_NO_RESPONSE           ENCODE_ERROR (16)
#define RETURN_NO_MAPPING            ENCODE_ERROR (17)
#define RETURN_TIMEOUT               ENCODE_ERROR (18)
#define RETURN_NOT_STARTED           ENCODE_ERROR (19)
#define RETURN_ALREADY_STARTED       ENCODE_ERROR (20)
#define RETURN_ABORTED               ENCODE_ERROR (21)
#define RETURN_ICMP_ERROR            ENCODE_ERROR (22)
#define RETURN_TFTP_ERROR            ENCODE_ERROR (23)
#define RETURN_PROTOCOL_ERROR        ENCODE_ERROR (24)
#define RETURN_INCOMPATIBLE_VERSION  ENCODE_ERROR (25)
#define RETURN_SECURITY_VIOLATION    ENCODE_ERROR (26)
#define RETURN_CRC_ERROR             ENCODE_ERROR (27)
#define RETURN_END_OF_MEDIA          ENCODE_ERROR (28)
// Codes 29, 30 and 34 have no name in this list.
#define RETURN_END_OF_FILE           ENCODE_ERROR (31)
#define RETURN_INVALID_LANGUAGE      ENCODE_ERROR (32)
#define RETURN_COMPROMISED_DATA      ENCODE_ERROR (33)
#define RETURN_HTTP_ERROR            ENCODE_ERROR (35)

// Warnings reuse small numbers without bit 63. RETURN_WARN_BUFFER_TOO_SMALL (4) is therefore a
// different value from RETURN_BAD_BUFFER_SIZE (0x8000000000000004).
#define RETURN_WARN_UNKNOWN_GLYPH     ENCODE_WARNING (1)
#define RETURN_WARN_DELETE_FAILURE    ENCODE_WARNING (2)
#define RETURN_WARN_WRITE_FAILURE     ENCODE_WARNING (3)
#define RETURN_WARN_BUFFER_TOO_SMALL  ENCODE_WARNING (4)
#define RETURN_WARN_STALE_DATA        ENCODE_WARNING (5)
#define RETURN_WARN_FILE_SYSTEM       ENCODE_WARNING (6)
#define RETURN_WARN_RESET_REQUIRED    ENCODE_WARNING (7)

//
// Debug assertion reporting lives in DebugLib; CpuDeadLoop in BaseLib.
//

#endif // KRO_BASE_H_
