/** @file
  Toolchain check image: deflates and inflates a buffer with zlib, builds and
  prints a JSON document with cJSON and writes the outcome on the console.

  It brings its own entry point and its own pool allocator (the routines
  MemoryAllocationLib would provide) so it depends on nothing but the system
  table it is given.
**/

#include <Uefi.h>
#include <zlib.h>
#include <cjson/cJSON.h>

namespace {

EFI_BOOT_SERVICES  *mBootServices;

voidpf
ZlibAlloc (
  voidpf  Opaque,
  uInt    Items,
  uInt    Size
  )
{
  VOID  *Buffer;

  if (mBootServices->AllocatePool (EfiBootServicesData, (UINTN)Items * Size, &Buffer) != EFI_SUCCESS) {
    return Z_NULL;
  }

  return Buffer;
}

VOID
ZlibFree (
  voidpf  Opaque,
  voidpf  Address
  )
{
  mBootServices->FreePool (Address);
}

/**
  Deflates and inflates a repetitive text.

  @retval TRUE   The inflated text equals the original.
  @retval FALSE  Some step failed.
**/
BOOLEAN
CheckZlib (
  VOID
  )
{
  STATIC UINT8  Plain[4096];
  STATIC UINT8  Packed[4096];
  STATIC UINT8  Unpacked[4096];
  z_stream      Stream;
  UINTN         Index;
  UINTN         PackedSize;

  for (Index = 0; Index < sizeof (Plain); Index++) {
    Plain[Index] = (UINT8)("PE32+ image "[Index % 12]);
  }

  Stream         = z_stream ();
  Stream.zalloc  = ZlibAlloc;
  Stream.zfree   = ZlibFree;
  if (deflateInit2 (&Stream, 9, Z_DEFLATED, 31, 9, Z_DEFAULT_STRATEGY) != Z_OK) {
    return FALSE;
  }

  Stream.next_in   = Plain;
  Stream.avail_in  = sizeof (Plain);
  Stream.next_out  = Packed;
  Stream.avail_out = sizeof (Packed);
  if (deflate (&Stream, Z_FINISH) != Z_STREAM_END) {
    deflateEnd (&Stream);
    return FALSE;
  }

  PackedSize = Stream.total_out;
  deflateEnd (&Stream);

  Stream         = z_stream ();
  Stream.zalloc  = ZlibAlloc;
  Stream.zfree   = ZlibFree;
  if (inflateInit2 (&Stream, 31) != Z_OK) {
    return FALSE;
  }

  Stream.next_in   = Packed;
  Stream.avail_in  = (uInt)PackedSize;
  Stream.next_out  = Unpacked;
  Stream.avail_out = sizeof (Unpacked);
  if (inflate (&Stream, Z_FINISH) != Z_STREAM_END) {
    inflateEnd (&Stream);
    return FALSE;
  }

  inflateEnd (&Stream);
  for (Index = 0; Index < sizeof (Plain); Index++) {
    if (Plain[Index] != Unpacked[Index]) {
      return FALSE;
    }
  }

  return TRUE;
}

/**
  Builds {"Name":"UefiTargetHello","Pi":3.14159,"List":["a"]}, prints it
  and parses it back.

  @retval TRUE   The document survived the round trip.
  @retval FALSE  Some step failed.
**/
BOOLEAN
CheckCjson (
  VOID
  )
{
  cJSON    *Root;
  cJSON    *List;
  cJSON    *Parsed;
  char     *Text;
  BOOLEAN  Same;

  Root = cJSON_CreateObject ();
  List = cJSON_CreateArray ();
  if ((Root == NULL) || (List == NULL)) {
    return FALSE;
  }

  cJSON_AddItemToObject (Root, "Name", cJSON_CreateString ("UefiTargetHello"));
  cJSON_AddItemToObject (Root, "Pi", cJSON_CreateNumber (3.14159));
  cJSON_AddItemToArray (List, cJSON_CreateString ("a"));
  cJSON_AddItemToObject (Root, "List", List);
  Text = cJSON_Print (Root);
  if (Text == NULL) {
    cJSON_Delete (Root);
    return FALSE;
  }

  Parsed = cJSON_Parse (Text);
  Same   = (BOOLEAN)((Parsed != NULL) && cJSON_Compare (Root, Parsed, 1));
  cJSON_Delete (Parsed);
  cJSON_free (Text);
  cJSON_Delete (Root);
  return Same;
}

} // namespace

//
// What MemoryAllocationLib supplies to real images.
//
VOID *
EFIAPI
AllocatePool (
  IN UINTN  AllocationSize
  )
{
  VOID  *Buffer;

  if (mBootServices->AllocatePool (EfiBootServicesData, AllocationSize, &Buffer) != EFI_SUCCESS) {
    return NULL;
  }

  return Buffer;
}

VOID
EFIAPI
FreePool (
  IN VOID  *Buffer
  )
{
  mBootServices->FreePool (Buffer);
}

extern "C" {

/**
  Entry point: runs both checks and reports them on the console.

  @retval EFI_SUCCESS       Both checks passed.
  @retval EFI_DEVICE_ERROR  A check failed.
**/
EFI_STATUS
EFIAPI
_ModuleEntryPoint (
  IN EFI_HANDLE        ImageHandle,
  IN EFI_SYSTEM_TABLE  *SystemTable
  )
{
  BOOLEAN  Passed;

  mBootServices = SystemTable->BootServices;
  Passed        = (BOOLEAN)(CheckZlib () && CheckCjson ());
  if (SystemTable->ConOut != NULL) {
    SystemTable->ConOut->OutputString (
                           SystemTable->ConOut,
                           (CHAR16 *)(Passed ? u"UefiTargetHello: zlib and cJSON OK\r\n"
                                             : u"UefiTargetHello: FAILED\r\n")
                           );
  }

  return Passed ? EFI_SUCCESS : EFI_DEVICE_ERROR;
}

} // extern "C"
