/** @file
  Device path node accessors and whole-path operations: size, validation,
  duplication, appending, instances.
**/
#include <Uefi.h>
#include <Library/DevicePathLib.h>
#include <Library/BaseMemoryLib.h>
#include <Library/MemoryAllocationLib.h>
#include "DevicePathInternal.h"

STATIC CONST EFI_DEVICE_PATH_PROTOCOL  mEndDevicePath = {
  END_DEVICE_PATH_TYPE, END_ENTIRE_DEVICE_PATH_SUBTYPE, { END_DEVICE_PATH_LENGTH, 0 }
};

UINT16
DpRead16 (
  IN CONST VOID  *Buffer
  )
{
  CONST UINT8  *B = (CONST UINT8 *)Buffer;

  return (UINT16)(B[0] | (B[1] << 8));
}

UINT32
DpRead32 (
  IN CONST VOID  *Buffer
  )
{
  CONST UINT8  *B = (CONST UINT8 *)Buffer;

  return (UINT32)B[0] | ((UINT32)B[1] << 8) | ((UINT32)B[2] << 16) | ((UINT32)B[3] << 24);
}

UINT64
DpRead64 (
  IN CONST VOID  *Buffer
  )
{
  return (UINT64)DpRead32 (Buffer) | ((UINT64)DpRead32 ((CONST UINT8 *)Buffer + 4) << 32);
}

VOID
DpWrite16 (
  OUT VOID   *Buffer,
  IN  UINT16 Value
  )
{
  UINT8  *B = (UINT8 *)Buffer;

  B[0] = (UINT8)Value;
  B[1] = (UINT8)(Value >> 8);
}

VOID
DpWrite32 (
  OUT VOID   *Buffer,
  IN  UINT32 Value
  )
{
  DpWrite16 (Buffer, (UINT16)Value);
  DpWrite16 ((UINT8 *)Buffer + 2, (UINT16)(Value >> 16));
}

VOID
DpWrite64 (
  OUT VOID   *Buffer,
  IN  UINT64 Value
  )
{
  DpWrite32 (Buffer, (UINT32)Value);
  DpWrite32 ((UINT8 *)Buffer + 4, (UINT32)(Value >> 32));
}

/**
  @return the Type field of Node.
**/
UINT8
EFIAPI
DevicePathType (
  IN CONST VOID  *Node
  )
{
  return ((CONST EFI_DEVICE_PATH_PROTOCOL *)Node)->Type;
}

/**
  @return the SubType field of Node.
**/
UINT8
EFIAPI
DevicePathSubType (
  IN CONST VOID  *Node
  )
{
  return ((CONST EFI_DEVICE_PATH_PROTOCOL *)Node)->SubType;
}

/**
  @return the length of Node in bytes, header included.
**/
UINTN
EFIAPI
DevicePathNodeLength (
  IN CONST VOID  *Node
  )
{
  return DpRead16 (((CONST EFI_DEVICE_PATH_PROTOCOL *)Node)->Length);
}

/**
  Sets the length of Node.

  @retval Length  the length was written.
  @retval 0       Length is below a header's size or above 0xFFFF.
**/
UINT16
EFIAPI
SetDevicePathNodeLength (
  IN OUT VOID  *Node,
  IN     UINTN Length
  )
{
  if ((Length < sizeof (EFI_DEVICE_PATH_PROTOCOL)) || (Length > MAX_UINT16)) {
    return 0;
  }

  DpWrite16 (((EFI_DEVICE_PATH_PROTOCOL *)Node)->Length, (UINT16)Length);
  return (UINT16)Length;
}

/**
  @return the node following Node.
**/
EFI_DEVICE_PATH_PROTOCOL *
EFIAPI
NextDevicePathNode (
  IN CONST VOID  *Node
  )
{
  return (EFI_DEVICE_PATH_PROTOCOL *)((CONST UINT8 *)Node + DevicePathNodeLength (Node));
}

/**
  @retval TRUE  Node is an end node of either kind.
**/
BOOLEAN
EFIAPI
IsDevicePathEndType (
  IN CONST VOID  *Node
  )
{
  return (BOOLEAN)(DevicePathType (Node) == END_DEVICE_PATH_TYPE);
}

