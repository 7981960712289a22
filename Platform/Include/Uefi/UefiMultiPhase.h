/** @file
  Types shared by boot and runtime: memory types and descriptors, table
  header, variable attributes, reset types.
**/
#ifndef KRO_UEFI_MULTI_PHASE_H_
#define KRO_UEFI_MULTI_PHASE_H_

#include <Uefi/UefiBaseType.h>

/* Enumerators count from 0, so EfiMaxMemoryType (16) bounds the valid types and is not a type
   itself; memory descriptors store these values in Type. */
typedef enum {
  EfiReservedMemoryType,
  EfiLoaderCode,
  EfiLoaderData,
  EfiBootServicesCode,
  EfiBootServicesData,
  EfiRuntimeServicesCode,
  EfiRuntimeServicesData,
  EfiConventionalMemory,
  EfiUnusableMemory,
  EfiACPIReclaimMemory,
  EfiACPIMemoryNVS,
  EfiMemoryMappedIO,
  EfiMemoryMappedIOPortSpace,
  EfiPalCode,
  EfiPersistentMemory,
  EfiUnacceptedMemoryType,
  EfiMaxMemoryType
} EFI_MEMORY_TYPE;

/* 8 + 4 + 4 + 4 + 4 = 24 bytes, the offset at which each table's first service pointer starts. */
typedef struct {
  UINT64  Signature;
  UINT32  Revision;
  UINT32  HeaderSize;
  /* Computed over HeaderSize bytes with this field set to zero. */
  UINT32  CRC32;
  UINT32  Reserved;
} EFI_TABLE_HEADER;

/* Bits are ORed: non-volatile, visible to boot and runtime code is 0x1 | 0x2 | 0x4 = 0x7. */
#define EFI_VARIABLE_NON_VOLATILE                           0x00000001
#define EFI_VARIABLE_BOOTSERVICE_ACCESS                     0x00000002
#define EFI_VARIABLE_RUNTIME_ACCESS                         0x00000004
#define EFI_VARIABLE_HARDWARE_ERROR_RECORD                  0x00000008
#define EFI_VARIABLE_AUTHENTICATED_WRITE_ACCESS             0x00000010
#define EFI_VARIABLE_TIME_BASED_AUTHENTICATED_WRITE_ACCESS  0x00000020
#define EFI_VARIABLE_APPEND_WRITE                           0x00000040

/* The kind of reset ResetSystem performs. */
typedef enum {
  EfiResetCold,
  EfiResetWarm,
  EfiResetShutdown,
  EfiResetPlatformSpecific
} EFI_RESET_TYPE;

#endif