/**
  @retval TRUE  Node ends the entire device path.
**/
BOOLEAN
EFIAPI
IsDevicePathEnd (
  IN CONST VOID  *Node
  )
{
  return (BOOLEAN)(IsDevicePathEndType (Node) && (DevicePathSubType (Node) == END_ENTIRE_DEVICE_PATH_SUBTYPE));
}

/**
  @retval TRUE  Node ends one instance.
**/
BOOLEAN
EFIAPI
IsDevicePathEndInstance (
  IN CONST VOID  *Node
  )
{
  return (BOOLEAN)(IsDevicePathEndType (Node) && (DevicePathSubType (Node) == END_INSTANCE_DEVICE_PATH_SUBTYPE));
}

/**
  Writes an end-of-entire-path node at Node.
**/
VOID
EFIAPI
SetDevicePathEndNode (
  OUT VOID  *Node
  )
{
  CopyMem (Node, &mEndDevicePath, sizeof (mEndDevicePath));
}

/**
  Checks the structure of a device path.

  @retval TRUE   well formed and within MaxSize (0: unlimited).
  @retval FALSE  NULL, a node shorter than a header, a size overflow, a file
                 path node without terminator, or a bad end node.
**/
BOOLEAN
EFIAPI
IsDevicePathValid (
  IN CONST EFI_DEVICE_PATH_PROTOCOL  *DevicePath,
  IN UINTN                           MaxSize
  )
{
  UINTN  Size;
  UINTN  NodeLength;

  if (DevicePath == NULL) {
    return FALSE;
  }

  if (MaxSize == 0) {
    MaxSize = MAX_UINTN;
  }

  if (MaxSize < END_DEVICE_PATH_LENGTH) {
    return FALSE;
  }

  for (Size = 0; !IsDevicePathEnd (DevicePath); DevicePath = NextDevicePathNode (DevicePath)) {
    NodeLength = DevicePathNodeLength (DevicePath);
    if (NodeLength < sizeof (EFI_DEVICE_PATH_PROTOCOL)) {
      return FALSE;
    }

    if (NodeLength > MAX_UINTN - Size) {
      return FALSE;
    }

    Size += NodeLength;
    //
    // The next node's header must lie inside the limit before it is read.
    //
    if (Size > MaxSize - END_DEVICE_PATH_LENGTH) {
      return FALSE;
    }

    if ((DevicePathType (DevicePath) == MEDIA_DEVICE_PATH) &&
        (DevicePathSubType (DevicePath) == MEDIA_FILEPATH_DP))
    {
      if ((NodeLength < SIZE_OF_FILEPATH_DEVICE_PATH + sizeof (CHAR16)) ||
          (DpRead16 ((CONST UINT8 *)DevicePath + NodeLength - 2) != 0))
      {
        return FALSE;
      }
    }
  }

  return (BOOLEAN)(DevicePathNodeLength (DevicePath) == END_DEVICE_PATH_LENGTH);
}

/**
  @return the size of DevicePath in bytes including its end node, or 0 for
          NULL or an invalid path.
**/
UINTN
EFIAPI
GetDevicePathSize (
  IN CONST EFI_DEVICE_PATH_PROTOCOL  *DevicePath
  )
{
  CONST EFI_DEVICE_PATH_PROTOCOL  *Start;

  if (DevicePath == NULL) {
    return 0;
  }

  if (!IsDevicePathValid (DevicePath, 0)) {
    return 0;
  }

  Start = DevicePath;
  while (!IsDevicePathEnd (DevicePath)) {
    DevicePath = NextDevicePathNode (DevicePath);
  }

  return (UINTN)((CONST UINT8 *)DevicePath - (CONST UINT8 *)Start) + DevicePathNodeLength (DevicePath);
}

/**
  @return a pool copy of DevicePath; NULL for NULL or invalid input or
          when no memory is left.
**/
EFI_DEVICE_PATH_PROTOCOL *
EFIAPI
DuplicateDevicePath (
  IN CONST EFI_DEVICE_PATH_PROTOCOL  *DevicePath
  )
{
  UINTN  Size;

  Size = GetDevicePathSize (DevicePath);
  if (Size == 0) {
    return NULL;
  }

  return (EFI_DEVICE_PATH_PROTOCOL *)AllocateCopyPool (Size, DevicePath);
}

/**
  @return FirstDevicePath followed by SecondDevicePath in new pool memory;
          NULL for an invalid input or no memory.
**/
EFI_DEVICE_PATH_PROTOCOL *
EFIAPI
AppendDevicePath (
  IN CONST EFI_DEVICE_PATH_PROTOCOL  *FirstDevicePath   OPTIONAL,
  IN CONST EFI_DEVICE_PATH_PROTOCOL  *SecondDevicePath  OPTIONAL
  )
{
  UINTN                     Size1;
  UINTN                     Size2;
  EFI_DEVICE_PATH_PROTOCOL  *NewDevicePath;

  if (FirstDevicePath == NULL) {
    return DuplicateDevicePath ((SecondDevicePath != NULL) ? SecondDevicePath : &mEndDevicePath);
  }

  if (SecondDevicePath == NULL) {
    return DuplicateDevicePath (FirstDevicePath);
  }

  if (!IsDevicePathValid (FirstDevicePath, 0) || !IsDevicePathValid (SecondDevicePath, 0)) {
    return NULL;
  }

  Size1 = GetDevicePathSize (FirstDevicePath);
  Size2 = GetDevicePathSize (SecondDevicePath);

  NewDevicePath = (EFI_DEVICE_PATH_PROTOCOL *)AllocatePool (Size1 + Size2 - END_DEVICE_PATH_LENGTH);
  if (NewDevicePath == NULL) {
    return NULL;
  }

  CopyMem (NewDevicePath, FirstDevicePath, Size1);
  CopyMem ((UINT8 *)NewDevicePath + Size1 - END_DEVICE_PATH_LENGTH, SecondDevicePath, Size2);
  return NewDevicePath;
}

/**
  @return DevicePath with DevicePathNode added before its end, in new pool
          memory; NULL for an invalid input or no memory.
**/
EFI_DEVICE_PATH_PROTOCOL *
EFIAPI
AppendDevicePathNode (
  IN CONST EFI_DEVICE_PATH_PROTOCOL  *DevicePath      OPTIONAL,
  IN CONST EFI_DEVICE_PATH_PROTOCOL  *DevicePathNode  OPTIONAL
  )
{
  UINTN                     NodeLength;
  EFI_DEVICE_PATH_PROTOCOL  *TempNode;
  EFI_DEVICE_PATH_PROTOCOL  *NewDevicePath;

  if (DevicePathNode == NULL) {
    return DuplicateDevicePath ((DevicePath != NULL) ? DevicePath : &mEndDevicePath);
  }

  NodeLength = DevicePathNodeLength (DevicePathNode);
  if (NodeLength < sizeof (EFI_DEVICE_PATH_PROTOCOL)) {
    return NULL;
  }

  TempNode = (EFI_DEVICE_PATH_PROTOCOL *)AllocatePool (NodeLength + END_DEVICE_PATH_LENGTH);
  if (TempNode == NULL) {
    return NULL;
  }

  CopyMem (TempNode, DevicePathNode, NodeLength);
  SetDevicePathEndNode ((UINT8 *)TempNode + NodeLength);

  NewDevicePath = AppendDevicePath (DevicePath, TempNode);
  FreePool (TempNode);
  return NewDevicePath;
}

/**
  @return DevicePath, an end-of-instance node and DevicePathInstance, in
          new pool memory; NULL for a NULL instance, invalid input or no
          memory.
**/
EFI_DEVICE_PATH_PROTOCOL *
EFIAPI
AppendDevicePathInstance (
  IN CONST EFI_DEVICE_PATH_PROTOCOL  *DevicePath          OPTIONAL,
  IN CONST EFI_DEVICE_PATH_PROTOCOL  *DevicePathInstance  OPTIONAL
  )
{
  UINTN                     SrcSize;
  UINTN                     InstanceSize;
  EFI_DEVICE_PATH_PROTOCOL  *NewDevicePath;

  if (DevicePath == NULL) {
    return DuplicateDevicePath (DevicePathInstance);
  }

  if (DevicePathInstance == NULL) {
    return NULL;
  }

  if (!IsDevicePathValid (DevicePath, 0) || !IsDevicePathValid (DevicePathInstance, 0)) {
    return NULL;
  }

  SrcSize      = GetDevicePathSize (DevicePath);
  InstanceSize = GetDevicePathSize (DevicePathInstance);

  NewDevicePath = (EFI_DEVICE_PATH_PROTOCOL *)AllocatePool (SrcSize + InstanceSize);
  if (NewDevicePath == NULL) {
    return NULL;
  }

  CopyMem (NewDevicePath, DevicePath, SrcSize);
  //
  // The old end node becomes the end of the first instance.
  //
  ((EFI_DEVICE_PATH_PROTOCOL *)((UINT8 *)NewDevicePath + SrcSize - END_DEVICE_PATH_LENGTH))->SubType =
    END_INSTANCE_DEVICE_PATH_SUBTYPE;
  CopyMem ((UINT8 *)NewDevicePath + SrcSize, DevicePathInstance, InstanceSize);
  return NewDevicePath;
}

/**
  Copies the next instance and advances *DevicePath past it.

  @return the instance ended by an end-of-entire node (pool), or NULL when
          DevicePath, *DevicePath or Size is NULL, the path is invalid or no
          memory is left (*Size is then 0).
**/
EFI_DEVICE_PATH_PROTOCOL *
EFIAPI
GetNextDevicePathInstance (
  IN OUT EFI_DEVICE_PATH_PROTOCOL  **DevicePath,
  OUT UINTN                        *Size
  )
{
  EFI_DEVICE_PATH_PROTOCOL  *DevPath;
  EFI_DEVICE_PATH_PROTOCOL  *ReturnValue;
  UINT8                     Temp;

  if (Size == NULL) {
    return NULL;
  }

  *Size = 0;
  if ((DevicePath == NULL) || (*DevicePath == NULL)) {
    return NULL;
  }

  if (!IsDevicePathValid (*DevicePath, 0)) {
    return NULL;
  }

  DevPath = *DevicePath;
  while (!IsDevicePathEndType (DevPath)) {
    DevPath = NextDevicePathNode (DevPath);
  }

  *Size = (UINTN)((UINT8 *)DevPath - (UINT8 *)*DevicePath) + END_DEVICE_PATH_LENGTH;
  Temp  = DevPath->SubType;

  ReturnValue = (EFI_DEVICE_PATH_PROTOCOL *)AllocateCopyPool (*Size, *DevicePath);
  if (ReturnValue != NULL) {
    SetDevicePathEndNode ((UINT8 *)ReturnValue + *Size - END_DEVICE_PATH_LENGTH);
  }

  *DevicePath = (Temp == END_ENTIRE_DEVICE_PATH_SUBTYPE) ? NULL : NextDevicePathNode (DevPath);
  return ReturnValue;
}

/**
  @retval TRUE  DevicePath contains an end-of-instance node.
**/
BOOLEAN
EFIAPI
IsDevicePathMultiInstance (
  IN CONST EFI_DEVICE_PATH_PROTOCOL  *DevicePath
  )
{
  if ((DevicePath == NULL) || !IsDevicePathValid (DevicePath, 0)) {
    return FALSE;
  }

  while (!IsDevicePathEnd (DevicePath)) {
    if (IsDevicePathEndInstance (DevicePath)) {
      return TRUE;
    }

    DevicePath = NextDevicePathNode (DevicePath);
  }

  return FALSE;
}

/**
  @return a zero-filled node with its header set; NULL when NodeLength is
          below a header's size or no memory is left.
**/
EFI_DEVICE_PATH_PROTOCOL *
EFIAPI
CreateDeviceNode (
  IN UINT8   NodeType,
  IN UINT8   NodeSubType,
  IN UINT16  NodeLength
  )
{
  EFI_DEVICE_PATH_PROTOCOL  *DevicePath;

  if (NodeLength < sizeof (EFI_DEVICE_PATH_PROTOCOL)) {
    return NULL;
  }

  DevicePath = (EFI_DEVICE_PATH_PROTOCOL *)AllocateZeroPool (NodeLength);
  if (DevicePath != NULL) {
    DevicePath->Type    = NodeType;
    DevicePath->SubType = NodeSubType;
    SetDevicePathNodeLength (DevicePath, NodeLength);
  }

  return DevicePath;
}

UINTN
DpStrLen (
  IN CONST CHAR16  *Str
  )
{
  UINTN  Length;

  for (Length = 0; Str[Length] != 0; Length++) {
  }

  return Length;
}

BOOLEAN
DpStrEqual (
  IN CONST CHAR16  *A,
  IN CONST CHAR16  *B
  )
{
  while ((*A != 0) && (*A == *B)) {
    A++;
    B++;
  }

  return (BOOLEAN)(*A == *B);
}
